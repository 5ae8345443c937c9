import { describe, expect, it } from "vitest";
import type { TreeNode } from "../../api/types";
import { displayName, filesBetween, folderSorter, indexTree, makeCollator, sortTree, visibleRows } from "./treeModel";
import { pageSize, rowsToDraw, scrollToShow } from "./virtualRows";

function file(path: string, modified_ms = 0): TreeNode {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const lower = name.toLowerCase();
  const file_type = lower.endsWith(".md") ? "md" : lower.endsWith(".canvas") ? "canvas" : lower.endsWith(".png") ? "image" : "attachment";
  return { name, path, is_dir: false, file_type, modified_ms, children: [] };
}

function dir(path: string, children: TreeNode[]): TreeNode {
  return { name: path.slice(path.lastIndexOf("/") + 1), path, is_dir: true, file_type: "dir", modified_ms: 0, children };
}

describe("tree order", () => {
  it("puts folders first and sorts names ignoring case but not accents", () => {
    const names = ["b.md", "B2.md", "a.md", "é.md", "e.md", "Z", "Ä.md"];
    const nodes = names.map((n) => (n === "Z" ? dir("Z", []) : file(n)));
    const sorted = sortTree(nodes, "name", makeCollator("en")).map((n) => n.name);
    expect(sorted[0]).toBe("Z");
    expect(sorted.indexOf("a.md")).toBeLessThan(sorted.indexOf("b.md"));
    expect(sorted.indexOf("b.md")).toBeLessThan(sorted.indexOf("B2.md"));
    expect(sorted.indexOf("e.md")).toBeLessThan(sorted.indexOf("é.md"));
    expect(sortTree(nodes, "name", makeCollator("en")).map((n) => n.name)).toEqual(sorted);
  });

  it("puts a name before its numbered copies, as the tree shows the names", () => {
    const nodes = ["Без названия 2.md", "Без названия 1.md", "Без названия.md", "Без названия.canvas"].map((n) => file(n));
    expect(sortTree(nodes, "name", makeCollator("ru")).map((n) => n.name)).toEqual([
      "Без названия.canvas",
      "Без названия.md",
      "Без названия 1.md",
      "Без названия 2.md",
    ]);
  });

  it("sorts by modification time, newest first, still folders first", () => {
    const nodes = [file("old.md", 1), dir("f", []), file("new.md", 9), file("mid.md", 5)];
    expect(sortTree(nodes, "modified", makeCollator("ru")).map((n) => n.name)).toEqual(["f", "new.md", "mid.md", "old.md"]);
  });

  it("flattens only expanded folders, and selects the files between two rows", () => {
    const tree = sortTree(
      [dir("a", [file("a/2.md"), dir("a/sub", [file("a/sub/x.md")]), file("a/1.md")]), file("top.md")],
      "name",
      makeCollator("en"),
    );
    expect(visibleRows(tree, new Set()).map((r) => r.node.path)).toEqual(["a", "top.md"]);
    const rows = visibleRows(tree, new Set(["a", "a/sub"]));
    expect(rows.map((r) => [r.node.path, r.depth])).toEqual([
      ["a", 0],
      ["a/sub", 1],
      ["a/sub/x.md", 2],
      ["a/1.md", 1],
      ["a/2.md", 1],
      ["top.md", 0],
    ]);
    expect(filesBetween(rows, "top.md", "a/sub/x.md")).toEqual(["a/sub/x.md", "a/1.md", "a/2.md", "top.md"]);
    expect(indexTree(tree).filesInTreeOrder(["top.md", "a/2.md", "a/sub/x.md", "a/1.md", "a", "gone.md"])).toEqual([
      "a/sub/x.md",
      "a/1.md",
      "a/2.md",
      "top.md",
    ]);
  });

  it("sorts folders only when they are opened, in the order of the whole sort, and once per set of children", () => {
    const raw = [
      dir("b", [file("b/z.md"), file("b/Y.md")]),
      dir("a", [file("a/2.md"), dir("a/sub", [file("a/sub/y.md"), file("a/sub/x.md")]), file("a/1.md")]),
      file("top.md"),
    ];
    const collator = makeCollator("en");
    let compared = 0;
    const counting = { compare: (x: string, y: string) => (compared++, collator.compare(x, y)) } as Intl.Collator;
    const sorter = folderSorter("name", counting);
    const expanded = new Set(["a", "a/sub"]);
    const full = visibleRows(sortTree(raw, "name", collator), expanded);
    const lazy = visibleRows(raw, expanded, sorter);
    expect(lazy.map((r) => [r.node.path, r.depth])).toEqual(full.map((r) => [r.node.path, r.depth]));
    // The closed folder "b" was never sorted: asked again, the open ones cost nothing more.
    const afterFirst = compared;
    visibleRows(raw, expanded, sorter);
    expect(compared).toBe(afterFirst);
    const index = indexTree(raw, sorter);
    expect(index.filesInTreeOrder(["a/sub/x.md", "top.md", "a/1.md"])).toEqual(["a/sub/x.md", "a/1.md", "top.md"]);
    expect(compared).toBe(afterFirst);
    expect(index.folders).toEqual(["a", "a/sub", "b"]);
    expect(compared).toBeGreaterThan(afterFirst);
  });
});

describe("displayed names", () => {
  it.each([
    [file("n/Plan.md"), "Plan", null],
    [file("Board.canvas"), "Board", null],
    [file("photo.png"), "photo.png", null],
    [file("docs/Report.final.PDF"), "Report.final", "PDF"],
    [dir("notes.md", []), "notes.md", null],
  ])("%j shows %j with extension %j", (node, name, extension) => {
    expect(displayName(node)).toEqual({ name, extension });
  });
});

describe("the virtual list", () => {
  const view = { scrollTop: 33 * 1000, height: 330, rowHeight: 33, rowCount: 50000 };

  it("draws the viewport with six rows either side plus the pinned rows", () => {
    const drawn = rowsToDraw(view, [0, 49999, 1005, -1, 70000]);
    expect(drawn.length).toBe(10 + 12 + 2);
    expect(drawn[0]).toBe(0);
    expect(drawn[1]).toBe(994);
    expect(drawn.at(-2)).toBe(1015);
    expect(drawn.at(-1)).toBe(49999);
  });

  it("clamps at the ends and moves a page by the visible rows less one", () => {
    expect(rowsToDraw({ ...view, scrollTop: 0, rowCount: 3 }, [0])).toEqual([0, 1, 2]);
    expect(rowsToDraw({ ...view, rowCount: 0 }, [0])).toEqual([]);
    expect(pageSize(view)).toBe(9);
    expect(pageSize({ ...view, height: 10 })).toBe(1);
    expect(scrollToShow(view, 999)).toBe(33 * 999);
    expect(scrollToShow(view, 1020)).toBe(33 * 1021 - 330);
    expect(scrollToShow(view, 1003)).toBe(view.scrollTop);
  });
});
