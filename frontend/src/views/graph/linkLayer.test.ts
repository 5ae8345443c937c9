import { describe, expect, it } from "vitest";
import { LinkLayers, type LinkPass, type Surface } from "./linkLayer";
import type { GraphLink } from "./model";

// Surfaces that count the segments drawn on them and advance a clock per stroke, so that a slice
// ends after a known amount of work.
function surfaces(clock: { t: number }) {
  const made: Array<{ segments: number; cleared: number }> = [];
  const make = (width: number, height: number): Surface => {
    const record = { segments: 0, cleared: 0 };
    made.push(record);
    const ctx = new Proxy(
      {},
      {
        get: (_target, key: string) => {
          if (key === "lineTo") return () => (record.segments += 1);
          if (key === "stroke") return () => (clock.t += 2);
          if (key === "clearRect") return () => (record.cleared += 1);
          return () => undefined;
        },
        set: () => true,
      },
    ) as Surface["ctx"];
    return { canvas: { width, height }, ctx, source: record };
  };
  return { make, made };
}

function links(count: number): GraphLink[] {
  return Array.from({ length: count }, (_, i) => ({
    source: { x: i % 50, y: 0 } as GraphLink["source"],
    target: { x: (i % 50) + 10, y: 10 } as GraphLink["target"],
  }));
}

function pass(key: string, list: GraphLink[]): LinkPass {
  return { key, links: list, alpha: 0.4, width: 1, colour: "#979bad", accept: () => true, skip: () => false };
}

describe("the link layer", () => {
  it("draws a big set of links over several frames, each frame within its slice, and shows the layer moved", () => {
    const clock = { t: 0 };
    const { make, made } = surfaces(clock);
    const layers = new LinkLayers(make, () => clock.t);
    const list = links(5000);
    const shown: number[][] = [];
    const main = { globalAlpha: 1, drawImage: (_s: unknown, ...rect: number[]) => shown.push(rect) };
    const camera = { x: 100, y: 50, zoom: 1 };
    let frames = 0;
    do {
      const before = clock.t;
      layers.render(main as never, camera, 800, 600, pass("a", list));
      // Each stroke costs 2 ticks; the slice stops at the first stroke after 6 ticks.
      expect(clock.t - before).toBeLessThanOrEqual(8);
      frames += 1;
    } while (layers.pending && frames < 100);
    expect(layers.pending).toBe(false);
    expect(frames).toBeGreaterThan(3);
    expect(made[0].segments).toBe(5000);
    // A pan within the margin moves the finished layer without drawing anything again.
    layers.render(main as never, { ...camera, x: 130 }, 800, 600, pass("a", list));
    expect(layers.pending).toBe(false);
    // Only the part of the layer that the view sees is copied, onto the whole view.
    const margin = Math.round(0.2 * 800);
    expect(shown.at(-1)).toEqual([margin + 100 - 130, margin, 800, 600, 0, 0, 800, 600]);
    // A zoom starts a new layer while the old one stands in, scaled: layer point (u, v) lands at
    // camera + (u - margin - drawn camera) × 2, so the view's left edge is u = margin + 100 - 50.
    layers.render(main as never, { ...camera, zoom: 2 }, 800, 600, pass("b", list));
    expect(layers.pending).toBe(true);
    const [u, v, w, h, dx, dy, dw, dh] = shown.at(-1)!;
    expect([u, v, w, h]).toEqual([margin + 100 - 50, margin + 50 - 25, 400, 300]);
    expect([dx, dy, dw, dh]).toEqual([0, 0, 800, 600]);
  });
});
