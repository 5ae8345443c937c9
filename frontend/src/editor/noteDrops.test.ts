import { describe, expect, test } from "vitest";
import { attachmentFileName } from "./attachmentNames";
import { noteDropLinks, noteLink } from "./noteDrops";
import { LinkIndex } from "../lib/links";

describe("links for dropped notes", () => {
  test.each([
    ["Plan.md", "[[Plan]]"],
    ["folder/Plan.md", "[[folder/Plan]]"],
    ["Report.md.md", "[[Report.md.md]]"],
    ["a/Q#1 [draft]|x.md", "[[./a/Q%231%20%5Bdraft%5D%7Cx.md|a/Q#1  draft  x]]"],
  ])("%j → %j", (path, link) => {
    expect(noteLink(path)).toBe(link);
  });

  test("every link written resolves back to its note", () => {
    const paths = ["Plan.md", "folder/Plan.md", "Report.md.md", "a/Q#1 [draft]|x.md"];
    const index = new LinkIndex(paths.map((path) => ({ path, title: path.replace(/^.*\//, "").replace(/\.md$/, "") })));
    for (const path of paths) {
      const target = noteLink(path).slice(2, -2).split("|")[0];
      expect(index.resolve(target)?.path).toBe(path);
    }
  });

  test("only known notes other than the current one are linked, each once", () => {
    const known = new Set(["a.md", "b.md", "current.md", "pic.png", "bad\nname.md"]);
    const payload = JSON.stringify(["a.md", "current.md", "a.md", "unknown.md", "pic.png", "bad\nname.md", 7, "b.md"]);
    expect(noteDropLinks(payload, known, "current.md")).toEqual({ links: ["[[a]]", "[[b]]"], skipped: 6 });
  });

  test.each(["not json", '{"a": 1}'])("a payload that is no list links nothing: %j", (payload) => {
    expect(noteDropLinks(payload, new Set(["a.md"]), "x.md")).toEqual({ links: [], skipped: 0 });
  });
});

describe("names of inserted images", () => {
  test.each([
    ["image.png", "image/png", 0, "image_1700000000000_0.png"],
    ["", "image/svg+xml", 2, "image_1700000000000_2.svgxml"],
    ["", "", 1, "image_1700000000000_1.png"],
    ["holiday.jpg", "image/jpeg", 0, "holiday.jpg"],
    ["a#b[c]|d.png", "image/png", 0, "a_b_c__d.png"],
    ["line\r\nbreak.gif", "image/gif", 0, "line__break.gif"],
  ])("%j (%s, position %i) is saved as %j", (name, type, position, saved) => {
    expect(attachmentFileName(name, type, position, 1700000000000)).toBe(saved);
  });
});
