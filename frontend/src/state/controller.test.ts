import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "../testing/fakeHost";
import { Controller } from "./controller";
import { activeTab, focusedPane } from "./workspace";

let controller: Controller | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});

afterEach(() => {
  controller?.dispose();
  controller = null;
  delete window.lumaretHost;
  vi.useRealTimers();
});

// Starts a controller over the fake back-end and lets its first steps (the restore, the scan) run.
async function started(backend: FakeBackend): Promise<Controller> {
  window.lumaretHost = backend.host;
  controller = new Controller();
  await controller.start();
  await vi.advanceTimersByTimeAsync(0);
  return controller;
}

const openVault = (files: Record<string, string>, settings = {}) =>
  installFakeBackend({ files, settings: { last_vault: "/vault", ...settings } });

describe("start-up", () => {
  it("shows the error screen when the settings cannot be read", async () => {
    const backend = installFakeBackend();
    backend.failures.set("get_app_settings", { error: "Data protection: key is missing", once: false });
    const c = await started(backend);
    expect([c.state.phase, c.state.startupError]).toEqual(["error", "Data protection: key is missing"]);
    // The window can still be closed from the error screen.
    backend.emit("window-close-requested", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("plugin:window|destroy")).toHaveLength(1);
  });

  it("leaves the chooser open with the last vault marked unavailable, without a notice", async () => {
    const backend = installFakeBackend({ settings: { last_vault: "/moved" } });
    const c = await started(backend);
    expect([c.state.phase, c.state.chooser.open, c.state.unavailableVault, c.state.notice]).toEqual([
      "ready",
      true,
      "/moved",
      null,
    ]);
  });

  it("reports a chosen folder that does not open once, in the chooser, with the back-end's reason as detail", async () => {
    const backend = openVault({ "A.md": "a" });
    const c = await started(backend);
    backend.failures.set("open_vault", { error: "Vault folder does not exist: /gone", once: true });
    await c.chooseVault("/gone");
    expect([c.state.chooser.open, c.state.unavailableVault, c.state.unavailableReason, c.state.notice]).toEqual([
      true,
      "/gone",
      "Vault folder does not exist: /gone",
      null,
    ]);
    // The previous vault stays open.
    expect(c.state.vault?.path).toBe("/vault");
  });

  it("reopens the last vault: recent vaults in the interface, provisional index, first note, then the scan", async () => {
    const backend = openVault({ "b.md": "# B\n[[a]]", "A.md": "alpha #t" });
    backend.hold("scan_vault_index");
    const c = await started(backend);
    expect(c.state.settings.recent_vaults.map((v) => v.path)).toEqual(["/vault"]);
    expect(c.state.index.status).toBe("pending");
    expect(c.state.index.notes.map((n) => [n.path, n.title, n.tags])).toEqual([
      ["A.md", "A", []],
      ["b.md", "b", []],
    ]);
    expect(activeTab(focusedPane(c.state.workspace))?.path).toBe("A.md");
    expect(c.state.texts.get("A.md")).toBe("alpha #t");
    // The recent vault was not saved by the interface: the back-end stored it already.
    expect(backend.callsOf("save_app_settings")).toEqual([]);
  });
});

