import { describe, expect, test } from "vitest";
import { LinkIndex, linkTargetKey, type EditorNote } from "../lib/links";
import { attachmentLinkPath, markdownLinkTarget } from "./attachmentLinks";

const notes: EditorNote[] = [
  { path: "b/Plan.md", title: "Plan", aliases: [] },
  { path: "a/Plan.md", title: "Plan", aliases: ["Roadmap"] },
  { path: "Inbox.md", title: "Inbox", aliases: ["plan"] },
  { path: "Meeting notes.md", title: "Weekly", aliases: ["Inbox"] },
  { path: "x/Project #1.md", title: "Project #1", aliases: [] },
  { path: "Zeta.md", title: "b/Plan", aliases: [] },
];

describe("wiki-link resolution", () => {
  const index = new LinkIndex(notes);

  test.each([
    // Equal titles: the note first in lower-cased path order wins.
    ["Plan", "a/Plan.md"],
    // A path beats a title that reads like that path.
    ["b/Plan", "b/Plan.md"],
    ["B/PLAN.MD", "b/Plan.md"],
    // A title beats an alias with the same text.
    ["inbox", "Inbox.md"],
    ["  Weekly  ", "Meeting notes.md"],
    ["meeting notes", "Meeting notes.md"],
    ["roadmap", "a/Plan.md"],
    // The encoded form the editor writes for names with link syntax.
    ["./x/Project%20%231.md", "x/Project #1.md"],
    ["Project #1", "x/Project #1.md"],
  ])("%j resolves to %j", (target, path) => {
    expect(index.resolve(target)?.path).toBe(path);
  });

  test.each(["", "   ", ".md", "Nowhere", "./%E0%A4%A"])("%j resolves to nothing", (target) => {
    expect(index.resolve(target)).toBeNull();
  });

  test("the key of a target", () => {
    expect(linkTargetKey("./a%20b.MD")).toBe("a b");
    // Without "./" a percent sign is part of the name.
    expect(linkTargetKey("100%.md")).toBe("100%");
  });
});

describe("attachment links", () => {
  test.each([
    ["report.pdf", "report.pdf"],
    ["docs/report.PDF?page=2#x", "./docs/report.PDF"],
    ["./docs/My%20Report.pdf", "./docs/My Report.pdf"],
    ["../up/song.mp3", "../up/song.mp3"],
    ["note.md", null],
    ["picture.png", null],
    ["https://example.com/a.pdf", null],
    ["/etc/a.pdf", null],
    ["a\\b.pdf", null],
  ])("%j → %j", (address, expected) => {
    expect(attachmentLinkPath(address)).toBe(expected);
  });
});

describe("ordinary Markdown links", () => {
  test.each([
    ["https://example.com/a?b#c", { kind: "url", target: "https://example.com/a?b#c" }],
    ["MAILTO:someone@example.com", { kind: "url", target: "MAILTO:someone@example.com" }],
    ["./folder/My%20Note.md#part", { kind: "wiki", target: "folder/My Note.md" }],
    ["Other.md", { kind: "wiki", target: "Other.md" }],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["file:///etc/passwd", null],
    ["data:text/html,x", null],
    ["page.html", null],
  ])("%j is followed as %j", (address, expected) => {
    expect(markdownLinkTarget(address)).toEqual(expected);
  });
});
