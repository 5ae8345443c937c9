// The tab and pane model of the workspace, as pure functions over an immutable value: placing and
// closing tabs, the two panes, the navigation history, the closed-tab stack, recent notes and
// bookmarks. The views and the workspace store call these; nothing here touches the back-end.

import type { EditorMode } from "../api/types";
import { fileTabType, tabTitle } from "../lib/paths";

export type TabType = "note" | "canvas" | "image" | "new" | "graph" | "today" | "bases";
export type ToolKind = "graph" | "today" | "bases";
export type PaneId = "pane-1" | "pane-2";
export type SplitDirection = "horizontal" | "vertical";

export interface Tab {
  id: string;
  type: TabType;
  title: string;
  path?: string;
  preview: boolean;
  pinned: boolean;
}

export interface Pane {
  id: PaneId;
  tabs: Tab[];
  activeTabId: string | null;
  mode: EditorMode;
}

export interface History {
  entries: string[];
  index: number;
}

export interface Workspace {
  panes: Pane[];
  focusedPaneId: PaneId;
  direction: SplitDirection;
  history: History;
  closedTabs: Tab[];
  recentNotes: string[];
  bookmarks: string[];
}

export const HISTORY_LIMIT = 50;
export const CLOSED_TAB_LIMIT = 20;
export const RECENT_NOTES_LIMIT = 50;
export const EDITOR_MODES: readonly EditorMode[] = ["live", "reading", "source"];

export const TOOL_TAB_IDS: Record<ToolKind, string> = { graph: "graph:global", today: "today", bases: "bases:all" };

export function isEditorMode(value: unknown): value is EditorMode {
  return typeof value === "string" && (EDITOR_MODES as readonly string[]).includes(value);
}

export function emptyWorkspace(mode: EditorMode): Workspace {
  return {
    panes: [{ id: "pane-1", tabs: [], activeTabId: null, mode }],
    focusedPaneId: "pane-1",
    direction: "horizontal",
    history: { entries: [], index: -1 },
    closedTabs: [],
    recentNotes: [],
    bookmarks: [],
  };
}

export function fileTab(path: string, preview = false): Tab {
  const type = fileTabType(path);
  return { id: `${type}:${path}`, type, title: tabTitle(path), path, preview: preview && type === "note", pinned: false };
}

export function toolTab(kind: ToolKind, title: string): Tab {
  return { id: TOOL_TAB_IDS[kind], type: kind, title, preview: false, pinned: false };
}

export function isEmptyTab(tab: Tab | undefined | null): boolean {
  return tab?.type === "new";
}

export function isFileTab(tab: Tab): boolean {
  return tab.type === "note" || tab.type === "canvas" || tab.type === "image";
}

// An empty tab takes the smallest non-negative number no other empty tab of its pane uses.
export function emptyTab(pane: Pane, title: string): Tab {
  const used = new Set(pane.tabs.filter(isEmptyTab).map((tab) => tab.id));
  let n = 0;
  while (used.has(`new:${n}`)) n += 1;
  return { id: `new:${n}`, type: "new", title, preview: false, pinned: false };
}

export function activeTab(pane: Pane | undefined): Tab | undefined {
  return pane?.tabs.find((tab) => tab.id === pane.activeTabId);
}

export function focusedPane(ws: Workspace): Pane {
  return ws.panes.find((pane) => pane.id === ws.focusedPaneId) ?? ws.panes[0];
}

export function otherPaneId(id: PaneId): PaneId {
  return id === "pane-1" ? "pane-2" : "pane-1";
}

function updatePane(ws: Workspace, id: PaneId, change: (pane: Pane) => Pane): Workspace {
  return { ...ws, panes: ws.panes.map((pane) => (pane.id === id ? change(pane) : pane)) };
}

