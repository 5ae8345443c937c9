import { describe, expect, it } from "vitest";
import type { IndexScanResult, NoteMeta, TreeNode } from "../api/types";
import { runSliced } from "../lib/sliced";
import { indexFromScan, indexFromScanTask, knownFileIn } from "./noteIndex";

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

describe("the index built in slices from a scan", () => {
  const meta = (path: string): NoteMeta => ({
    path,
    title: path,
    headings: [],
    wikilinks: [],
    tags: [],
    aliases: [],
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
  });
  const scan = (paths: string[]): IndexScanResult => ({ notes: paths.map(meta), skipped_count: 1, skipped_files: ["big.md"] });

  it.each([
    ["already in order", Array.from({ length: 3000 }, (_, i) => `d/n${String(i).padStart(5, "0")}.md`)],
    ["in reverse, with names that differ only in case", Array.from({ length: 3000 }, (_, i) => `${i % 2 ? "B" : "b"}/n${String(3000 - i).padStart(5, "0")}.md`)],
    ["mixed case, stable among equal keys", ["b.md", "A.md", "a.md", "C/x.md", "c/X.md"]],
  ])("equals the index built at once (%s)", async (_case, paths) => {
    let yields = 0;
    const built = await runSliced(indexFromScanTask(scan(paths)), { sliceMs: 0, yieldToBrowser: async () => void (yields += 1) });
    expect(built).toEqual(indexFromScan(scan(paths)));
    if (paths.length > 1000) expect(yields).toBeGreaterThan(1);
  });
});
