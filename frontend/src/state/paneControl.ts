// The workspace's panes and tabs: opening notes and tools in them, selecting, moving, pinning and
// closing tabs, splitting and closing panes, the editor mode, the history, the bookmarks, and what
// the editor reports back (cursor, counts, used-up jump and focus requests). Every change of the
// workspace goes through `setWorkspace`, which keeps the recent notes and the remembered editor
// positions in step and schedules the workspace's save.

import { errorText, type AppApi } from "../api/appApi";
import type { EditorMode } from "../api/types";
import type { TranslationKey } from "../i18n";
import { attachmentMessage } from "../i18n/attachments";
import { fileTabType, isAttachmentPath } from "../lib/paths";
import type { AppView, ViewStore } from "./appView";
import { isViewBuilt } from "./availability";
import { EditorPositions, type RememberedPosition } from "./editorPositions";
import type { NoticeTone } from "./notices";
import {
  activeTab,
  addEmptyTab,
  closePane,
  closeTab,
  focusedPane,
  focusPane,
  isFileTab,
  keepPreview,
  moveTab,
  nextMode,
  openFile,
  openPaths,
  openTool,
  popClosedTab,
  selectTab,
  setMode,
  split,
  toggleBookmark,
  togglePin,
  withActiveRecent,
  type PaneId,
  type SplitDirection,
  type Tab,
  type ToolKind,
  type Workspace,
} from "./workspace";
import type { WorkspaceSaver } from "./workspaceSaver";

export interface OpenNoteOptions {
  inSplit?: boolean;
  line?: number;
  created?: boolean;
  preview?: boolean;
  historyIndex?: number;
  focus?: boolean;
}

export interface PaneControlDeps {
  store: ViewStore;
  api: AppApi;
  saver: WorkspaceSaver;
  // The write queue's session: a note read for an older session opens nothing.
  session: () => number;
  loadNote: (path: string) => Promise<string | undefined>;
  t: (key: TranslationKey) => string;
  notice: (message: string, tone: NoticeTone) => void;
}

const TOOL_TITLES: Record<ToolKind, TranslationKey> = { graph: "graphTitle", today: "calendarToday", bases: "basesOpenBtn" };

export class PaneControl {
  private openSerial = 0;
  private jumpSerial = 0;
  private readonly positions = new EditorPositions();

  constructor(private readonly deps: PaneControlDeps) {}

  private get view(): AppView {
    return this.deps.store.value;
  }

  private get workspace(): Workspace {
    return this.view.workspace;
  }

  private set(change: Partial<AppView>): void {
    this.deps.store.set(change);
  }

  // A new vault session: no position of the previous one applies.
  reset(): void {
    this.positions.clear();
  }

  setWorkspace(next: Workspace): void {
    const workspace = withActiveRecent(next);
    if (workspace === this.workspace) return;
    this.set({ workspace });
    this.positions.follow(workspace);
    this.deps.saver.schedule();
  }

  rememberPosition(paneId: PaneId, tabId: string, position: RememberedPosition): void {
    this.positions.remember(this.workspace, paneId, tabId, position);
  }

  positionFor(paneId: PaneId, tabId: string): RememberedPosition | null {
    return this.positions.get(paneId, tabId);
  }

  // Opens a note (or a canvas, an image) in a tab, once its text is read; an attachment opens in
  // the system's application instead. Resolves with whether a tab shows it.
  async openNote(path: string, options: OpenNoteOptions = {}): Promise<boolean> {
    const vault = this.view.vault?.path;
    if (!vault) return false;
    if (isAttachmentPath(path)) {
      try {
        await this.deps.api.openAttachment(vault, path);
      } catch (error) {
        this.deps.notice(attachmentMessage(this.view.language, errorText(error)), "error");
      }
      return false;
    }
    const serial = ++this.openSerial;
    const session = this.deps.session();
    const cached = this.view.texts.has(path) && openPaths(this.workspace).has(path);
    if (!options.created && fileTabType(path) !== "image" && !cached) {
      const text = await this.deps.loadNote(path);
      if (text === undefined || serial !== this.openSerial || session !== this.deps.session()) return false;
    }
    this.setWorkspace(openFile(this.workspace, path, options));
    if (options.line !== undefined) {
      this.jumpSerial += 1;
      this.set({ jump: { path, line: options.line, serial: this.jumpSerial } });
    } else if (options.focus) {
      this.jumpSerial += 1;
      this.set({ editorFocus: { path, serial: this.jumpSerial } });
    }
    if (this.view.drawer !== null) this.set({ drawer: null });
    return true;
  }

  // A tool this build does not have yet opens nothing (its entries are shown disabled).
  openTool(kind: ToolKind): void {
    if (!isViewBuilt(kind)) return;
    this.setWorkspace(openTool(this.workspace, kind, this.deps.t(TOOL_TITLES[kind])));
  }