// Places a tab in a pane and makes it active.
export function placeTab(pane: Pane, tab: Tab): Pane {
  const tabs = pane.tabs;
  const existing = tabs.find((t) => t.id === tab.id);
  const active = activeTab(pane);
  if (tab.type === "note") {
    // A permanent open of a note that is shown as a preview keeps it, now permanent.
    if (existing && existing.preview && !tab.preview) {
      return { ...pane, tabs: tabs.map((t) => (t.id === tab.id ? { ...tab, pinned: t.pinned } : t)), activeTabId: tab.id };
    }
    // A preview replaces the pane's preview tab in place, unless the active tab is an empty tab.
    const previewTab = tabs.find((t) => t.preview);
    if (tab.preview && !existing && previewTab && !isEmptyTab(active)) {
      return { ...pane, tabs: tabs.map((t) => (t.id === previewTab.id ? tab : t)), activeTabId: tab.id };
    }
  }
  if (active && isEmptyTab(active)) {
    const next = existing ? tabs.filter((t) => t.id !== active.id) : tabs.map((t) => (t.id === active.id ? tab : t));
    return { ...pane, tabs: next, activeTabId: tab.id };
  }
  return { ...pane, tabs: existing ? tabs : [...tabs, tab], activeTabId: tab.id };
}

// The history after visiting a path: entries after the current one are dropped, at most 50 kept.
export function visit(history: History, path: string, historyIndex?: number): History {
  if (historyIndex !== undefined && history.entries[historyIndex] === path) {
    return { entries: history.entries, index: historyIndex };
  }
  if (history.entries[history.index] === path) return history;
  const entries = [...history.entries.slice(0, history.index + 1), path].slice(-HISTORY_LIMIT);
  return { entries, index: entries.length - 1 };
}

export interface OpenOptions {
  inSplit?: boolean;
  preview?: boolean;
  historyIndex?: number;
}

// Opens a file in the focused pane (or, with `inSplit`, in the other pane, made when missing).
export function openFile(ws: Workspace, path: string, options: OpenOptions = {}): Workspace {
  let next = ws;
  let targetId = ws.focusedPaneId;
  if (options.inSplit) {
    targetId = otherPaneId(ws.focusedPaneId);
    if (!ws.panes.some((pane) => pane.id === targetId)) {
      const mode = focusedPane(ws).mode;
      next = { ...ws, panes: [...ws.panes, { id: targetId, tabs: [], activeTabId: null, mode }] };
    }
  }
  const target = next.panes.find((pane) => pane.id === targetId)!;
  const preview = options.preview === true && fileTabType(path) === "note" && !isEmptyTab(activeTab(target));
  next = updatePane(next, targetId, (pane) => placeTab(pane, fileTab(path, preview)));
  return { ...next, focusedPaneId: targetId, history: visit(next.history, path, options.historyIndex) };
}

export function openTool(ws: Workspace, kind: ToolKind, title: string): Workspace {
  return { ...updatePane(ws, ws.focusedPaneId, (pane) => placeTab(pane, toolTab(kind, title))) };
}

export function selectTab(ws: Workspace, paneId: PaneId, tabId: string): Workspace {
  const pane = ws.panes.find((p) => p.id === paneId);
  const tab = pane?.tabs.find((t) => t.id === tabId);
  if (!pane || !tab) return ws;
  const next = updatePane({ ...ws, focusedPaneId: paneId }, paneId, (p) => ({ ...p, activeTabId: tabId }));
  return tab.path ? { ...next, history: visit(next.history, tab.path) } : next;
}

export function addEmptyTab(ws: Workspace, paneId: PaneId, title: string): Workspace {
  return updatePane({ ...ws, focusedPaneId: paneId }, paneId, (pane) => {
    const tab = emptyTab(pane, title);
    return { ...pane, tabs: [...pane.tabs, tab], activeTabId: tab.id };
  });
}

function pushClosed(stack: Tab[], tab: Tab): Tab[] {
  if (isEmptyTab(tab)) return stack;
  return [...stack, tab].slice(-CLOSED_TAB_LIMIT);
}

