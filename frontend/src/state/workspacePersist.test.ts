import { describe, expect, it, vi } from "vitest";
import type { PersistedTab, WorkspacePersistState } from "../api/types";
import { DEFAULT_SIDEBAR_PREFS } from "./sidebars";
import { addEmptyTab, emptyWorkspace, openFile, split, togglePin, type Workspace } from "./workspace";
import { restoreWorkspace, toPersisted, type RestoreInput } from "./workspacePersist";

const tab = (tab_type: string, path: string | null, extra: Partial<PersistedTab> = {}): PersistedTab => ({
  tab_type,
  title: path ?? tab_type,
  path,
  ...extra,
});

function input(record: WorkspacePersistState | undefined, overrides: Partial<RestoreInput> = {}) {
  const load = vi.fn(async (path: string) => path !== "unreadable.md");
  return {
    load,
    input: {
      record,
      knownFiles: new Set(["a.md", "b.md", "c.md", "unreadable.md", "pic.png", "board.canvas"]),
      defaultMode: "source" as const,
      firstNote: "a.md",
      load,
      emptyTitle: "New tab",
      ...overrides,
    },
  };
}

const shape = (ws: Workspace) =>
  ws.panes.map((pane) => ({
    id: pane.id,
    tabs: pane.tabs.map((t) => `${t.id}${t.preview ? "*" : ""}${t.pinned ? "^" : ""}`),
    active: pane.activeTabId,
    mode: pane.mode,
  }));

describe("the stored form", () => {
  it("writes empty tabs' active id by position and rounds the widths", () => {
    let ws = openFile(emptyWorkspace("live"), "a.md");
    ws = addEmptyTab(ws, "pane-1", "New tab");
    ws = addEmptyTab(ws, "pane-1", "New tab");
    ws = { ...ws, panes: [{ ...ws.panes[0], tabs: ws.panes[0].tabs.filter((t) => t.id !== "new:0") }] };
    const record = toPersisted(ws, { ...DEFAULT_SIDEBAR_PREFS, leftWidth: 300.6 });
    expect(record.panes?.[0].active_tab_id).toBe("new:0");
    expect(record.panes?.[0].open_tabs).toEqual([
      { tab_type: "note", title: "a", path: "a.md" },
      { tab_type: "new", title: "New tab", path: null },
    ]);
    expect(record.open_tabs).toEqual(record.panes?.[0].open_tabs);
    expect([record.left_width, record.right_width, record.focused_index]).toEqual([301, 275, 0]);
  });

  it("survives a round trip: panes, focus, direction, pins, previews, recent notes and bookmarks", async () => {
    let ws = openFile(emptyWorkspace("live"), "a.md");
    ws = openFile(ws, "b.md", { preview: true });
    ws = togglePin(openFile(ws, "c.md"), "pane-1", "note:c.md");
    ws = split(ws, "vertical", "New tab");
    ws = { ...ws, recentNotes: ["c.md", "a.md"], bookmarks: ["b.md"] };
    const record = JSON.parse(JSON.stringify(toPersisted(ws, DEFAULT_SIDEBAR_PREFS)));
    const restored = await restoreWorkspace(input(record).input);
    expect(shape(restored)).toEqual(shape(ws));
    expect([restored.focusedPaneId, restored.direction]).toEqual(["pane-2", "vertical"]);
    expect([restored.recentNotes, restored.bookmarks]).toEqual([["c.md", "a.md"], ["b.md"]]);
    expect(restored.history).toEqual({ entries: ["c.md"], index: 0 });
  });
});

describe("restoring", () => {
  it("drops missing, unreadable and duplicate tabs silently and reads each path once", async () => {
    const { input: restore, load } = input({
      panes: [
        {
          open_tabs: [
            tab("note", "gone.md"),
            tab("note", "unreadable.md"),
            tab("note", "a.md"),
            tab("note", "a.md"),
            tab("image", "pic.png"),
            tab("graph", null, { title: "Graph" }),
          ],
          active_tab_id: "note:gone.md",
          mode: "live",
        },
        { open_tabs: [tab("note", "a.md")], active_tab_id: null, mode: "reading" },
      ],
    });
    const ws = await restoreWorkspace(restore);
    expect(shape(ws)).toEqual([
      { id: "pane-1", tabs: ["note:a.md", "image:pic.png", "graph:global"], active: "note:a.md", mode: "live" },
      { id: "pane-2", tabs: ["note:a.md"], active: "note:a.md", mode: "reading" },
    ]);
    expect(load.mock.calls.map((c) => c[0])).toEqual(["unreadable.md", "a.md"]);
  });

  it.each([
    ["a stored mode 'preview' becomes the default mode", { mode: "preview" }, { mode: "source" }],
    ["a split 'diagonal' becomes horizontal", { split_direction: "diagonal" }, { direction: "horizontal" }],
  ])("%s", async (_name, change, expected) => {
    const { mode, ...rest } = change as { mode?: string; split_direction?: string };
    const ws = await restoreWorkspace(
      input({ ...rest, panes: [{ open_tabs: [tab("note", "a.md")], active_tab_id: null, mode: mode ?? "live" }] }).input,
    );
    if ("mode" in expected) expect(ws.panes[0].mode).toBe(expected.mode);
    if ("direction" in expected) expect(ws.direction).toBe(expected.direction);
  });

  it("renumbers empty tabs from 0 and keeps one preview per pane, never on a pinned tab", async () => {
    const ws = await restoreWorkspace(
      input({
        panes: [
          {
            open_tabs: [
              tab("new", null, { title: "New tab" }),
              tab("note", "a.md", { preview: true, pinned: true }),
              tab("note", "b.md", { preview: true }),
              tab("note", "c.md", { preview: true }),
              tab("new", null, { title: "New tab" }),
            ],
            active_tab_id: "new:0",
            mode: "live",
          },
        ],
      }).input,
    );
    expect(shape(ws)[0]).toMatchObject({ tabs: ["new:0", "note:a.md^", "note:b.md*", "note:c.md", "new:1"], active: "new:0" });
  });

  it("falls back to open_tabs, and without any record opens the first note", async () => {
    const fromTabs = await restoreWorkspace(input({ open_tabs: [tab("note", "b.md")], active_tab_id: "note:b.md" }).input);
    expect(shape(fromTabs)).toEqual([{ id: "pane-1", tabs: ["note:b.md"], active: "note:b.md", mode: "source" }]);

    const fresh = await restoreWorkspace(input(undefined).input);
    expect(shape(fresh)).toEqual([{ id: "pane-1", tabs: ["note:a.md"], active: "note:a.md", mode: "source" }]);
    const unreadable = await restoreWorkspace(input(undefined, { firstNote: "unreadable.md" }).input);
    expect(unreadable.panes[0].tabs).toEqual([]);
  });

  it("keeps only known files among the recent notes and bookmarks", async () => {
    const ws = await restoreWorkspace(input({ recent_notes: ["gone.md", "b.md"], bookmarks: ["b.md", "gone.md"] }).input);
    expect([ws.recentNotes, ws.bookmarks]).toEqual([["b.md"], ["b.md"]]);
  });
});