describe("reading the open notes while the vault opens", () => {
  const tab = (path: string) => ({ tab_type: "note", title: path, path });
  const workspaces = {
    "/vault": {
      panes: [
        { open_tabs: [tab("A.md"), tab("pic.png"), tab("B.md")], active_tab_id: "note:B.md", mode: "live" },
        { open_tabs: [tab("C.md"), tab("A.md"), tab("gone.md")], active_tab_id: "note:C.md", mode: "live" },
      ],
      focused_index: 0,
    },
  };

  it("asks for every stored tab's text at once, before any answer, and restores them all", async () => {
    const backend = openVault({ "A.md": "alpha", "B.md": "beta", "C.md": "gamma", "pic.png": "" }, { workspaces });
    const release = backend.hold("read_note");
    window.lumaretHost = backend.host;
    controller = new Controller();
    const starting = controller.start();
    await vi.waitFor(() => expect(backend.callsOf("read_note").length).toBeGreaterThanOrEqual(4));
    // One read per text file, the image and the missing file included in the asking only.
    expect(backend.callsOf("read_note").map((args) => args.relPath)).toEqual(["A.md", "B.md", "C.md", "gone.md"]);
    expect(controller.state.restoring).toBe(true);
    release();
    await starting;
    const c = controller;
    expect(c.state.workspace.panes.map((pane) => pane.tabs.map((t) => t.path))).toEqual([
      ["A.md", "pic.png", "B.md"],
      ["C.md", "A.md"],
    ]);
    expect([c.state.texts.get("A.md"), c.state.texts.get("B.md"), c.state.texts.get("C.md")]).toEqual(["alpha", "beta", "gamma"]);
    // The missing file is left out without a notice, as before.
    expect(c.state.notice).toBeNull();
  });

  it("uses a read ahead once: a later load of the same note reads the disk again", async () => {
    const backend = openVault({ "A.md": "alpha", "B.md": "beta", "C.md": "gamma" }, { workspaces });
    const c = await started(backend);
    const reads = backend.callsOf("read_note").length;
    backend.files.set("A.md", "changed outside");
    await c.loadNote("A.md");
    expect(backend.callsOf("read_note").length).toBe(reads + 1);
    expect(c.state.texts.get("A.md")).toBe("changed outside");
  });

  it.each([
    { what: "upper and lower case alike", files: ["b.md", "A.md"], first: "A.md" },
    { what: "folders by their path", files: ["Zeta/a.md", "beta.md", "Alpha.canvas", "alpha.md"], first: "alpha.md" },
    { what: "the first of equal paths in the tree's order", files: ["note.md", "Note.md"], first: "Note.md" },
  ])("with no tab stored, reads the note the restore shows once, before the session's own checks: $what", async ({ files, first }) => {
    const backend = openVault(Object.fromEntries(files.map((name) => [name, `text of ${name}`])));
    const c = await started(backend);
    const order = backend.calls.map((call) => call.cmd);
    expect(order.indexOf("read_note")).toBeLessThan(order.indexOf("list_sync_conflicts"));
    expect(backend.callsOf("read_note")).toEqual([{ vaultPath: "/vault", relPath: first }]);
    expect(activeTab(focusedPane(c.state.workspace))?.path).toBe(first);
    expect(c.state.texts.get(first)).toBe(`text of ${first}`);
  });

  it("never carries a read ahead over to a later opening of the vault", async () => {
    const backend = openVault({ "A.md": "alpha", "B.md": "beta", "C.md": "gamma" }, { workspaces });
    const c = await started(backend);
    backend.files.set("B.md", "beta, changed outside");
    await c.chooseVault("/vault");
    expect(c.state.texts.get("B.md")).toBe("beta, changed outside");
  });
});

describe("the index", () => {
  it("counts progress only for the open vault and offers the skipped files after the scan", async () => {
    const backend = openVault({ "A.md": "a" });
    const release = backend.hold("scan_vault_index");
    const c = await started(backend);
    backend.emit("index-progress", ["/elsewhere", 40, 2]);
    backend.emit("index-progress", ["/vault", 3, 1]);
    expect([c.state.index.status, c.state.index.done, c.state.index.skipped]).toEqual(["pending", 3, 1]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.index.status).toBe("ready");

    backend.failures.set("scan_vault_index", { error: "Cannot access note index", once: true });
    await c.scanIndex();
    expect([c.state.index.status, c.state.notice?.message]).toEqual(["failed", "Cannot access note index"]);
  });
});

describe("saving edits", () => {
  it("writes the open text through the checked write and updates the index at once", async () => {
    const backend = openVault({ "A.md": "one" });
    const c = await started(backend);
    c.editNote("A.md", "one #new");
    expect(c.state.index.notes.find((n) => n.path === "A.md")?.tags).toEqual(["new"]);
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.callsOf("write_checked")).toEqual([
      { vaultPath: "/vault", relPath: "A.md", content: "one #new", expected: "one" },
    ]);
    expect(backend.files.get("A.md")).toBe("one #new");
  });

  it("keeps an outside change as a conflict copy and says so", async () => {
    const backend = openVault({ "A.md": "one" });
    const c = await started(backend);
    backend.files.set("A.md", "changed outside");
    c.editNote("A.md", "one, typed");
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.files.get("A (external 1).md")).toBe("changed outside");
    expect(backend.files.get("A.md")).toBe("one, typed");
    expect(c.state.notice).toMatchObject({ tone: "info", message: "Сохранена копия внешней версии · A (external 1).md" });
  });

  it("shows a failed write with a retry that writes again", async () => {
    const backend = openVault({ "A.md": "one" });
    const c = await started(backend);
    backend.failures.set("write_checked", { error: "No space left on device (os error 28)", once: true });
    c.editNote("A.md", "two");
    await vi.advanceTimersByTimeAsync(400);
    expect(c.state.notice?.message).toBe("Не удалось сохранить правки. No space left on device (os error 28)");
    expect(c.state.writes.failed).toBe(true);
    c.state.notice!.actions[0].run();
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.files.get("A.md")).toBe("two");
    expect(c.state.writes).toEqual({ pending: 0, running: 0, failed: false });
  });

  it("keeps typing that happens while the note is being read again", async () => {
    const backend = openVault({ "A.md": "one" });
    const c = await started(backend);
    backend.files.set("A.md", "outside");
    const release = backend.hold("read_note");
    const reading = c.loadNote("A.md");
    c.editNote("A.md", "one and typing");
    release();
    await reading;
    expect(c.state.texts.get("A.md")).toBe("one and typing");
    // The disk version stays as it was, so the write keeps the outside text as a copy.
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.files.get("A (external 1).md")).toBe("outside");
  });
});