// Closes a tab; when it was active, the next tab (else the previous one) takes its place.
export function closeTab(ws: Workspace, paneId: PaneId, tabId: string): Workspace {
  const pane = ws.panes.find((p) => p.id === paneId);
  const position = pane ? pane.tabs.findIndex((t) => t.id === tabId) : -1;
  if (!pane || position < 0) return ws;
  const closed = pane.tabs[position];
  const tabs = pane.tabs.filter((t) => t.id !== tabId);
  let activeTabId = pane.activeTabId;
  let history = ws.history;
  if (pane.activeTabId === tabId) {
    const successor = tabs[position] ?? tabs[position - 1];
    activeTabId = successor?.id ?? null;
    if (successor?.path) history = visit(history, successor.path);
  }
  const next = updatePane(ws, paneId, (p) => ({ ...p, tabs, activeTabId }));
  return { ...next, history, closedTabs: pushClosed(ws.closedTabs, closed) };
}

// The last closed tab leaves the stack; the caller reopens it (and puts it back when that fails).
export function popClosedTab(ws: Workspace): [Workspace, Tab | undefined] {
  const tab = ws.closedTabs[ws.closedTabs.length - 1];
  return [{ ...ws, closedTabs: ws.closedTabs.slice(0, -1) }, tab];
}

// Moves a tab onto the position of another tab of the same pinned state.
export function moveTab(ws: Workspace, paneId: PaneId, tabId: string, ontoTabId: string): Workspace {
  return updatePane(ws, paneId, (pane) => {
    const moving = pane.tabs.find((t) => t.id === tabId);
    const onto = pane.tabs.find((t) => t.id === ontoTabId);
    if (!moving || !onto || moving === onto || moving.pinned !== onto.pinned) return pane;
    const rest = pane.tabs.filter((t) => t.id !== tabId);
    const at = rest.findIndex((t) => t.id === ontoTabId);
    const from = pane.tabs.indexOf(moving);
    const to = pane.tabs.indexOf(onto);
    const insertAt = from < to ? at + 1 : at;
    rest.splice(insertAt, 0, { ...moving, preview: false });
    return { ...pane, tabs: rest };
  });
}

// Pins or unpins a tab (never an empty one) and moves it to just after the last pinned tab.
export function togglePin(ws: Workspace, paneId: PaneId, tabId: string): Workspace {
  return updatePane(ws, paneId, (pane) => {
    const tab = pane.tabs.find((t) => t.id === tabId);
    if (!tab || isEmptyTab(tab)) return pane;
    const changed = { ...tab, pinned: !tab.pinned, preview: false };
    const rest = pane.tabs.filter((t) => t.id !== tabId);
    let lastPinned = -1;
    rest.forEach((t, i) => {
      if (t.pinned) lastPinned = i;
    });
    rest.splice(lastPinned + 1, 0, changed);
    return { ...pane, tabs: rest };
  });
}

// Clears the preview flag of every tab showing the path.
export function keepPreview(ws: Workspace, path: string): Workspace {
  if (!ws.panes.some((pane) => pane.tabs.some((t) => t.path === path && t.preview))) return ws;
  return {
    ...ws,
    panes: ws.panes.map((pane) => ({
      ...pane,
      tabs: pane.tabs.map((t) => (t.path === path && t.preview ? { ...t, preview: false } : t)),
    })),
  };
}

// With one pane, a second pane opens with a copy of the active tab and the same mode; with two,
// only the direction changes.
export function split(ws: Workspace, direction: SplitDirection, emptyTitle: string): Workspace {
  if (ws.panes.length >= 2) return { ...ws, direction };
  const source = focusedPane(ws);
  const id = otherPaneId(source.id);
  const copy = activeTab(source);
  const pane: Pane = { id, tabs: [], activeTabId: null, mode: source.mode };
  const tab = copy ? { ...copy, preview: false } : emptyTab(pane, emptyTitle);
  return {
    ...ws,
    direction,
    panes: [...ws.panes, { ...pane, tabs: [tab], activeTabId: tab.id }],
    focusedPaneId: id,
  };
}

export function closePane(ws: Workspace, paneId: PaneId): Workspace {
  if (ws.panes.length < 2) return ws;
  const panes = ws.panes.filter((pane) => pane.id !== paneId);
  return { ...ws, panes, focusedPaneId: panes[0].id };
}

