// The interface's controller: it composes the stores of one window (settings, notices, the write
// queue, the draft journal, the vault session, the open texts, the file operations, the panes and
// tabs) and carries out what the views ask for. The views read its snapshot and call its methods;
// it reaches the back-end only through `appApi`.
//
// Every asynchronous step remembers the vault session it started in and drops its result when the
// session has changed by the time it arrives.

import { appApi as defaultApi, draftApi as defaultDraftApi, errorText, isNativeMode, type AppApi, type DraftApi } from "../api/appApi";
import type { AppSettings, EditorMode, NoteMeta } from "../api/types";
import { interfaceLanguage, pick, translate, type TranslationKey } from "../i18n";
import { ActionDialogStore } from "./actionDialog";
import { initialView, ViewStore, type AppView, type ShownView, type LeftView, type Overlay, type RightView, type VaultToolsView } from "./appView";
import { backupsApi } from "../api/backupsApi";
import { syncApi } from "../api/syncApi";
import { AutoBackup } from "./autoBackup";
import { BackupsStore } from "./backups";
import { DraftJournal, randomDraftId } from "./draftJournal";
import type { RememberedPosition } from "./editorPositions";
import { DraftRecovery } from "./draftRecovery";
import { FileOperations, QUIET_AFTER_WRITE_MS, type FileOpsLink } from "./fileOperations";
import { NoteTexts, type OpenTexts } from "./noteTexts";
import { dailyNotesOf, type DailyNotes } from "./dailyNotes";
import { NoticeStore, type NoticeAction, type NoticeTone } from "./notices";
import { Reports } from "./reports";
import { SettingsStore } from "./settings";
import { shellStoresOf, type ShellStores } from "./shellStores";
import { SidebarControl } from "./sidebarControl";
import type { Side } from "./sidebars";
import { SyncCenter } from "./syncCenter";
import { AFTER_WRITE_SYNC_DELAY_MS } from "./syncRunner";
import { startWindow } from "./startup";
import { VaultSession } from "./vaultSession";
import { WindowLifecycle } from "./windowLifecycle";
import { isEditorMode, keepPreview, type PaneId, type SplitDirection, type ToolKind, type Workspace } from "./workspace";
import { PaneControl, type OpenNoteOptions } from "./paneControl";
import { WorkspaceSaver } from "./workspaceSaver";
import { WriteQueue } from "./writeQueue";

export type {
  AppView,
  ChooserState,
  DraftPrompt,
  JumpRequest,
  LeftView,
  Overlay,
  RightView,
  VaultToolsView,
  TagRequest,
} from "./appView";
export type { FileOpsLink } from "./fileOperations";
export { QUIET_AFTER_WRITE_MS };
export { WORKSPACE_SAVE_DELAY_MS } from "./workspaceSaver";

export { UPDATE_CHECK_DELAY_MS } from "./startup";
export const QUIET_AFTER_MOVE_MS = 1000;

export type { RememberedPosition } from "./editorPositions";

export interface ControllerOptions {
  api?: AppApi;
  drafts?: DraftApi;
  now?: () => number;
  reload?: () => void;
}

type Listener = () => void;

const DESKTOP_PLATFORMS = new Set(["linux", "windows", "android"]);

export class Controller {
  private readonly store: ViewStore;
  private readonly api: AppApi;
  private readonly drafts: DraftApi;
  private readonly now: () => number;
  private readonly reload: () => void;

