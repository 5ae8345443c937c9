import { describe, expect, it } from "vitest";
import {
  addEmptyTab,
  closeTab,
  emptyWorkspace,
  fileTab,
  moveTab,
  openFile,
  placeTab,
  popClosedTab,
  retainPaths,
  split,
  togglePin,
  visit,
  withActiveRecent,
  type Pane,
  type Workspace,
} from "./workspace";

const pane = (tabs: Pane["tabs"], activeTabId: string | null): Pane => ({ id: "pane-1", tabs, activeTabId, mode: "live" });
const empty0 = { id: "new:0", type: "new" as const, title: "New tab", preview: false, pinned: false };
const ids = (p: Pane) => p.tabs.map((t) => (t.preview ? `${t.id}*` : t.id));

function open(ws: Workspace, ...paths: Array<string | [string, boolean]>): Workspace {
  let next = ws;
  for (const entry of paths) {
    const [path, preview] = typeof entry === "string" ? [entry, false] : entry;
    next = openFile(next, path, { preview });
  }
  return next;
}

describe("placing a tab", () => {
  it.each([
    {
      name: "a second preview replaces the first preview in place",
      start: pane([fileTab("a.md"), fileTab("b.md", true)], "note:b.md"),
      tab: fileTab("c.md", true),
      tabs: ["note:a.md", "note:c.md*"],
    },
    {
      name: "a preview over an active empty tab replaces the empty tab, not the preview",
      start: pane([fileTab("b.md", true), empty0], "new:0"),
      tab: fileTab("c.md", true),
      tabs: ["note:b.md*", "note:c.md*"],
    },
    {
      name: "a permanent open of a previewed note makes that tab permanent",
      start: pane([fileTab("a.md", true)], "note:a.md"),
      tab: fileTab("a.md"),
      tabs: ["note:a.md"],
    },
    {
      name: "a new tab is appended",
      start: pane([fileTab("a.md")], "note:a.md"),
      tab: fileTab("b.md"),
      tabs: ["note:a.md", "note:b.md"],
    },
    {
      name: "an active empty tab gives way to a tab the pane already has",
      start: pane([fileTab("a.md"), empty0], "new:0"),
      tab: fileTab("a.md"),
      tabs: ["note:a.md"],
    },
    {
      name: "a canvas is never a preview and goes through the general rule",
      start: pane([fileTab("b.md", true)], "note:b.md"),
      tab: fileTab("x.canvas", true),
      tabs: ["note:b.md*", "canvas:x.canvas"],
    },
  ])("$name", ({ start, tab, tabs }) => {
    const placed = placeTab(start, tab);
    expect(ids(placed)).toEqual(tabs);
    expect(placed.activeTabId).toBe(tab.id);
  });

  it("opens as preview only when asked and when the active tab is not empty", () => {
    let ws = addEmptyTab(emptyWorkspace("live"), "pane-1", "New tab");
    ws = open(ws, ["a.md", true]);
    expect(ids(ws.panes[0])).toEqual(["note:a.md"]);
    ws = open(ws, ["b.md", true], ["c.md", true]);
    expect(ids(ws.panes[0])).toEqual(["note:a.md", "note:c.md*"]);
  });
});

describe("navigation history", () => {
  it("drops forward entries on a new visit and keeps the last 50", () => {
    let history = { entries: ["a", "b", "c"], index: 0 };
    history = visit(history, "d");
    expect(history).toEqual({ entries: ["a", "d"], index: 1 });
    expect(visit(history, "d")).toBe(history);

    let long = { entries: [] as string[], index: -1 };
    for (let n = 0; n < 51; n += 1) long = visit(long, `n${n}`);
    expect(long.entries).toHaveLength(50);
    expect(long.entries[0]).toBe("n1");
    expect(long.index).toBe(49);
  });

  it("moves to an entry named by its index without changing the list", () => {
    const history = { entries: ["a", "b", "c"], index: 2 };
    expect(visit(history, "a", 0)).toEqual({ entries: ["a", "b", "c"], index: 0 });
  });
});

