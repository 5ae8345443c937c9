// The snapshot of one window that the views read, and the small store that holds it. The
// controller and the modules it composes change the snapshot only through `set`, so that every
// change reaches the views as one new object.

import type { AppSettings, DraftInfo, TreeNode } from "../api/types";
import type { Language } from "../i18n";
import { provisionalIndex, type NoteIndex } from "./noteIndex";
import type { Notice } from "./notices";
import { FRONTEND_DEFAULTS } from "./settings";
import { DEFAULT_SIDEBAR_PREFS, type Side, type SidebarPrefs } from "./sidebars";
import { emptyWorkspace, type Workspace } from "./workspace";
import type { WriteQueueStatus } from "./writeQueue";

export type LeftView = "files" | "search" | "tags" | "bookmarks" | "calendar";
export type RightView = "backlinks" | "outline" | "graph" | "ai";

// The workspace's own dialogs that open over the frame, one at a time.
export type Overlay =
  | "quickSwitcher"
  | "commandPalette"
  | "historyTrash"
  | "templatePicker"
  | "vaultTools"
  | "settings"
  | "help"
  | "quickCapture"
  | "cloudSync";
// The two views of the vault tools dialog.
export type VaultToolsView = "checks" | "backups";

export interface TagRequest {
  tag: string;
  n: number;
}

export interface DraftPrompt {
  vault: string;
  items: DraftInfo[];
  unreadable: number;
  failed: boolean;
  hidden: boolean;
  confirmingDiscard: boolean;
  // The vault folder holds the application's own data, so no draft can be kept in it.
  overlap?: boolean;
}

export interface ChooserState {
  open: boolean;
  settingsFailed: boolean;
  openFailed: string | null;
}

export interface JumpRequest {
  path: string;
  line: number;
  serial: number;
}

export interface AppView {
  phase: "starting" | "error" | "ready";
  startupError: string;
  platform: string;
  version: string | null;
  settings: AppSettings;
  language: Language;
  vault: { path: string; name: string } | null;
  unavailableVault: string | null;
  // The back-end's reason why the unavailable vault did not open, shown as the chooser's detail.
  unavailableReason: string | null;
  chooser: ChooserState;
  tree: TreeNode[];
  index: NoteIndex;
  workspace: Workspace;
  restoring: boolean;
  sidebars: SidebarPrefs;
  sidebarsHidden: boolean;
  lastOpenedSide: Side;
  leftView: LeftView;
  rightView: RightView;
  drawer: Side | null;
  texts: ReadonlyMap<string, string>;
  notice: Notice | null;
  writes: WriteQueueStatus;
  draftPrompt: DraftPrompt | null;
  skippedDialogOpen: boolean;
  fileOperationRunning: boolean;
  closing: boolean;
  jump: JumpRequest | null;
  cursor: { line: number; col: number };
  overlay: Overlay | null;
  vaultToolsView: VaultToolsView;
  // Raised for "Open search" (the rail, Ctrl+Shift+F): the search view focuses its query field.
  searchFocus: number;
  // The tag the tags view should expand (a Ctrl+click on a tag), with a fresh number per request.
  tagRequest: TagRequest | null;
  // An HTML export is being prepared: automatic syncs wait meanwhile.
  exporting: boolean;
  // The focused note's counts as its editor reported them.
  noteCounts: { path: string; words: number; chars: number } | null;
  // A note that should take the keyboard once its editor shows (opened from the quick switcher).
  editorFocus: { path: string; serial: number } | null;
}

export function initialView(writes: WriteQueueStatus): AppView {
  return {
    phase: "starting",
    startupError: "",
    platform: "",
    version: null,
    settings: FRONTEND_DEFAULTS,
    language: "ru",
    vault: null,
    unavailableVault: null,
    unavailableReason: null,
    chooser: { open: false, settingsFailed: false, openFailed: null },
    tree: [],
    index: provisionalIndex([]),
    workspace: emptyWorkspace("live"),
    restoring: false,
    sidebars: DEFAULT_SIDEBAR_PREFS,
    sidebarsHidden: false,
    lastOpenedSide: "left",
    leftView: "files",
    rightView: "backlinks",
    drawer: null,
    texts: new Map(),
    notice: null,
    writes,
    draftPrompt: null,
    skippedDialogOpen: false,
    fileOperationRunning: false,
    closing: false,
    jump: null,
    cursor: { line: 1, col: 1 },
    overlay: null,
    vaultToolsView: "checks",
    searchFocus: 0,
    tagRequest: null,
    exporting: false,
    noteCounts: null,
    editorFocus: null,
  };
}

type Listener = () => void;

// What the views read of the snapshot as a whole: everything but the open texts. Typing changes
// only the texts, and each view that shows one subscribes to that text alone (`NoteTexts.watch`),
// so that a keystroke or a card's move re-renders what shows it and not the whole window.
export type ShownView = Omit<AppView, "texts">;

export class ViewStore {
  private current: AppView;
  // The latest snapshot in which something other than the texts changed. Its own `texts` may be
  // older than the current ones, which is why its type leaves them out.
  private shownView: AppView;
  private readonly listeners = new Set<Listener>();

  constructor(initial: AppView) {
    this.current = initial;
    this.shownView = initial;
  }

  get value(): AppView {
    return this.current;
  }

  get shown(): ShownView {
    return this.shownView;
  }

  // A change that changes nothing (every field the same value) notifies nobody.
  set(change: Partial<AppView>): void {
    let changed = false;
    let shownChanged = false;
    for (const key of Object.keys(change) as Array<keyof AppView>) {
      if (Object.is(change[key], this.current[key])) continue;
      changed = true;
      if (key !== "texts") shownChanged = true;
    }
    if (!changed) return;
    this.current = { ...this.current, ...change };
    if (shownChanged) this.shownView = this.current;
    for (const listener of this.listeners) listener();
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}