describe("changes on disk", () => {
  it("ignores another vault's event and re-reads open texts after its own", async () => {
    const backend = openVault({ "A.md": "one", "B.md": "b" });
    const c = await started(backend);
    backend.files.set("A.md", "edited elsewhere");
    backend.emit("vault-changed", "/elsewhere");
    await vi.advanceTimersByTimeAsync(1000);
    expect(c.state.texts.get("A.md")).toBe("one");

    backend.files.delete("B.md");
    backend.emit("vault-changed", "/vault");
    await vi.advanceTimersByTimeAsync(400);
    expect(c.state.texts.get("A.md")).toBe("edited elsewhere");
    expect(c.state.tree.map((n) => n.path)).toEqual(["A.md"]);
  });

  it("drops tabs whose files went and warns about it", async () => {
    const backend = openVault({ "A.md": "one", "B.md": "b" });
    const c = await started(backend);
    await c.openNote("B.md");
    backend.files.delete("B.md");
    backend.emit("vault-changed", "/vault");
    await vi.advanceTimersByTimeAsync(400);
    expect(c.state.workspace.panes[0].tabs.map((t) => t.path)).toEqual(["A.md"]);
    expect(c.state.notice).toMatchObject({ tone: "warning", message: "Файл перемещён или удалён вне Lumaret" });
  });
});

