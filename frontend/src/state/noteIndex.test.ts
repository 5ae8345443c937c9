import { describe, expect, it } from "vitest";
import type { TreeNode } from "../api/types";
import { knownFileIn } from "./noteIndex";

const file = (path: string, file_type: TreeNode["file_type"] = "md"): TreeNode => ({
  name: path.split("/").pop()!,
  path,
  is_dir: false,
  file_type,
  modified_ms: 0,
  children: [],
});
const dir = (path: string, children: TreeNode[]): TreeNode => ({ ...file(path, "dir"), is_dir: true, children });

describe("files a restored tab may show", () => {
  const tree = [
    dir("a", [file("a/Note.md"), dir("a/b", [file("a/b/Deep.canvas"), file("a/b/photo.png", "image")]), file("a/report.pdf", "attachment")]),
    file("Top.md"),
    file("scan.pdf", "other"),
  ];
  it.each([
    ["Top.md", true],
    ["a/Note.md", true],
    ["a/b/Deep.canvas", true],
    ["a/b/photo.png", true],
    ["a/report.pdf", false],
    ["scan.pdf", false],
    ["a", false],
    ["a/b", false],
    ["a/Missing.md", false],
    ["top.md", false],
    ["Top.md/x.md", false],
    ["", false],
  ])("%j: %s", (path, known) => {
    expect(knownFileIn(tree).has(path)).toBe(known);
  });
});
