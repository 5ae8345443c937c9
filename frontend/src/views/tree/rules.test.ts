import { describe, expect, it } from "vitest";
import type { TreeNode } from "../../api/types";
import { batchDropRefused, draggedPaths, dropRefused, dropTargetFolder } from "./dragRules";
import { dropBelow, dropKeysBelow, remapKeys, remapList, remapPaths } from "../../lib/remapPaths";
import { titleRenameTarget, treeRenameTarget } from "./renameRules";

function node(path: string, file_type: string, is_dir = false): TreeNode {
  return { name: path.slice(path.lastIndexOf("/") + 1), path, is_dir, file_type, modified_ms: 0, children: [] };
}

describe("renaming in the tree", () => {
  const report = node("docs/report.pdf", "attachment");
  const idea = node("Idea.md", "md");
  const board = node("boards/Plan.canvas", "canvas");
  const folder = node("Projects", "dir", true);
  const photo = node("img/photo.png", "image");

  it.each([
    // Attachments keep their extension whatever is typed.
    [report, "summary", "rename", "docs/summary.pdf"],
    [report, "summary.PDF", "rename", "docs/summary.pdf"],
    [report, "summary.docx", "rename", "docs/summary.docx.pdf"],
    [report, "report", "cancel", null],
    [report, "report.pdf", "cancel", null],
    [report, "  ", "cancel", null],
    [report, ".hidden", "invalid", null],
    [report, "~$lock", "invalid", null],
    [report, "a/b", "invalid", null],
    [report, "a\\b", "invalid", null],
    [report, 'say "hi"', "invalid", null],
    [report, "what?", "invalid", null],
    [report, "star*", "invalid", null],
    [report, "x:y", "invalid", null],
    [report, "a<b>", "invalid", null],
    [report, "a|b", "invalid", null],
    [report, "tab\tname", "invalid", null],
    // Notes and canvases get their extension once.
    [idea, "Idea.md", "cancel", null],
    [idea, "Idea", "cancel", null],
    [idea, "Better idea", "rename", "Better idea.md"],
    [idea, "Shout.MD", "rename", "Shout.MD"],
    [idea, "notes.txt", "rename", "notes.txt.md"],
    [board, "Roadmap", "rename", "boards/Roadmap.canvas"],
    [board, "Roadmap.Canvas", "rename", "boards/Roadmap.Canvas"],
    // Folders and images take the name as typed.
    [folder, "Archive 2024", "rename", "Archive 2024"],
    [photo, "cover.jpg", "rename", "img/cover.jpg"],
    [photo, "cover", "rename", "img/cover"],
  ])("%s typed as %j: %s %s", (entry, typed, kind, newPath) => {
    const decision = treeRenameTarget(entry, typed);
    expect(decision.kind).toBe(kind);
    if (decision.kind === "rename") expect(decision.newPath).toBe(newPath);
  });

  it("turns a title into a file name in the note's folder", () => {
    expect(titleRenameTarget("a/b/Old.md", '  New: "plan"?  ')).toBe("a/b/New plan.md");
    expect(titleRenameTarget("Old.md", "x/y\\z|<>*")).toBe("xyz.md");
    expect(titleRenameTarget("a/Old.md", ' :*? ')).toBeNull();
  });
});

describe("dropping in the tree", () => {
  const folder = { path: "a/b", isDir: true };
  const file = { path: "a/b/n.md", isDir: false };

  it.each([
    [folder, "a/b", true], // onto itself
    [folder, "a", true], // into the folder that holds it
    [folder, "a/b/c", true], // into its own subfolder
    [folder, "a/b/c/d", true],
    [folder, "a/bc", false], // a sibling whose name only starts alike
    [folder, "", false],
    [folder, "x", false],
    [file, "a/b", true],
    [file, "a", false],
    [file, "", false],
    [{ path: "top.md", isDir: false }, "", true],
  ])("%j onto %j refused: %s", (dragged, target, refused) => {
    expect(dropRefused(dragged, target)).toBe(refused);
  });

  it("targets a folder row, a file's folder, or the root for empty space", () => {
    expect(dropTargetFolder({ path: "a/b", isDir: true })).toBe("a/b");
    expect(dropTargetFolder({ path: "a/b/n.md", isDir: false })).toBe("a/b");
    expect(dropTargetFolder({ path: "n.md", isDir: false })).toBe("");
    expect(dropTargetFolder(null)).toBe("");
  });

  it("drags the whole selection only from one of its rows", () => {
    const selection = ["a/1.md", "b/2.md"];
    expect(draggedPaths("b/2.md", selection)).toEqual(selection);
    expect(draggedPaths("c/3.md", selection)).toEqual(["c/3.md"]);
    expect(draggedPaths("a/1.md", ["a/1.md"])).toEqual(["a/1.md"]);
  });

  it("refuses a multi-selection only where none of its files would move", () => {
    expect(batchDropRefused(["a/1.md", "a/2.md"], "a")).toBe(true);
    expect(batchDropRefused(["a/1.md", "b/2.md"], "a")).toBe(false);
  });
});

describe("path remapping after a rename or move", () => {
  it.each([
    // [old, new, isDir, path, expected]
    ["a/n.md", "b/n.md", false, "a/n.md", "b/n.md"],
    ["a/n.md", "b/n.md", false, "a/n.md/x", "a/n.md/x"],
    ["a/n.md", "b/n.md", false, "a/n2.md", "a/n2.md"],
    ["a", "z/a", true, "a", "z/a"],
    ["a", "z/a", true, "a/b/c.md", "z/a/b/c.md"],
    ["a", "z/a", true, "ab/c.md", "ab/c.md"],
    ["a", "z/a", true, "A/c.md", "A/c.md"],
    ["a", "z/a", true, "x/a/c.md", "x/a/c.md"],
    ["Проекты", "Архив", true, "Проекты/План.md", "Архив/План.md"],
  ])("%s → %s (dir %s) maps %s to %s", (oldPath, newPath, isDir, path, expected) => {
    expect(remapPaths(oldPath, newPath, isDir)(path)).toBe(expected);
  });

  it("maps lists, records and drops entries below a deleted folder", () => {
    const map = remapPaths("a", "b", true);
    expect(remapList(["a/x.md", "b/x.md", "c.md"], map)).toEqual(["b/x.md", "c.md"]);
    expect(remapKeys({ "a/x.md": "moved", "b/x.md": "old", "c.md": "c" }, map)).toEqual({ "b/x.md": "moved", "c.md": "c" });
    expect(dropBelow(["a", "a/x.md", "ab.md", "c.md"], "a", true)).toEqual(["ab.md", "c.md"]);
    expect(dropKeysBelow({ "a/x.md": 1, "ab.md": 2 }, "a", true)).toEqual({ "ab.md": 2 });
  });
});
