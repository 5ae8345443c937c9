import { describe, expect, it } from "vitest";
import type { IndexScanResult, NoteMeta, TreeNode } from "../api/types";
import { sortByLowerPath } from "../lib/paths";
import { runSliced } from "../lib/sliced";
import { indexFromScanTask, knownFileIn, provisionalIndexTask } from "./noteIndex";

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

describe("the index built in slices", () => {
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
  const bySlices = <T,>(task: Generator<void, T, void>) => {
    let yields = 0;
    return runSliced(task, { sliceMs: 0, yieldToBrowser: async () => void (yields += 1) }).then((value) => ({ value, yields }));
  };

  it.each([
    ["already in order", Array.from({ length: 3000 }, (_, i) => `d/n${String(i).padStart(5, "0")}.md`)],
    ["in reverse, with folders that differ only in case", Array.from({ length: 3000 }, (_, i) => `${i % 2 ? "B" : "b"}/n${String(3000 - i).padStart(5, "0")}.md`)],
    ["mixed case, stable among equal keys", ["b.md", "A.md", "a.md", "C/x.md", "c/X.md"]],
  ])("from a scan, in the order of lower-cased paths (%s)", async (_case, paths) => {
    const { value, yields } = await bySlices(indexFromScanTask(scan(paths)));
    expect(value.notes.map((note) => note.path)).toEqual(sortByLowerPath(paths, (path) => path));
    expect(value).toMatchObject({ status: "ready", done: paths.length, skippedCount: 1, skippedFiles: ["big.md"] });
    if (paths.length > 1000) expect(yields).toBeGreaterThan(1);
  });

  it("from the tree before the first scan: every note file, titled by its name, in path order", async () => {
    const many = Array.from({ length: 2000 }, (_, i) => file(`z/n${i}.md`));
    const tree = [dir("b", [file("b/Второй.md"), file("b/pic.png", "attachment"), dir("b/A", [file("b/A/x.MD")])]), file("a.md"), file("c.canvas", "canvas"), dir("z", many)];
    const { value, yields } = await bySlices(provisionalIndexTask(tree));
    expect(value.notes.slice(0, 3).map((note) => [note.path, note.title])).toEqual([
      ["a.md", "a"],
      ["b/A/x.MD", "x"],
      ["b/Второй.md", "Второй"],
    ]);
    expect(value.notes).toHaveLength(2003);
    expect(value.status).toBe("pending");
    expect(yields).toBeGreaterThan(1);
  });
});