  selectTab(paneId: PaneId, tabId: string): void {
    this.setWorkspace(selectTab(this.workspace, paneId, tabId));
  }

  focusPane(paneId: PaneId): void {
    this.setWorkspace(focusPane(this.workspace, paneId));
  }

  addTab(paneId: PaneId = this.workspace.focusedPaneId): void {
    this.setWorkspace(addEmptyTab(this.workspace, paneId, this.deps.t("emptyTab")));
  }

  closeTab(paneId: PaneId, tabId: string): void {
    this.setWorkspace(closeTab(this.workspace, paneId, tabId));
  }

  closeActiveTab(): void {
    const pane = focusedPane(this.workspace);
    if (pane.activeTabId) this.closeTab(pane.id, pane.activeTabId);
  }

  async reopenTab(): Promise<void> {
    const [rest, tab] = popClosedTab(this.workspace);
    if (!tab) return;
    if (tab.path && isFileTab(tab)) {
      const opened = await this.openNote(tab.path);
      if (opened) this.setWorkspace({ ...this.workspace, closedTabs: this.withoutLast(tab) });
      return;
    }
    this.setWorkspace(rest);
    this.openTool(tab.type as ToolKind);
  }

  private withoutLast(tab: Tab): Tab[] {
    const stack = this.workspace.closedTabs;
    const at = stack.lastIndexOf(tab);
    return at < 0 ? stack : [...stack.slice(0, at), ...stack.slice(at + 1)];
  }

  keepPreview(path: string): void {
    this.setWorkspace(keepPreview(this.workspace, path));
  }

  moveTab(paneId: PaneId, tabId: string, ontoTabId: string): void {
    this.setWorkspace(moveTab(this.workspace, paneId, tabId, ontoTabId));
  }

  togglePin(paneId: PaneId, tabId: string): void {
    this.setWorkspace(togglePin(this.workspace, paneId, tabId));
  }

  split(direction: SplitDirection): void {
    this.setWorkspace(split(this.workspace, direction, this.deps.t("emptyTab")));
  }

  closePane(paneId: PaneId): void {
    this.setWorkspace(closePane(this.workspace, paneId));
  }

  setMode(paneId: PaneId, mode: EditorMode): void {
    this.setWorkspace(setMode(this.workspace, paneId, mode));
  }

  cycleMode(paneId: PaneId = this.workspace.focusedPaneId): void {
    const pane = this.workspace.panes.find((p) => p.id === paneId);
    if (pane) this.setMode(paneId, nextMode(pane.mode));
  }

  toggleBookmark(path: string): void {
    this.setWorkspace(toggleBookmark(this.workspace, path));
  }

  // Moves the focused pane's selection to the next or previous tab, wrapping.
  cycleTab(step: 1 | -1): void {
    const pane = focusedPane(this.workspace);
    if (pane.tabs.length < 2) return;
    const at = pane.tabs.findIndex((tab) => tab.id === pane.activeTabId);
    const next = pane.tabs[(at + step + pane.tabs.length) % pane.tabs.length];
    this.selectTab(pane.id, next.id);
  }

  async goBack(): Promise<void> {
    const { entries, index } = this.workspace.history;
    if (index > 0) await this.openNote(entries[index - 1], { historyIndex: index - 1 });
  }

  async goForward(): Promise<void> {
    const { entries, index } = this.workspace.history;
    if (index >= 0 && index < entries.length - 1) await this.openNote(entries[index + 1], { historyIndex: index + 1 });
  }

  setCursor(line: number, col: number): void {
    if (this.view.cursor.line !== line || this.view.cursor.col !== col) this.set({ cursor: { line, col } });
  }

  // The editor's report for the status bar: the cursor at once, the counts a little later.
  setNoteStatus(path: string, status: { line: number; col: number; words: number; chars: number }): void {
    const counts = this.view.noteCounts;
    const change: Partial<AppView> = {};
    if (this.view.cursor.line !== status.line || this.view.cursor.col !== status.col) change.cursor = { line: status.line, col: status.col };
    if (counts?.path !== path || counts.words !== status.words || counts.chars !== status.chars) {
      change.noteCounts = { path, words: status.words, chars: status.chars };
    }
    if (change.cursor || change.noteCounts) this.set(change);
  }

  // A jump or focus request is used once by the editor it was meant for.
  consumeJump(serial: number): void {
    if (this.view.jump?.serial === serial) this.set({ jump: null });
  }

  consumeEditorFocus(serial: number): void {
    if (this.view.editorFocus?.serial === serial) this.set({ editorFocus: null });
  }

  activeNotePath(): string | undefined {
    const tab = activeTab(focusedPane(this.workspace));
    return tab?.type === "note" ? tab.path : undefined;
  }
}
