import { describe, expect, it } from "vitest";
import { applySegments, headingLine, isWebAddress, markdownLinkTarget, resolveFileLink } from "./linkNavigation";

const ATTACHMENTS = ["docs/report.pdf", "docs/Report.PDF", "notes/report.pdf", "notes/sub/plan.docx", "top.pdf", "a/b/c.pdf"];

describe("resolving a link to an attachment", () => {
  it.each<[string, string, string[]]>([
    // A bare name beside the note wins; the exact spelling wins over other letter cases.
    ["report.pdf", "notes/N.md", ["notes/report.pdf"]],
    ["report.pdf", "docs/N.md", ["docs/report.pdf"]],
    ["REPORT.pdf", "docs/N.md", ["docs/report.pdf", "docs/Report.PDF"]],
    // Nothing beside the note: every file of that name anywhere.
    ["plan.docx", "N.md", ["notes/sub/plan.docx"]],
    ["report.pdf", "other/N.md", ["docs/report.pdf", "docs/Report.PDF", "notes/report.pdf"]],
    // A link with a folder is a vault path first, then relative to the note.
    ["docs/report.pdf", "notes/N.md", ["docs/report.pdf"]],
    ["sub/plan.docx", "notes/N.md", ["notes/sub/plan.docx"]],
    ["b/c.pdf", "a/N.md", ["a/b/c.pdf"]],
    // A "."-led link resolves only relative to the note, and never by name elsewhere.
    ["./report.pdf", "notes/N.md", ["notes/report.pdf"]],
    ["./plan.docx", "N.md", []],
    ["../top.pdf", "docs/N.md", ["top.pdf"]],
    ["../../top.pdf", "docs/N.md", []],
    // Not an attachment, or not a plain relative path.
    ["report.md", "N.md", []],
    ["/docs/report.pdf", "N.md", []],
    ["C:report.pdf", "N.md", []],
    ["docs\\report.pdf", "N.md", []],
    ["docs/.hidden/x.pdf", "N.md", []],
    ["docs//report.pdf", "N.md", []],
  ])("%s from %s", (link, note, expected) => {
    expect(resolveFileLink(ATTACHMENTS, link, note)).toEqual(expected);
  });

  it("resolves images among the images only", () => {
    const images = ["img/a.png", "b.PNG"];
    expect(resolveFileLink(images, "a.png", "N.md", "image")).toEqual(["img/a.png"]);
    expect(resolveFileLink(images, "b.png", "N.md", "image")).toEqual(["b.PNG"]);
    expect(resolveFileLink(images, "a.pdf", "N.md", "image")).toEqual([]);
  });

  it("applies . and .. to the folder and fails above the root", () => {
    expect(applySegments("a/b", "./../c/./d.pdf")).toBe("a/c/d.pdf");
    expect(applySegments("", "../x.pdf")).toBeNull();
  });
});

describe("the other parts of following a link", () => {
  const note = { headings: [{ level: 2, text: "Next Steps", line: 7 }, { level: 1, text: "next steps", line: 9 }] };

  it("finds the first heading of that text in any letter case", () => {
    expect(headingLine(note, "NEXT steps")).toBe(7);
    expect(headingLine(note, "missing")).toBeUndefined();
    expect(headingLine(note, null)).toBeUndefined();
  });

  it.each<[string, boolean]>([
    ["https://example.org/a", true],
    ["HTTP://example.org", true],
    ["mailto:someone@example.org", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["Other.md", false],
  ])("%s goes to the browser: %s", (address, web) => {
    expect(isWebAddress(address)).toBe(web);
  });

  it.each<[string, string | null]>([
    ["Other.md", "Other.md"],
    ["./folder/My%20note.md#part", "folder/My note.md"],
    ["javascript:alert(1)", null],
    ["/etc/passwd", null],
    ["", null],
  ])("the Markdown link %s names the note %s", (address, target) => {
    expect(markdownLinkTarget(address)).toBe(target);
  });
});
