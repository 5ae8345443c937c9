import { describe, expect, it, vi } from "vitest";
import type { NoteContent, SnapshotInfo, TreeNode } from "../../api/types";
import type { ActionRequest } from "../../state/actionDialog";
import { FileOps, type FileOpsHost, type TreeApi } from "./fileOps";
import { indexTree, makeCollator, sortTree } from "./treeModel";

function build(paths: string[]): TreeNode[] {
  const root: TreeNode[] = [];
  const folders = new Map<string, TreeNode>();
  const folder = (path: string): TreeNode[] => {
    if (path === "") return root;
    let node = folders.get(path);
    if (!node) {
      const parent = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "";
      node = { name: path.slice(path.lastIndexOf("/") + 1), path, is_dir: true, file_type: "dir", modified_ms: 0, children: [] };
      folders.set(path, node);
      folder(parent).push(node);
    }
    return node.children;
  };
  for (const path of paths) {
    if (path.endsWith("/")) {
      folder(path.slice(0, -1));
      continue;
    }
    const parent = path.includes("/") ? path.slice(0, path.lastIndexOf("/")) : "";
    const name = path.slice(path.lastIndexOf("/") + 1);
    folder(parent).push({ name, path, is_dir: false, file_type: name.endsWith(".md") ? "md" : "attachment", modified_ms: 0, children: [] });
  }
  return root;
}

interface Setup {
  paths: string[];
  texts?: Record<string, string>;
  preview?: (oldPath: string, newPath: string) => string[];
  busy?: boolean;
  pending?: string[];
  api?: Partial<TreeApi>;
}

function setup(options: Setup) {
  const texts: Record<string, string> = { ...(options.texts ?? {}) };
  const dialogs: ActionRequest[] = [];
  const notices: Array<{ message: string; tone?: string; actions?: Array<{ label: string; run: () => void }> }> = [];
  const log: string[] = [];
  let busy = options.busy ?? false;
  const index = indexTree(sortTree(build(options.paths), "name", makeCollator("en")));
  const api = {
    renameEntry: vi.fn(async (_v: string, oldPath: string, newPath: string, _u: boolean, previewOnly = false, approved?: string[]) => {
      log.push(`${previewOnly ? "preview" : "rename"} ${oldPath} -> ${newPath}${approved ? ` [${approved.join(",")}]` : ""}`);
      return options.preview?.(oldPath, newPath) ?? [];
    }),
    deleteEntry: vi.fn(async (_v: string, path: string) => {
      log.push(`delete ${path}`);
    }),
    readNote: vi.fn(async (_v: string, path: string): Promise<NoteContent> => ({ path, content: texts[path] ?? "", modified_ms: 0 })),
    ...options.api,
  } as unknown as TreeApi;
  const host: FileOpsHost = {
    api,
    vaultPath: () => "/vault",
    session: () => 1,
    language: () => "en",
    autoUpdateLinks: () => true,
    tree: () => index,
    beginFileOperation: () => {
      if (busy) return false;
      busy = true;
      return true;
    },
    endFileOperation: () => {
      busy = false;
    },
    flushPendingWrites: vi.fn(async () => {
      log.push("flush");
    }),
    hasPendingEdits: (path) => (options.pending ?? []).includes(path),
    setQuietUntil: () => undefined,
    notify: (message, tone, actions) => notices.push({ message, tone, actions }),
    ask: (request) => dialogs.push(request),
    refresh: vi.fn(() => undefined),
    scheduleSync: vi.fn(),
    onRenamed: vi.fn(),
    onDeleted: vi.fn(),
    reloadNotes: vi.fn(),
    onTextReplaced: vi.fn((path: string, content: string) => {
      texts[path] = content;
    }),
    saveTextNow: vi.fn(async (path: string, content: string) => {
      log.push(`save ${path}`);
      texts[path] = content;
    }),
    openNote: vi.fn(),
    createNoteInFolder: vi.fn(),
    expandFolder: vi.fn(),
  };
  return { ops: new FileOps(host), host, api, dialogs, notices, log, texts };
}

async function confirm(dialog: ActionRequest, value = ""): Promise<unknown> {
  try {
    await dialog.run(value);
    return null;
  } catch (error) {
    return error;
  }
}