  readonly settings: SettingsStore;
  readonly notices = new NoticeStore();
  readonly queue: WriteQueue;
  readonly journal: DraftJournal;
  private readonly reports: Reports;
  private readonly saver: WorkspaceSaver;
  private readonly sidebars: SidebarControl;
  private readonly texts: NoteTexts;
  readonly openTexts: OpenTexts;
  private readonly files: FileOperations;
  private readonly session: VaultSession;
  private readonly draftRecovery: DraftRecovery;
  // Daily notes and template insertion.
  readonly daily: DailyNotes;
  // Settings and help, the AI panel, quick capture and updates.
  readonly ai: ShellStores["ai"];
  readonly capture: ShellStores["capture"];
  readonly updates: ShellStores["updates"];
  readonly appDialogs: ShellStores["appDialogs"];
  // The open vault's synchronisation: its runner, the sync dialog and the journal review.
  readonly sync: SyncCenter;
  private readonly lifecycle: WindowLifecycle;

  private readonly panes: PaneControl;
  private starting: Promise<void> | null = null;
  private readonly cleanups: Array<() => void> = [];

  // The action dialog the workspace shares: file operations and link navigation ask through it.
  readonly dialogs = new ActionDialogStore();
  readonly backups = new BackupsStore({ api: backupsApi, idle: () => this.whenIdle() });
  private readonly autoBackup = new AutoBackup({
    clock: { now: () => this.now(), setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as number) },
    openVault: () => this.view.vault?.path ?? null,
    busy: () => this.view.restoring || this.view.fileOperationRunning || this.sync.runner.running || this.queue.dirty(),
    create: (vault) => backupsApi.createBackup(vault, true),
    created: () => {
      if (this.view.overlay === "vaultTools" && this.view.vaultToolsView === "backups") void this.backups.load();
    },
    failed: (_vault, error) => this.notice(this.t("backupsAutoFailed") + errorText(error)),
  });

  constructor(options: ControllerOptions = {}) {
    this.api = options.api ?? defaultApi;
    this.drafts = options.drafts ?? defaultDraftApi;
    this.now = options.now ?? (() => Date.now());
    this.reload = options.reload ?? (() => window.location.reload());
    this.reports = new Reports(this.notices, () => this.view.language);
    this.settings = new SettingsStore(
      (settings) => this.api.saveAppSettings(settings),
      (error) => this.reportError(error),
    );
    this.queue = new WriteQueue({
      now: this.now,
      write: (vault, path, body, expected) => this.api.writeChecked(vault, path, body, expected),
      diskVersion: (path) => this.texts.diskVersion(path),
      beforeWrite: () => this.quietFor(QUIET_AFTER_WRITE_MS),
      written: (vault, path, body, copy) => this.written(vault, path, body, copy),
      failed: (error) => this.showSaveError(error),
    });
    this.journal = new DraftJournal({
      now: this.now,
      put: (vault, path, id, content) => this.drafts.put(vault, path, id, content),
      finish: (vault, id, revision) => this.drafts.finish(vault, id, revision, false),
      randomId: randomDraftId,
      failed: (error) => {
        if (this.draftRecovery.journalFailed(error)) return;
        this.notice(
          this.pick(
            "Защита черновика недоступна. Проверьте сохранение заметки.",
            "Draft protection unavailable. Check that the note was saved.",
          ),
          "warning",
        );
      },
    });
    this.store = new ViewStore(initialView(this.queue.status()));
    this.saver = new WorkspaceSaver(this.store, this.settings);
    this.sidebars = new SidebarControl(this.store, this.saver);
    this.panes = new PaneControl({
      store: this.store,
      api: this.api,
      saver: this.saver,
      session: () => this.queue.session(),
      loadNote: (path) => this.loadNote(path),
      t: (key) => this.t(key),
      notice: (message, tone) => this.notice(message, tone),
    });
    this.texts = this.openTexts = new NoteTexts({
      store: this.store,
      api: this.api,
      queue: this.queue,
      now: this.now,
      reportError: this.reportError,
    });
    this.files = new FileOperations({
      store: this.store,
      api: this.api,
      queue: this.queue,
      texts: this.texts,
      flushWorkspace: () => this.flushWorkspace(),
      setWorkspace: (workspace) => this.setWorkspace(workspace),
      openNote: (path, options) => this.openNote(path, options),
      requestRefresh: () => this.requestRefresh(),
      quietFor: (ms) => this.quietFor(ms),
      untitled: () => this.t("untitled"),
      syncing: () => this.sync.runner.running,
      scheduleSync: (ms) => this.scheduleSync(ms),
      busyNotice: () => this.notice(this.t("waitForOperation"), "info"),
      reportError: this.reportError,
    });
    this.draftRecovery = new DraftRecovery({
      store: this.store,
      drafts: this.drafts,
      journal: this.journal,
      session: () => this.queue.session(),
      isDesktop: () => this.isDesktop,
      fileOperation: (run) => this.fileOperation(run),
      requestRefresh: () => this.requestRefresh(),
      openNote: (path) => this.openNote(path),
      recovered: (path) => this.notice(this.pick("Черновик сохранён · ", "Draft recovered · ") + path, "success"),
    });
    this.session = new VaultSession({
      store: this.store,
      api: this.api,
      queue: this.queue,
      settings: this.settings,
      journal: this.journal,
      texts: this.texts,
      saver: this.saver,
      now: this.now,
      defaultMode: () => this.defaultMode(),
      emptyTitle: () => this.t("emptyTab"),
      fileOperation: (run) => this.fileOperation(run),
      setWorkspace: (workspace) => this.setWorkspace(workspace),
      sessionStarted: () => {
        this.notices.clear();
        this.panes.reset();
        this.dialogs.close();
      },
      checkDrafts: (vault, session) => this.draftRecovery.check(vault, session),
      syncing: () => this.sync.runner.running,
      lostOpenFile: () => this.notice(this.t("fileMovedOutside"), "warning"),
      reportError: this.reportError,
    });
    this.daily = dailyNotesOf(this, this.now);
    ({ ai: this.ai, capture: this.capture, updates: this.updates, appDialogs: this.appDialogs } = shellStoresOf(
      this,
      this.api,
      { show: (overlay) => this.set({ overlay, drawer: this.sidebars.narrow ? null : this.view.drawer }), hide: (overlay) => this.closeOverlay(overlay) },
      this.now,
    ));
    // The AI panel, the capture dialog and the daily backup follow the open vault.
    this.store.subscribe(() => {
      this.ai.follow();
      this.capture.follow();
      const vault = this.view.vault?.path ?? null;
      this.autoBackup.update(vault, isNativeMode() && vault !== null && this.view.settings.backup_auto?.[vault] === true);
    });
    const shared = { store: this.store, queue: this.queue, pick: (ru: string, en: string) => this.pick(ru, en) };
    this.sync = new SyncCenter({
      ...shared,
      api: this.api,
      syncApi,
      settings: this.settings,
      now: this.now,
      saveError: (error) => this.showSaveError(error),
      quietFor: (ms) => this.quietFor(ms),
      refreshNow: () => this.session.refreshNow(),
      openDialog: () => this.openOverlay("cloudSync"),
      notice: (message, tone, actions) => this.notice(message, tone, actions),
    });
    this.lifecycle = new WindowLifecycle({
      ...shared,
      api: this.api,
      sync: this.sync,
      flushWorkspace: () => this.flushWorkspace(),
      saveAll: () => this.saveAll(),
      notice: (message, tone) => this.notice(message, tone),
      showSaveError: (error) => this.showSaveError(error),
      visible: () => this.autoBackup.visible(),
    });
    this.appDialogs.setSyncDialogOpener(() => this.openSyncDialog());
    this.settings.subscribe(() => {
      const settings = this.settings.value;
      this.set({ settings, language: interfaceLanguage(settings.language) });
    });
    this.notices.subscribe(() => this.set({ notice: this.notices.value }));
    this.queue.subscribe(() => this.set({ writes: this.queue.status() }));
  }

  // ---- The snapshot the views read ----

  private get view(): AppView {
    return this.store.value;
  }

  get state(): AppView {
    return this.view;
  }

  subscribe = (listener: Listener): (() => void) => this.store.subscribe(listener);
  getSnapshot = (): AppView => this.view;
  getShownSnapshot = (): ShownView => this.store.shown;

  private set(change: Partial<AppView>): void {
    this.store.set(change);
  }

  t(key: TranslationKey, params?: Record<string, string | number>): string {
    return translate(this.view.language, key, params);
  }

  pick(russian: string, english: string): string {
    return pick(this.view.language, russian, english);
  }

  get isDesktop(): boolean {
    return DESKTOP_PLATFORMS.has(this.view.platform);
  }

  // ---- Notices ----

  notice(message: string, tone: NoticeTone = "error", actions: NoticeAction[] = []): void {
    this.reports.notice(message, tone, actions);
  }

  reportError = (error: unknown): void => {
    this.reports.reportError(error);
  };

  private showSaveError(error: unknown): void {
    this.reports.saveError(error, this.t("retry"), () => void this.saveAll());
  }

  // ---- Start-up ----

  start(): Promise<void> {
    this.starting ??= startWindow({
      store: this.store,
      api: this.api,
      settings: this.settings,
      session: this.session,
      lifecycle: this.lifecycle,
      sync: this.sync,
      capture: this.capture,
      updates: this.updates,
      reportError: this.reportError,
      cleanups: this.cleanups,
    });
    return this.starting;
  }

  // Reloads the page (the start-up error screen's button).
  retryStart(): void {
    this.reload();
  }

  dispose(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.autoBackup.stop();
    this.sync.dispose();
    this.session.dispose();
    this.saver.cancel();
  }

  // ---- Settings ----

  updateSettings(partial: Partial<AppSettings>): Promise<void> {
    return this.settings.update(partial);
  }

  switchLanguage(): Promise<void> {
    return this.updateSettings({ language: this.view.language === "en" ? "ru" : "en" });
  }

  toggleTheme(): Promise<void> {
    return this.updateSettings({ theme: this.view.settings.theme === "light" ? "dark" : "light" });
  }

  private defaultMode(): EditorMode {
    const mode = this.view.settings.editor_mode;
    return isEditorMode(mode) ? mode : "live";
  }

  // ---- Opening a vault, the index and refreshing (the vault session) ----

  openChooser(): void {
    this.session.openChooser();
  }

  closeChooser(): void {
    this.session.closeChooser();
  }

  pickVault(): Promise<void> {
    return this.session.pickVault();
  }

  chooseVault(path: string): Promise<void> {
    return this.session.chooseVault(path);
  }

  scanIndex(): Promise<void> {
    return this.session.scanIndex();
  }

  retryIndexing(): void {
    this.session.retryIndexing();
  }

  openSkippedDialog(open: boolean): void {
    this.set({ skippedDialogOpen: open });
  }

  requestRefresh(): void {
    this.session.requestRefresh();
  }

  quietFor(ms: number): void {
    this.session.quietFor(ms);
  }

  // ---- Note texts ----

  diskVersion(path: string): string | undefined {
    return this.texts.diskVersion(path);
  }

  loadNote(path: string, clock = this.queue.clock()): Promise<string | undefined> {
    return this.texts.load(path, clock);
  }

  // A note's text for showing it elsewhere (embeds, the hover preview).
  noteText(path: string): Promise<string> {
    return this.texts.text(path);
  }

  // A note's text for views that read many notes (Today, the graph).
  readNoteText(path: string, clock = this.queue.clock()): Promise<string> {
    return this.texts.fresh(path, clock);
  }

  // Every change of a note's text, from any view.
  editNote(path: string, text: string): void {
    const vault = this.view.vault?.path;
    if (!vault) return;
    this.texts.edit(path, text);
    this.setWorkspace(keepPreview(this.view.workspace, path));
    this.files.edited(path);
    this.queue.record(path, text);
    if (this.isDesktop) this.journal.edit(vault, path, text);
  }

  private written(vault: string, path: string, body: string, copy: string | null): void {
    if (vault !== this.view.vault?.path) return;
    this.texts.written(path, body);
    void this.journal.saved(vault, path, body);
    this.scheduleSync(AFTER_WRITE_SYNC_DELAY_MS);
    if (copy) {
      this.notice(this.t("savedCopyNotice", { name: copy }), "info");
      this.requestRefresh();
      this.sync.runner.conflictCopyMade();
    }
  }

  // Ctrl+S and the save error's retry: writes every pending note.
  async saveAll(): Promise<boolean> {
    try {
      await this.queue.drain();
      return true;
    } catch (error) {
      this.showSaveError(error);
      return false;
    }
  }

  onTextReplaced(path: string, content: string): void {
    this.texts.replaced(path, content);
  }

  saveTextNow(path: string, content: string, expected: string): Promise<void> {
    return this.texts.saveNow(path, content, expected);
  }

  // ---- File operations ----

  fileOperation(run: () => Promise<void>): Promise<void> {
    return this.files.run(run);
  }

  beginFileOperation(): boolean {
    return this.files.begin();
  }

  endFileOperation(): void {
    this.files.end();
  }

  attachFileOps(ops: FileOpsLink | null): void {
    this.files.attach(ops);
  }

  // An automatic sync after a change: the vault is marked pending and synced after the delay.
  scheduleSync(delayMs: number): void {
    this.sync.runner.scheduleAutoSync(delayMs);
  }

  // Whether a sync of the open vault runs now: quick capture waits for it like for a file operation.
  syncRunning(): boolean {
    return this.sync.runner.running;
  }

  openSyncDialog(): void {
    this.sync.open();
  }

  onRenamed(oldPath: string, newPath: string, isDir: boolean): void {
    this.files.renamed(oldPath, newPath, isDir);
  }

  onDeleted(path: string, isDir: boolean): void {
    this.files.deleted(path, isDir);
  }

  createNote(options: { folder?: string; title?: string; content?: string; live?: boolean } = {}): Promise<void> {
    return this.files.createNote(options);
  }

  // ---- Panes and tabs ----

  private setWorkspace(next: Workspace): void {
    this.panes.setWorkspace(next);
  }

  rememberPosition = (paneId: PaneId, tabId: string, position: RememberedPosition): void => this.panes.rememberPosition(paneId, tabId, position);
  positionFor = (paneId: PaneId, tabId: string): RememberedPosition | null => this.panes.positionFor(paneId, tabId);
  openNote = (path: string, options: OpenNoteOptions = {}): Promise<boolean> => this.panes.openNote(path, options);
  openTool = (kind: ToolKind): void => this.panes.openTool(kind);
  selectTab = (paneId: PaneId, tabId: string): void => this.panes.selectTab(paneId, tabId);
  focusPane = (paneId: PaneId): void => this.panes.focusPane(paneId);
  addTab = (paneId?: PaneId): void => this.panes.addTab(paneId);
  closeTab = (paneId: PaneId, tabId: string): void => this.panes.closeTab(paneId, tabId);
  closeActiveTab = (): void => this.panes.closeActiveTab();
  reopenTab = (): Promise<void> => this.panes.reopenTab();
  keepPreview = (path: string): void => this.panes.keepPreview(path);
  moveTab = (paneId: PaneId, tabId: string, ontoTabId: string): void => this.panes.moveTab(paneId, tabId, ontoTabId);
  togglePin = (paneId: PaneId, tabId: string): void => this.panes.togglePin(paneId, tabId);
  split = (direction: SplitDirection): void => this.panes.split(direction);
  closePane = (paneId: PaneId): void => this.panes.closePane(paneId);
  setMode = (paneId: PaneId, mode: EditorMode): void => this.panes.setMode(paneId, mode);
  cycleMode = (paneId?: PaneId): void => this.panes.cycleMode(paneId);
  toggleBookmark = (path: string): void => this.panes.toggleBookmark(path);
  cycleTab = (step: 1 | -1): void => this.panes.cycleTab(step);
  goBack = (): Promise<void> => this.panes.goBack();
  goForward = (): Promise<void> => this.panes.goForward();
  setCursor = (line: number, col: number): void => this.panes.setCursor(line, col);
  setNoteStatus = (path: string, status: { line: number; col: number; words: number; chars: number }): void => this.panes.setNoteStatus(path, status);
  consumeJump = (serial: number): void => this.panes.consumeJump(serial);
  consumeEditorFocus = (serial: number): void => this.panes.consumeEditorFocus(serial);
  activeNotePath = (): string | undefined => this.panes.activeNotePath();

  // ---- Sidebars ----

  setLeftView = (view: LeftView): void => this.sidebars.setLeftView(view);
  setRightView = (view: RightView): void => this.sidebars.setRightView(view);
  openSearch = (): void => this.sidebars.openSearch();
  openTag = (tag: string): void => this.sidebars.openTag(tag);
  toggleSide = (side: Side): void => this.sidebars.toggle(side);
  closeDrawer = (): void => this.sidebars.closeDrawer();
  hideOrRestoreSidebars = (): void => this.sidebars.hideOrRestore();
  resizeSidebar = (side: Side, width: number): void => this.sidebars.resize(side, width);
  resetSidebarWidths = (): void => this.sidebars.resetWidths();
  setNarrow = (narrow: boolean): void => this.sidebars.setNarrow(narrow);

  // ---- Dialogs over the frame ----

  openOverlay(overlay: Overlay): void {
    if (!this.view.vault) return;
    this.set({ overlay, drawer: this.sidebars.narrow ? null : this.view.drawer });
  }

  // The vault tools dialog on its check or its backups (the More panel, the palette, the Today view).
  openVaultTools(view: VaultToolsView): void {
    this.set({ vaultToolsView: view });
    this.openOverlay("vaultTools");
  }

  // Before the vault tools read or back up: refused while a file operation runs, else pending edits
  // are written first. Resolves with the reason it cannot go on, or null.
  async whenIdle(): Promise<string | null> {
    if (this.view.fileOperationRunning) return this.t("vaultToolsBusy");
    try {
      await this.queue.drain();
      return null;
    } catch (error) {
      return errorText(error);
    }
  }

  closeOverlay(overlay?: Overlay): void {
    if (this.view.overlay !== null && (overlay === undefined || this.view.overlay === overlay)) this.set({ overlay: null });
  }

  setExporting(exporting: boolean): void {
    if (this.view.exporting !== exporting) this.set({ exporting });
  }

  // Runs a pending workspace save at once and waits for every settings save.
  flushWorkspace(): Promise<void> {
    return this.saver.flush();
  }

  // ---- Leaving: hiding the page and closing the window ----

  onPageVisible(): void {
    this.lifecycle.shown();
  }

  onPageHidden(): Promise<void> {
    return this.lifecycle.hidden();
  }

  // ---- Draft recovery ----

  recoverDraft(): Promise<void> {
    return this.draftRecovery.recover();
  }

  askDiscardDraft(confirming: boolean): void {
    this.draftRecovery.askDiscard(confirming);
  }

  discardDraft(): Promise<void> {
    return this.draftRecovery.discard();
  }

  hideDraftPrompt(): void {
    this.draftRecovery.hide();
  }

  // ---- Full screen ----

  async toggleFullscreen(): Promise<void> {
    if (!this.isDesktop || this.view.platform === "android") return;
    try {
      const on = await this.api.isFullscreen();
      await this.api.setFullscreen(!on);
    } catch (error) {
      this.reportError(error);
    }
  }

  // Index entries of the open vault, for views that show counts.
  notes(): NoteMeta[] {
    return this.view.index.notes;
  }
}
