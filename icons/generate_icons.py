#!/usr/bin/env python3
"""Draws Lumaret's application icons: PNG files at the bundle sizes and the scalable SVG.

The icon is a rounded square with an indigo-to-violet gradient holding a white note page with
three lines of text. The PNGs are rendered here with 4x4 supersampling and written with zlib, so
that no image library is needed; run it again after changing the shapes below.
"""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

TOP = (0x4F, 0x46, 0xE5)     # indigo
BOTTOM = (0x7C, 0x3A, 0xED)  # violet
PAGE = (0xFF, 0xFF, 0xFF)
INK = (0x4F, 0x46, 0xE5)

# Shapes in a 0..1 square: (x0, y0, x1, y1, corner radius).
BACKGROUND = (0.0, 0.0, 1.0, 1.0, 0.22)
PAGE_RECT = (0.27, 0.18, 0.73, 0.82, 0.06)
LINES = [(0.35, 0.34, 0.65, 0.40, 0.03), (0.35, 0.47, 0.65, 0.53, 0.03), (0.35, 0.60, 0.56, 0.66, 0.03)]


def inside(shape, x, y):
    x0, y0, x1, y1, r = shape
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    """The colour and coverage of one sample point."""
    if not inside(BACKGROUND, x, y):
        return None
    for line in LINES:
        if inside(line, x, y):
            return INK
    if inside(PAGE_RECT, x, y):
        return PAGE
    t = (x + y) / 2
    return tuple(round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM))


def render(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type: none
        for px in range(size):
            acc = [0, 0, 0]
            covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c:
                        covered += 1
                        for i in range(3):
                            acc[i] += c[i]
            if covered:
                row += bytes(round(v / covered) for v in acc)
            else:
                row += b"\0\0\0"
            row.append(round(255 * covered / (samples * samples)))
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(size), 9)) +
            chunk(b"IEND", b""))


def rect_svg(shape, fill, scale=256):
    x0, y0, x1, y1, r = (v * scale for v in shape)
    return (f'<rect x="{x0:g}" y="{y0:g}" width="{x1 - x0:g}" height="{y1 - y0:g}" rx="{r:g}" '
            f'fill="{fill}"/>')


def svg():
    hexc = lambda c: "#%02x%02x%02x" % c
    parts = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">',
        '<defs><linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">'
        f'<stop offset="0" stop-color="{hexc(TOP)}"/><stop offset="1" stop-color="{hexc(BOTTOM)}"/>'
        '</linearGradient></defs>',
        rect_svg(BACKGROUND, "url(#bg)"),
        rect_svg(PAGE_RECT, hexc(PAGE)),
    ] + [rect_svg(line, hexc(INK)) for line in LINES] + ["</svg>"]
    return "\n".join(parts) + "\n"


def main():
    outputs = {"32x32.png": 32, "128x128.png": 128, "128x128@2x.png": 256, "256x256.png": 256}
    rendered = {}
    for name, size in outputs.items():
        if size not in rendered:
            rendered[size] = png(size)
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(rendered[size])
    with open(os.path.join(HERE, "icon.svg"), "w", encoding="utf-8") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