describe("renaming with links", () => {
  it("asks before rewriting links in several notes, then renames with that list approved", async () => {
    const t = setup({ paths: ["Plan.md", "a.md", "b.md"], preview: () => ["a.md", "b.md"] });
    await t.ops.renameEntry("Plan.md", "Roadmap.md");
    expect(t.log).toEqual(["flush", "preview Plan.md -> Roadmap.md"]);
    expect(t.dialogs).toHaveLength(1);
    expect(t.dialogs[0].title).toBe("Rename to “Roadmap.md” and update links in these notes?");
    expect(t.dialogs[0].details).toEqual(["a.md", "b.md"]);

    expect(await confirm(t.dialogs[0])).toBeNull();
    expect(t.log.slice(2)).toEqual(["flush", "rename Plan.md -> Roadmap.md [a.md,b.md]"]);
    expect(t.host.onRenamed).toHaveBeenCalledWith("Plan.md", "Roadmap.md", false);
    expect(t.host.reloadNotes).toHaveBeenCalledWith(["a.md", "b.md"]);
    expect(t.host.scheduleSync).toHaveBeenCalledWith(2000);
  });

  it("goes straight on with one note or none, approving the preview's list", async () => {
    const t = setup({ paths: ["d/", "d/x.md", "a.md"], preview: () => ["a.md"] });
    await t.ops.renameEntry("d", "e");
    expect(t.dialogs).toHaveLength(0);
    expect(t.log).toEqual(["flush", "preview d -> e", "rename d -> e [a.md]"]);
    expect(t.host.onRenamed).toHaveBeenCalledWith("d", "e", true);
  });

  it("is refused while another file operation or a sync runs", async () => {
    const t = setup({ paths: ["a.md"], busy: true });
    await t.ops.renameEntry("a.md", "b.md");
    expect(t.api.renameEntry).not.toHaveBeenCalled();
    expect(t.notices).toEqual([{ message: "Wait for the current operation to finish and try again.", tone: "info", actions: undefined }]);
  });

  it("explains a move blocked by a sync conflict", async () => {
    const t = setup({
      paths: ["a.md"],
      api: {
        renameEntry: vi.fn(async () => {
          throw "LUMARET_PENDING_MOVE_CONFLICT";
        }),
      },
    });
    await t.ops.renameEntry("a.md", "b.md");
    expect(t.notices.at(-1)).toMatchObject({
      message: "Resolve the conflict in Sync before moving or renaming this file or folder.",
      tone: "warning",
    });
    expect(t.host.onRenamed).not.toHaveBeenCalled();
  });
});