export function setMode(ws: Workspace, paneId: PaneId, mode: EditorMode): Workspace {
  return updatePane(ws, paneId, (pane) => ({ ...pane, mode }));
}

export function nextMode(mode: EditorMode): EditorMode {
  return mode === "live" ? "reading" : mode === "reading" ? "source" : "live";
}

export function focusPane(ws: Workspace, paneId: PaneId): Workspace {
  return ws.focusedPaneId === paneId || !ws.panes.some((p) => p.id === paneId) ? ws : { ...ws, focusedPaneId: paneId };
}

export function toggleBookmark(ws: Workspace, path: string): Workspace {
  const bookmarks = ws.bookmarks.includes(path) ? ws.bookmarks.filter((p) => p !== path) : [...ws.bookmarks, path];
  return { ...ws, bookmarks };
}

// A note becomes the first recent note whenever it is the active tab of the focused pane.
export function withActiveRecent(ws: Workspace): Workspace {
  const tab = activeTab(focusedPane(ws));
  if (!tab || tab.type !== "note" || !tab.path || ws.recentNotes[0] === tab.path) return ws;
  const recentNotes = [tab.path, ...ws.recentNotes.filter((p) => p !== tab.path)].slice(0, RECENT_NOTES_LIMIT);
  return { ...ws, recentNotes };
}

// Drops every path that fails `keep` from the tabs, the history, the closed-tab stack, the recent
// notes and the bookmarks. A pane whose active tab went takes its last remaining tab, or none.
export function retainPaths(ws: Workspace, keep: (path: string) => boolean): Workspace {
  const tabKept = (tab: Tab) => !tab.path || keep(tab.path);
  const panes = ws.panes.map((pane) => {
    const tabs = pane.tabs.filter(tabKept);
    if (tabs.length === pane.tabs.length) return pane;
    const stillActive = tabs.some((t) => t.id === pane.activeTabId);
    return { ...pane, tabs, activeTabId: stillActive ? pane.activeTabId : (tabs[tabs.length - 1]?.id ?? null) };
  });
  return {
    ...ws,
    panes,
    history: retainHistory(ws.history, keep),
    closedTabs: ws.closedTabs.filter(tabKept),
    recentNotes: ws.recentNotes.filter(keep),
    bookmarks: ws.bookmarks.filter(keep),
  };
}

// The history without the entries that fail `keep`; the index stays on the last surviving entry at
// or before the current one.
export function retainHistory(history: History, keep: (path: string) => boolean): History {
  const entries: string[] = [];
  let index = -1;
  history.entries.forEach((path, i) => {
    if (!keep(path)) return;
    entries.push(path);
    if (i <= history.index) index = entries.length - 1;
  });
  if (index < 0 && entries.length > 0) index = 0;
  return { entries, index };
}

// Maps every path through a rename or move.
export function movePaths(ws: Workspace, map: (path: string) => string): Workspace {
  const moveTabRecord = (tab: Tab): Tab => {
    if (!tab.path) return tab;
    const path = map(tab.path);
    return path === tab.path ? tab : { ...fileTab(path, tab.preview), pinned: tab.pinned };
  };
  const panes = ws.panes.map((pane) => {
    const active = activeTab(pane);
    const tabs = pane.tabs.map(moveTabRecord);
    const activeIndex = active ? pane.tabs.indexOf(active) : -1;
    return { ...pane, tabs, activeTabId: activeIndex >= 0 ? tabs[activeIndex].id : pane.activeTabId };
  });
  return {
    ...ws,
    panes,
    history: { ...ws.history, entries: ws.history.entries.map(map) },
    closedTabs: ws.closedTabs.map(moveTabRecord),
    recentNotes: ws.recentNotes.map(map),
    bookmarks: ws.bookmarks.map(map),
  };
}

// Every file path some pane shows.
export function openPaths(ws: Workspace): Set<string> {
  const paths = new Set<string>();
  for (const pane of ws.panes) for (const tab of pane.tabs) if (tab.path) paths.add(tab.path);
  return paths;
}
