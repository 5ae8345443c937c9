// The workspace's stored form (one record per vault in the settings' `workspaces`) and how a
// workspace is rebuilt from it when the vault opens again.

import type { EditorMode, PersistedPane, PersistedTab, WorkspacePersistState } from "../api/types";
import { fileTabType } from "../lib/paths";
import {
  activeTab,
  emptyWorkspace,
  fileTab,
  isEditorMode,
  isEmptyTab,
  RECENT_NOTES_LIMIT,
  TOOL_TAB_IDS,
  visit,
  type Pane,
  type PaneId,
  type Tab,
  type ToolKind,
  type Workspace,
} from "./workspace";
import type { SidebarPrefs } from "./sidebars";

function persistTab(tab: Tab): PersistedTab {
  return {
    tab_type: tab.type,
    ...(tab.pinned ? { pinned: true } : {}),
    ...(tab.preview ? { preview: true } : {}),
    title: tab.title,
    path: tab.path ?? null,
  };
}

// An empty tab is stored by its position among the pane's empty tabs, since empty tabs are
// numbered afresh when they are restored.
function persistActiveId(pane: Pane): string | null {
  const tab = activeTab(pane);
  if (!tab) return pane.activeTabId;
  if (!isEmptyTab(tab)) return tab.id;
  return `new:${pane.tabs.filter(isEmptyTab).indexOf(tab)}`;
}

export function toPersisted(ws: Workspace, sidebars: SidebarPrefs): WorkspacePersistState {
  const panes: PersistedPane[] = ws.panes.map((pane) => ({
    open_tabs: pane.tabs.map(persistTab),
    active_tab_id: persistActiveId(pane),
    mode: pane.mode,
  }));
  const focused = ws.panes.findIndex((pane) => pane.id === ws.focusedPaneId);
  return {
    panes,
    focused_index: Math.max(0, focused),
    split_direction: ws.direction,
    recent_notes: ws.recentNotes.slice(0, RECENT_NOTES_LIMIT),
    open_tabs: panes[0]?.open_tabs ?? [],
    active_tab_id: panes[0]?.active_tab_id ?? null,
    bookmarks: ws.bookmarks,
    left_sidebar_open: sidebars.leftOpen,
    right_sidebar_open: sidebars.rightOpen,
    // The settings keep whole pixels only.
    left_width: Math.round(sidebars.leftWidth),
    right_width: Math.round(sidebars.rightWidth),
  };
}

export interface RestoreInput {
  record: WorkspacePersistState | undefined;
  // Files of the tree that tabs may show (attachments excluded).
  knownFiles: { has(path: string): boolean };
  defaultMode: EditorMode;
  // The index's first note, opened when nothing is stored.
  firstNote: string | undefined;
  // Loads a note's text; false when it cannot be read. Images need no text.
  load(path: string): Promise<boolean>;
  emptyTitle: string;
}

const TOOL_KINDS = new Set<string>(["graph", "today", "bases"]);

async function restorePane(
  stored: PersistedPane,
  id: PaneId,
  input: RestoreInput,
  loaded: Map<string, Promise<boolean>>,
): Promise<Pane> {
  const tabs: Tab[] = [];
  let emptyCount = 0;
  let previewSeen = false;
  for (const entry of stored.open_tabs ?? []) {
    let tab: Tab | null = null;
    if (entry.tab_type === "new") {
      tab = { id: `new:${emptyCount}`, type: "new", title: entry.title || input.emptyTitle, preview: false, pinned: false };
      emptyCount += 1;
    } else if (TOOL_KINDS.has(entry.tab_type)) {
      const kind = entry.tab_type as ToolKind;
      tab = { id: TOOL_TAB_IDS[kind], type: kind, title: entry.title, preview: false, pinned: false };
    } else if (entry.path && input.knownFiles.has(entry.path)) {
      const path = entry.path;
      if (fileTabType(path) !== "image") {
        if (!loaded.has(path)) loaded.set(path, input.load(path));
        if (!(await loaded.get(path))) continue;
      }
      tab = fileTab(path);
    }
    if (!tab || tabs.some((t) => t.id === tab!.id)) continue;
    if (entry.pinned === true && tab.type !== "new") {
      tab.pinned = true;
    } else if (entry.preview === true && tab.type === "note" && !previewSeen) {
      tab.preview = true;
      previewSeen = true;
    }
    tabs.push(tab);
  }
  const storedActive = stored.active_tab_id;
  const activeTabId = tabs.some((t) => t.id === storedActive) ? storedActive : (tabs[0]?.id ?? null);
  return { id, tabs, activeTabId, mode: isEditorMode(stored.mode) ? stored.mode : input.defaultMode };
}

// The panes a stored record restores: its first two, or the one list of tabs kept before there
// were panes; none when nothing is stored.
function storedPaneSources(record: WorkspacePersistState): PersistedPane[] {
  const storedPanes = record.panes ?? [];
  if (storedPanes.length > 0) return storedPanes.slice(0, 2);
  const storedTabs = record.open_tabs ?? [];
  return storedTabs.length > 0 ? [{ open_tabs: storedTabs, active_tab_id: record.active_tab_id ?? null, mode: "" }] : [];
}

// The files whose texts `restoreWorkspace` reads for a stored record, in the order it reads them.
export function storedTextPaths(record: WorkspacePersistState | undefined): string[] {
  if (!record) return [];
  const paths: string[] = [];
  for (const pane of storedPaneSources(record)) {
    for (const entry of pane.open_tabs ?? []) {
      if (entry.tab_type === "new" || TOOL_KINDS.has(entry.tab_type) || !entry.path || fileTabType(entry.path) === "image") continue;
      paths.push(entry.path);
    }
  }
  return paths;
}

// Rebuilds the workspace of a vault. Stored tabs whose files are gone or unreadable are left out
// without a message.
export async function restoreWorkspace(input: RestoreInput): Promise<Workspace> {
  const record = input.record ?? {};
  const known = (path: string) => input.knownFiles.has(path);
  let ws = emptyWorkspace(input.defaultMode);
  ws = {
    ...ws,
    recentNotes: (record.recent_notes ?? []).filter(known).slice(0, RECENT_NOTES_LIMIT),
    bookmarks: (record.bookmarks ?? []).filter(known),
  };
  const sources = storedPaneSources(record);
  const loaded = new Map<string, Promise<boolean>>();
  if (sources.length > 0) {
    const ids: PaneId[] = ["pane-1", "pane-2"];
    const panes: Pane[] = [];
    for (let i = 0; i < sources.length; i += 1) panes.push(await restorePane(sources[i], ids[i], input, loaded));
    const focused = panes[record.focused_index ?? 0] ?? panes[0];
    ws = {
      ...ws,
      panes,
      focusedPaneId: focused.id,
      direction: record.split_direction === "vertical" ? "vertical" : "horizontal",
    };
  } else if (input.firstNote && (await input.load(input.firstNote))) {
    const tab = fileTab(input.firstNote);
    ws = { ...ws, panes: [{ ...ws.panes[0], tabs: [tab], activeTabId: tab.id }] };
  }
  const start = activeTab(ws.panes.find((pane) => pane.id === ws.focusedPaneId));
  if (start?.path) ws = { ...ws, history: visit(ws.history, start.path) };
  return ws;
}