describe("batch actions", () => {
  it("aborts a move before anything changes when two files would take one name", async () => {
    const t = setup({ paths: ["a/Note.md", "b/Note.md", "c/"] });
    t.ops.requestBatch(["a/Note.md", "b/Note.md"], "move", "c");
    expect(t.dialogs[0]).toMatchObject({ title: "Move to folder", initialValue: "c", details: ["a/Note.md", "b/Note.md"] });
    expect(t.dialogs[0].choices).toEqual(["/", "a", "b", "c"]);
    expect(await confirm(t.dialogs[0], "c")).toBe("0 / 2 · Name collision · c/Note.md");
    expect(t.api.renameEntry).not.toHaveBeenCalled();
    expect(t.host.refresh).toHaveBeenCalled();
  });

  it("aborts when a target exists already in another case", async () => {
    const t = setup({ paths: ["a/x.md", "a/plan.md", "c/PLAN.md"] });
    expect(await t.ops.runBatch(["a/x.md", "a/plan.md"], { kind: "move", folder: "c" }).catch((e) => e)).toBe(
      "0 / 2 · Name collision · c/plan.md",
    );
    expect(t.api.renameEntry).not.toHaveBeenCalled();
  });

  it("moves each file with a preview, skipping files already there", async () => {
    const t = setup({ paths: ["a/1.md", "c/2.md", "c/"] });
    await t.ops.runBatch(["a/1.md", "c/2.md"], { kind: "move", folder: "c" });
    expect(t.log).toEqual(["flush", "preview a/1.md -> c/1.md", "rename a/1.md -> c/1.md []"]);
    expect(t.notices.at(-1)).toMatchObject({ message: "Processed files · 2", tone: "success" });
  });

  it("reports how far a failing batch got", async () => {
    const t = setup({
      paths: ["1.md", "2.md", "3.md"],
      api: {
        deleteEntry: vi.fn(async (_v: string, path: string) => {
          if (path === "2.md") throw "Permission denied (os error 13)";
        }),
      },
    });
    t.ops.requestBatch(["1.md", "2.md", "3.md", "gone.md"], "delete");
    expect(t.dialogs[0]).toMatchObject({ title: "Delete selected files?", danger: true, details: ["1.md", "2.md", "3.md"] });
    expect(await confirm(t.dialogs[0])).toBe("1 / 3 · Permission denied (os error 13)");
    expect(t.host.onDeleted).toHaveBeenCalledTimes(1);
    expect(t.host.refresh).toHaveBeenCalled();
  });

  it("tags Markdown notes only, skipping notes that have the tag", async () => {
    const t = setup({
      paths: ["a.md", "b.md", "c.pdf"],
      texts: { "a.md": "Body", "b.md": "---\ntags: [idea]\n---\n" },
    });
    t.ops.requestBatch(["a.md", "b.md", "c.pdf"], "tag");
    expect(t.dialogs[0].details).toEqual(["a.md", "b.md"]);
    expect(await confirm(t.dialogs[0], "#bad tag")).toBe("Invalid tag");
    expect(await confirm(t.dialogs[0], " #idea ")).toBeNull();
    expect(t.texts["a.md"]).toBe("---\ntags: [idea]\n---\n\nBody");
    expect(t.log.filter((l) => l.startsWith("save"))).toEqual(["save a.md"]);
  });

  it.each([
    ["protected front matter", { "a.md": "---\ntags: {x: 1}\n---\n" }, [], "0 / 1 · Protected properties · a.md"],
    ["pending edits", { "a.md": "" }, ["a.md"], "0 / 1 · Pending edits"],
  ])("refuses to tag a note with %s", async (_name, texts, pending, message) => {
    const t = setup({ paths: ["a.md"], texts, pending });
    expect(await t.ops.runBatch(["a.md"], { kind: "tag", tag: "x" }).catch((e) => e)).toBe(message);
    expect(t.host.saveTextNow).not.toHaveBeenCalled();
  });

  it("asks for Markdown notes when the selection has none", () => {
    const t = setup({ paths: ["c.pdf"] });
    t.ops.requestBatch(["c.pdf"], "tag");
    expect(t.dialogs).toHaveLength(0);
    expect(t.notices).toEqual([{ message: "Select Markdown notes", tone: "info", actions: undefined }]);
  });
});

describe("history restore and its undo", () => {
  function historySetup() {
    let snapshots: SnapshotInfo[] = [{ id: "s1", rel_path: "n.md", timestamp_ms: 1, size_bytes: 3 }];
    const t = setup({
      paths: ["n.md"],
      texts: { "n.md": "new" },
      api: {
        listNoteSnapshots: vi.fn(async () => snapshots),
        restoreNoteSnapshot: vi.fn(async (_v: string, path: string, id: string) => {
          // The restore keeps the replaced text as a version of its own.
          const made = `s${snapshots.length + 1}`;
          snapshots = [...snapshots, { id: made, rel_path: path, timestamp_ms: 2, size_bytes: 3 }];
          const content = id === "s1" ? "old" : "new";
          t.texts[path] = content;
          return { path, content, modified_ms: 2 };
        }),
      },
    });
    return t;
  }

  it("offers to undo, and undoes while the note still holds the restored text", async () => {
    const t = historySetup();
    const offer = await t.ops.restoreSnapshot("n.md", "s1");
    expect(offer).toEqual({ path: "n.md", restoredText: "old", snapshotId: "s2" });
    expect(t.host.onTextReplaced).toHaveBeenCalledWith("n.md", "old");
    expect(t.notices.at(-1)?.message).toBe("Version restored · n.md");
    expect(t.notices.at(-1)?.actions?.[0].label).toBe("Undo restore");
    await t.ops.undoRestore(offer!);
    expect(t.texts["n.md"]).toBe("new");
  });

  it("refuses to undo after the note was edited", async () => {
    const t = historySetup();
    const offer = await t.ops.restoreSnapshot("n.md", "s1");
    t.texts["n.md"] = "old, edited";
    await t.ops.undoRestore(offer!);
    expect(t.notices.at(-1)).toMatchObject({ message: "File changed. Open history.", tone: "error" });
    expect(t.texts["n.md"]).toBe("old, edited");
  });

  it("refuses a version that is no longer listed", async () => {
    const t = historySetup();
    expect(await t.ops.restoreSnapshot("n.md", "gone").catch((e) => e)).toBe("This version is no longer available.");
  });
});