describe("closing and reopening tabs", () => {
  it("activates the next tab, else the previous, and it enters the history", () => {
    let ws = open(emptyWorkspace("live"), "a.md", "b.md", "c.md");
    ws = { ...ws, panes: [{ ...ws.panes[0], activeTabId: "note:b.md" }] };
    ws = closeTab(ws, "pane-1", "note:b.md");
    expect(ws.panes[0].activeTabId).toBe("note:c.md");
    ws = closeTab(ws, "pane-1", "note:c.md");
    expect(ws.panes[0].activeTabId).toBe("note:a.md");
    expect(ws.history.entries[ws.history.index]).toBe("a.md");
  });

  it("keeps the last 20 closed tabs, never empty ones, and reopens the newest first", () => {
    let ws = emptyWorkspace("live");
    for (let n = 0; n < 21; n += 1) ws = open(ws, `n${n}.md`);
    ws = addEmptyTab(ws, "pane-1", "New tab");
    ws = closeTab(ws, "pane-1", "new:0");
    for (let n = 0; n < 21; n += 1) ws = closeTab(ws, "pane-1", `note:n${n}.md`);
    expect(ws.closedTabs).toHaveLength(20);
    expect(ws.closedTabs[0].path).toBe("n1.md");
    const [rest, last] = popClosedTab(ws);
    expect(last?.path).toBe("n20.md");
    expect(rest.closedTabs).toHaveLength(19);
  });
});

describe("arranging tabs", () => {
  const base = () => {
    const ws = open(emptyWorkspace("live"), "a.md", "b.md", "c.md", "d.md");
    return togglePin(ws, "pane-1", "note:c.md");
  };

  it("pins to just after the last pinned tab and clears the preview flag", () => {
    const ws = togglePin(base(), "pane-1", "note:d.md");
    expect(ws.panes[0].tabs.map((t) => [t.id, t.pinned])).toEqual([
      ["note:c.md", true],
      ["note:d.md", true],
      ["note:a.md", false],
      ["note:b.md", false],
    ]);
    const unpinned = togglePin(ws, "pane-1", "note:c.md");
    expect(unpinned.panes[0].tabs.map((t) => t.id)).toEqual(["note:d.md", "note:c.md", "note:a.md", "note:b.md"]);
  });

  it("moves a tab onto another of the same pinned state only", () => {
    const ws = base();
    expect(moveTab(ws, "pane-1", "note:d.md", "note:a.md").panes[0].tabs.map((t) => t.id)).toEqual([
      "note:c.md",
      "note:d.md",
      "note:a.md",
      "note:b.md",
    ]);
    expect(moveTab(ws, "pane-1", "note:a.md", "note:b.md").panes[0].tabs.map((t) => t.id)).toEqual([
      "note:c.md",
      "note:b.md",
      "note:a.md",
      "note:d.md",
    ]);
    expect(moveTab(ws, "pane-1", "note:a.md", "note:c.md").panes[0].tabs).toEqual(ws.panes[0].tabs);
  });
});

describe("panes", () => {
  it("splits with a copy of the active tab, then only changes the direction", () => {
    let ws = open(emptyWorkspace("reading"), "a.md");
    ws = split(ws, "vertical", "New tab");
    expect(ws.panes.map((p) => [p.id, p.activeTabId, p.mode])).toEqual([
      ["pane-1", "note:a.md", "reading"],
      ["pane-2", "note:a.md", "reading"],
    ]);
    expect([ws.focusedPaneId, ws.direction]).toEqual(["pane-2", "vertical"]);
    expect(split(ws, "horizontal", "New tab").panes).toHaveLength(2);
  });

  it("opens in the other pane, making it when missing", () => {
    const ws = openFile(open(emptyWorkspace("live"), "a.md"), "b.md", { inSplit: true });
    expect(ws.panes.map((p) => p.tabs.map((t) => t.id))).toEqual([["note:a.md"], ["note:b.md"]]);
    expect(ws.focusedPaneId).toBe("pane-2");
  });
});

describe("paths that left the vault", () => {
  it("leave tabs, history, closed tabs, recent notes and bookmarks; the pane takes its last tab", () => {
    let ws = open(emptyWorkspace("live"), "a.md", "b.md", "c.md");
    ws = closeTab(ws, "pane-1", "note:c.md");
    ws = withActiveRecent(open(ws, "b.md"));
    ws = { ...ws, bookmarks: ["b.md", "a.md"], recentNotes: ["b.md", "a.md"] };
    const kept = retainPaths(ws, (path) => path !== "b.md" && path !== "c.md");
    expect(kept.panes[0].tabs.map((t) => t.id)).toEqual(["note:a.md"]);
    expect(kept.panes[0].activeTabId).toBe("note:a.md");
    expect(kept.history).toEqual({ entries: ["a.md"], index: 0 });
    expect([kept.closedTabs, kept.bookmarks, kept.recentNotes]).toEqual([[], ["a.md"], ["a.md"]]);
  });
});