describe("notes and files", () => {
  it("creates a note by title with a number while the name is taken", async () => {
    const backend = openVault({ "Без названия.md": "" });
    const c = await started(backend);
    await c.createNote();
    expect(backend.callsOf("create_note")).toEqual([{ vaultPath: "/vault", relPath: "Без названия 1.md", content: null }]);
    expect(activeTab(focusedPane(c.state.workspace))?.path).toBe("Без названия 1.md");
    // The tree shows the new note with its tab, before any refresh from disk.
    expect(c.state.tree.map((node) => node.path)).toEqual(["Без названия.md", "Без названия 1.md"]);
    await c.createNote({ folder: "inbox/deep", title: "Idea" });
    const inbox = c.state.tree.find((node) => node.path === "inbox");
    expect([inbox?.is_dir, inbox?.children[0]?.path, inbox?.children[0]?.children.map((n) => n.path)]).toEqual([
      true,
      "inbox/deep",
      ["inbox/deep/Idea.md"],
    ]);
  });

  it("shows attachment codes in the interface language instead of opening a tab", async () => {
    const backend = openVault({ "A.md": "" }, { language: "en" });
    backend.failures.set("open_attachment", { error: "attachment_missing", once: false });
    const c = await started(backend);
    expect(await c.openNote("doc.pdf")).toBe(false);
    expect(c.state.notice?.message).toBe("Attachment not found. Check the file path.");
  });

  it("stores the workspace 300 ms after a change, with the sidebars", async () => {
    const backend = openVault({ "A.md": "a", "B.md": "b" });
    const c = await started(backend);
    await c.openNote("B.md");
    c.resizeSidebar("left", 300);
    await vi.advanceTimersByTimeAsync(299);
    expect(backend.callsOf("save_app_settings")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const saved = backend.callsOf("save_app_settings");
    expect(saved).toHaveLength(1);
    const record = (saved[0].settings as { workspaces: Record<string, { open_tabs: unknown[]; left_width: number }> })
      .workspaces["/vault"];
    expect([record.open_tabs.length, record.left_width]).toEqual([2, 300]);
  });
});

describe("drafts left by an earlier run", () => {
  it("offers them and saves a copy that opens", async () => {
    const backend = openVault({ "A.md": "a" });
    backend.drafts = [{ id: "d1", revision: "r1", path: "A.md", updated: 5 }];
    const c = await started(backend);
    expect(c.state.draftPrompt?.items.map((d) => d.id)).toEqual(["d1"]);
    await c.recoverDraft();
    expect(backend.callsOf("finish_draft")).toEqual([{ vaultPath: "/vault", id: "d1", revision: "r1", restore: true }]);
    expect(activeTab(focusedPane(c.state.workspace))?.path).toBe("Recovered-d1.md");
    expect(c.state.notice).toMatchObject({ tone: "success", message: "Черновик сохранён · Recovered-d1.md" });
    expect(c.state.draftPrompt).toBeNull();
  });

  it("tells once per opening, in the interface language, that a vault holding the application's data keeps no drafts", async () => {
    for (const language of ["ru", "en"]) {
      const backend = openVault({ "A.md": "a" }, { language });
      for (const cmd of ["list_drafts", "put_draft"]) {
        backend.failures.set(cmd, { error: "Draft storage overlaps vault", once: false });
      }
      const c = await started(backend);
      expect(c.state.draftPrompt).toMatchObject({ overlap: true, failed: true, items: [] });
      c.hideDraftPrompt();
      // The journal's failing puts while the user types stay quiet: the prompt told it already.
      c.editNote("A.md", "ab");
      await vi.advanceTimersByTimeAsync(500);
      c.editNote("A.md", "abc");
      await vi.advanceTimersByTimeAsync(500);
      expect(backend.callsOf("put_draft").length).toBeGreaterThan(0);
      expect([c.state.draftPrompt?.hidden, c.state.notice?.message ?? null]).toEqual([true, null]);
      // Opening again tells it again.
      await c.chooseVault("/vault");
      await vi.advanceTimersByTimeAsync(0);
      expect(c.state.draftPrompt).toMatchObject({ overlap: true, hidden: false });
      c.dispose();
    }
  });

  it("journals edits and finishes the draft once the text is written", async () => {
    const backend = openVault({ "A.md": "a" });
    const c = await started(backend);
    c.editNote("A.md", "ab");
    await vi.advanceTimersByTimeAsync(500);
    const [put] = backend.callsOf("put_draft");
    expect(put).toMatchObject({ vaultPath: "/vault", relPath: "A.md", content: "ab" });
    expect(backend.callsOf("finish_draft")).toEqual([
      { vaultPath: "/vault", id: put.id, revision: expect.stringMatching(/^rev-/), restore: false },
    ]);
  });
});

describe("closing the window", () => {
  it("writes pending edits and the workspace, then destroys the window", async () => {
    const backend = openVault({ "A.md": "a" });
    const c = await started(backend);
    c.editNote("A.md", "last words");
    backend.emit("window-close-requested", null);
    await vi.advanceTimersByTimeAsync(0);
    const order = backend.calls.map((call) => call.cmd).filter((cmd) => cmd === "write_checked" || cmd === "plugin:window|destroy");
    expect(order).toEqual(["write_checked", "plugin:window|destroy"]);
    expect(backend.files.get("A.md")).toBe("last words");
  });

  it("stays open with a notice while a file operation runs", async () => {
    const backend = openVault({ "A.md": "a" });
    const c = await started(backend);
    const release = backend.hold("create_note");
    const creating = c.createNote({ title: "New" });
    await vi.advanceTimersByTimeAsync(0);
    backend.emit("window-close-requested", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("plugin:window|destroy")).toEqual([]);
    expect(c.state.notice?.message).toBe("Операция ещё идёт. Дождитесь завершения и закройте окно.");
    release();
    await creating;
  });
});

describe("file operations started from the tree", () => {
  it("moves a folder's open texts, tabs, history, bookmarks and recent notes, and only below it", async () => {
    const backend = openVault({ "work/A.md": "alpha", "work/B.md": "beta", "workshop/C.md": "gamma", "D.md": "delta" });
    const c = await started(backend);
    await c.openNote("work/A.md");
    await c.openNote("workshop/C.md");
    await c.openNote("work/B.md", { inSplit: true });
    c.toggleBookmark("work/B.md");
    c.toggleBookmark("workshop/C.md");

    c.onRenamed("work", "done/work", true);

    const ws = c.state.workspace;
    expect(ws.panes.map((pane) => pane.tabs.map((tab) => [tab.id, tab.title]))).toEqual([
      [
        ["note:D.md", "D"],
        ["note:done/work/A.md", "A"],
        ["note:workshop/C.md", "C"],
      ],
      [["note:done/work/B.md", "B"]],
    ]);
    expect(ws.panes[1].activeTabId).toBe("note:done/work/B.md");
    expect(ws.history.entries).toEqual(["D.md", "done/work/A.md", "workshop/C.md", "done/work/B.md"]);
    expect(ws.bookmarks).toEqual(["done/work/B.md", "workshop/C.md"]);
    expect(ws.recentNotes).toEqual(["done/work/B.md", "workshop/C.md", "done/work/A.md", "D.md"]);
    expect([...c.state.texts.keys()].sort()).toEqual(["D.md", "done/work/A.md", "done/work/B.md", "workshop/C.md"]);
    expect(c.state.index.notes.map((note) => [note.path, note.title])).toContainEqual(["done/work/A.md", "A"]);

    // The disk version moved with the text: the next write of the moved note expects what was read.
    backend.files.set("done/work/A.md", "alpha");
    c.editNote("done/work/A.md", "alpha, moved");
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.callsOf("write_checked")).toEqual([
      { vaultPath: "/vault", relPath: "done/work/A.md", content: "alpha, moved", expected: "alpha" },
    ]);
  });

  it("drops a deleted folder's texts, tabs, history and bookmarks, keeping look-alike paths", async () => {
    const backend = openVault({ "work/A.md": "alpha", "workshop/C.md": "gamma" });
    const c = await started(backend);
    await c.openNote("workshop/C.md");
    c.toggleBookmark("work/A.md");
    c.toggleBookmark("workshop/C.md");

    c.onDeleted("work", true);

    const ws = c.state.workspace;
    expect(ws.panes[0].tabs.map((tab) => tab.path)).toEqual(["workshop/C.md"]);
    expect(ws.history.entries).toEqual(["workshop/C.md"]);
    expect(ws.bookmarks).toEqual(["workshop/C.md"]);
    expect([...c.state.texts.keys()]).toEqual(["workshop/C.md"]);
    expect(c.state.index.notes.map((note) => note.path)).toEqual(["workshop/C.md"]);
  });

  it("refuses a second file operation while one runs, with the wait notice", async () => {
    const backend = openVault({ "A.md": "a" });
    const c = await started(backend);
    expect(c.beginFileOperation()).toBe(true);
    expect(c.beginFileOperation()).toBe(false);
    await c.createNote({ title: "New" });
    expect(backend.callsOf("create_note")).toEqual([]);
    expect(c.state.notice).toMatchObject({ tone: "info", message: "Дождитесь окончания операции и повторите." });
    c.endFileOperation();
    expect(c.beginFileOperation()).toBe(true);
  });

  it("withdraws a restore's undo offer when the note is edited", async () => {
    const backend = openVault({ "A.md": "a" });
    const c = await started(backend);
    const ops = { withdrawUndoOffer: vi.fn() };
    c.attachFileOps(ops);
    c.editNote("A.md", "ab");
    expect(ops.withdrawUndoOffer).toHaveBeenCalledWith("A.md");
  });

  it("takes a restored text as the disk version without writing it, and saves a tagged text at once", async () => {
    const backend = openVault({ "A.md": "a", "B.md": "b" });
    const c = await started(backend);
    backend.files.set("A.md", "restored");
    c.onTextReplaced("A.md", "restored");
    expect([c.state.texts.get("A.md"), c.state.writes.pending]).toEqual(["restored", 0]);
    c.editNote("A.md", "restored, then typed");
    await vi.advanceTimersByTimeAsync(400);
    expect(backend.callsOf("write_checked").at(-1)).toMatchObject({ relPath: "A.md", expected: "restored" });

    // The tree read B.md itself: its text then is what the write expects, and it goes out at once.
    backend.files.set("B.md", "b read by the tree");
    await c.saveTextNow("B.md", "---\ntags: [x]\n---\nb", "b read by the tree");
    expect(backend.callsOf("write_checked").at(-1)).toEqual({
      vaultPath: "/vault",
      relPath: "B.md",
      content: "---\ntags: [x]\n---\nb",
      expected: "b read by the tree",
    });
    expect(c.state.index.notes.find((note) => note.path === "B.md")?.tags).toEqual(["x"]);
  });
});

describe("the read function for many-note views", () => {
  it("gives the disk text, the open text once edited after the clock, and rejects after a vault switch", async () => {
    const backend = openVault({ "A.md": "disk a", "B.md": "disk b" });
    const c = await started(backend);
    const clock = c.queue.clock();
    expect(await c.readNoteText("A.md", clock)).toBe("disk a");
    c.editNote("A.md", "typed a");
    expect(await c.readNoteText("A.md", clock)).toBe("typed a");

    const release = backend.hold("read_note");
    const reading = c.readNoteText("B.md", clock);
    const outcome = reading.then(
      (text) => `resolved ${text}`,
      (error: Error) => error.message,
    );
    const switching = c.chooseVault("/vault");
    await vi.advanceTimersByTimeAsync(0);
    release();
    await vi.advanceTimersByTimeAsync(0);
    await switching;
    expect(await outcome).toBe("Vault changed");
  });
});
