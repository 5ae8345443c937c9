import katex from "katex";
import { describe, expect, it, vi } from "vitest";
import { buildExportPage } from "./exportPage";
import { exportNoteHtml, selfContainedKatexCss } from "./exportNote";

function page(text: string, path = "Notes/Plan.md", css = "") {
  return buildExportPage({ path, text, katex, katexCss: css });
}

function parsed(html: string): Document {
  return new DOMParser().parseFromString(html, "text/html");
}

describe("the exported page", () => {
  it("is a standalone page titled after the file, with its front matter in a properties box", () => {
    const html = page("---\ntitle: <b>Big</b> plan\ntags: [a, b]\n---\n# Goals\n\nBody & more", "Folder/<i onclick=x>a & y.md");
    const doc = parsed(html);
    expect(html.startsWith("<!doctype html>\n<html lang=\"ru\">")).toBe(true);
    expect(doc.title).toBe("<i onclick=x>a & y");
    expect(doc.querySelector("h1")?.textContent).toBe("<i onclick=x>a & y");
    expect(doc.querySelector("h1 i")).toBeNull();
    expect(Array.from(doc.querySelectorAll(".properties div")).map((row) => [row.querySelector("strong")?.textContent, row.textContent])).toEqual([
      ["title:", "title: <b>Big</b> plan"],
      ["tags:", "tags: a, b"],
    ]);
    expect(doc.querySelector(".properties b")).toBeNull();
    expect(doc.querySelector("main")?.textContent).not.toContain("---");
    expect(doc.querySelectorAll("h2, h1")).toHaveLength(2);
  });

  it("renders mathematics with KaTeX but leaves it alone inside code", () => {
    const doc = parsed(page("Inline $a^2$ here.\n\n$$\n\\sum_{i=1}^n i\n$$\n\n`$not$` and\n\n```\n$$x$$\n```"));
    expect(doc.querySelectorAll("p .katex")).toHaveLength(1);
    expect(doc.querySelectorAll(".math-display .katex-display")).toHaveLength(1);
    expect(Array.from(doc.querySelectorAll("code")).map((code) => code.textContent)).toEqual(["$not$", "$$x$$\n"]);
  });

  it.each([
    ["HTML in the body", "<script>alert(1)</script><img src=x onerror=alert(1)>"],
    ["a script address in a link", "[x](javascript:alert(1))"],
    ["a formula that asks KaTeX for a link", "$\\href{javascript:alert(1)}{x}$"],
    ["a formula that asks KaTeX for raw HTML", "$\\htmlId{x}{y}\\includegraphics{https://x.org/a.png}$"],
    ["a front matter value", "---\nx: <script>alert(1)</script>\n---\n"],
  ])("contains no script or script address with %s", (_name, text) => {
    const html = page(text, "Note.md", "body{}</style><script>alert(1)</script>");
    const doc = parsed(html);
    expect(doc.querySelectorAll("script, iframe, object, embed")).toHaveLength(0);
    doc.querySelectorAll("*").forEach((element) => {
      for (const attribute of Array.from(element.attributes)) {
        expect(attribute.name.startsWith("on")).toBe(false);
        expect(attribute.value).not.toMatch(/javascript:/i);
      }
    });
    expect(doc.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content")).toContain("default-src 'none'");
  });
});

describe("KaTeX's style sheet for the page", () => {
  const css =
    '.katex{font:1em KaTeX_Main}@font-face{font-family:KaTeX_AMS;src:url(fonts/KaTeX_AMS-Regular.woff2) format("woff2"),url(fonts/KaTeX_AMS-Regular.woff) format("woff"),url(fonts/KaTeX_AMS-Regular.ttf) format("truetype")}' +
    '@font-face{font-family:KaTeX_Main;src:url("/assets/KaTeX_Main-Regular.woff2") format("woff2")}@font-face{font-family:Again;src:url(fonts/KaTeX_AMS-Regular.woff2) format("woff2")}';

  it("carries only the WOFF2 fonts, as data addresses read once each", async () => {
    const fetchBytes = vi.fn(async (url: string) => new TextEncoder().encode(url.slice(-12)).buffer as ArrayBuffer);
    const out = await selfContainedKatexCss(css, true, fetchBytes);
    expect(fetchBytes.mock.calls.map(([url]) => new URL(url).pathname)).toEqual(["/fonts/KaTeX_AMS-Regular.woff2", "/assets/KaTeX_Main-Regular.woff2"]);
    expect(out).not.toMatch(/\.woff\)|\.ttf|url\((?!data:)/);
    expect(out.match(/src:url\(data:font\/woff2;base64,[A-Za-z0-9+/=]+\) format\("woff2"\)/g)).toHaveLength(3);
    expect(out.startsWith(".katex{font:1em KaTeX_Main}")).toBe(true);
  });

  it("leaves the fonts out when the note has no mathematics", async () => {
    expect(await selfContainedKatexCss(css, false)).toBe(".katex{font:1em KaTeX_Main}");
  });
});

describe("exporting a note", () => {
  it("offers the file name with .html and saves the page", async () => {
    const save = vi.fn(async () => true);
    expect(await exportNoteHtml({ path: "Folder/Weekly review.md", text: "# Done\n\n[[Plan]]" }, { save, fetchBytes: async () => new ArrayBuffer(0) })).toBe(true);
    const [[name, content]] = save.mock.calls as unknown as [[string, string]];
    expect(name).toBe("Weekly review.html");
    expect(parsed(content).querySelector("main p")?.textContent).toBe("[[Plan]]");
  });
});
