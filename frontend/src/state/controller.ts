// The interface's controller: it owns the stores of one window (settings, notices, the write queue,
// the draft journal, the workspace of the open vault) and carries out what the views ask for. The
// views read its snapshot and call its methods; it reaches the back-end only through `appApi`.
//
// Every asynchronous step remembers the vault session it started in and drops its result when the
// session has changed by the time it arrives.

import { appApi as defaultApi, draftApi as defaultDraftApi, errorText, type AppApi, type DraftApi } from "../api/appApi";
import type {
  AppSettings,
  DraftInfo,
  EditorMode,
  IndexScanResult,
  NoteMeta,
  OpenedVault,
  PendingShare,
  TreeNode,
  UpdateInfo,
} from "../api/types";
import { attachmentMessage } from "../i18n/attachments";
import { interfaceLanguage, pick, translate, type Language, type TranslationKey } from "../i18n";
import { noteTitleFromPath, parseNoteMeta } from "../lib/noteParser";
import { compareLowerPaths, fileTabType, isAttachmentPath, isNotePath } from "../lib/paths";
import { ActionDialogStore } from "../views/tree/actionDialog";
import { isAtOrBelow, remapList, remapPaths } from "../views/tree/remapPaths";
import { DraftJournal, randomDraftId } from "./draftJournal";
import {
  allFiles,
  indexFromScan,
  knownFiles,
  newNotePath,
  provisionalIndex,
  withNote,
  type NoteIndex,
} from "./noteIndex";
import { NoticeStore, type Notice, type NoticeAction, type NoticeTone } from "./notices";
import { FRONTEND_DEFAULTS, mergeSettingsDefaults, SettingsStore, withRecentVault } from "./settings";
import {
  DEFAULT_SIDEBAR_PREFS,
  hideOrRestore,
  prefsFromRecord,
  SIDEBAR_INITIAL,
  type Side,
  type SidebarPrefs,
} from "./sidebars";
import { VaultRefresher } from "./vaultRefresher";
import { installCloseFlow } from "./windowClose";
import {
  activeTab,
  addEmptyTab,
  closePane,
  closeTab,
  emptyWorkspace,
  focusedPane,
  focusPane,
  isEditorMode,
  isFileTab,
  keepPreview,
  movePaths,
  moveTab,
  nextMode,
  openFile,
  openPaths,
  openTool,
  popClosedTab,
  retainPaths,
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
import { restoreWorkspace, toPersisted } from "./workspacePersist";
import { WriteQueue, type WriteQueueStatus } from "./writeQueue";

export const WORKSPACE_SAVE_DELAY_MS = 300;
export const UPDATE_CHECK_DELAY_MS = 4500;
export const QUIET_AFTER_WRITE_MS = 800;
export const QUIET_AFTER_MOVE_MS = 1000;

export type LeftView = "files" | "search" | "tags" | "bookmarks" | "calendar";
export type RightView = "backlinks" | "outline" | "graph" | "ai";

// The workspace's own dialogs that open over the frame, one at a time.
export type Overlay = "quickSwitcher" | "commandPalette" | "historyTrash";

// What the controller needs of the file operations the tree hands out: a history restore's undo
// offer is withdrawn as soon as the note is edited.
export interface FileOpsLink {
  withdrawUndoOffer(path: string): void;
}

// Where the cursor and the scroll offset of one pane's tab were when its editor was left.
export interface RememberedPosition {
  line: number;
  col: number;
  scrollTop: number;
}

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
  pendingShare: PendingShare | null;
  quickCaptureRequests: number;
  update: UpdateInfo | null;
  overlay: Overlay | null;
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

export interface ControllerOptions {
  api?: AppApi;
  drafts?: DraftApi;
  now?: () => number;
  reload?: () => void;
}

type Listener = () => void;

const DESKTOP_PLATFORMS = new Set(["linux", "windows", "android"]);

export class Controller {
  private view: AppView;
  private readonly listeners = new Set<Listener>();
  private readonly api: AppApi;
  private readonly drafts: DraftApi;
  private readonly now: () => number;
  private readonly reload: () => void;

  readonly settings: SettingsStore;
  readonly notices = new NoticeStore();
  readonly queue: WriteQueue;
  readonly journal: DraftJournal;

  private disk = new Map<string, string>();
  private quietUntil = 0;
  private refresher: VaultRefresher | null = null;
  private unlistenVault: (() => void) | null = null;
  private workspaceTimer: ReturnType<typeof setTimeout> | null = null;
  private lastPersisted = "";
  private openSerial = 0;
  private jumpSerial = 0;
  private shareSerial = 0;
  private loadSerials = new Map<string, number>();
  private indexSerial = 0;
  private narrow = false;
  private starting: Promise<void> | null = null;
  private readonly cleanups: Array<() => void> = [];
  private fileOps: FileOpsLink | null = null;
  private positions = new Map<string, RememberedPosition>();
  private tagSerial = 0;

  // The action dialog the workspace shares: file operations and link navigation ask through it.
  readonly dialogs = new ActionDialogStore();

  constructor(options: ControllerOptions = {}) {
    this.api = options.api ?? defaultApi;
    this.drafts = options.drafts ?? defaultDraftApi;
    this.now = options.now ?? (() => Date.now());
    this.reload = options.reload ?? (() => window.location.reload());
    this.settings = new SettingsStore(
      (settings) => this.api.saveAppSettings(settings),
      (error) => this.reportError(error),
    );
    this.queue = new WriteQueue({
      now: this.now,
      write: (vault, path, body, expected) => this.api.writeChecked(vault, path, body, expected),
      diskVersion: (path) => this.disk.get(path),
      beforeWrite: () => this.quietFor(QUIET_AFTER_WRITE_MS),
      written: (vault, path, body, copy) => this.written(vault, path, body, copy),
      failed: (error) => this.showSaveError(error),
    });
    this.journal = new DraftJournal({
      now: this.now,
      put: (vault, path, id, content) => this.drafts.put(vault, path, id, content),
      finish: (vault, id, revision) => this.drafts.finish(vault, id, revision, false),
      randomId: randomDraftId,
      failed: () =>
        this.notice(
          this.pick(
            "Защита черновика недоступна. Проверьте сохранение заметки.",
            "Draft protection unavailable. Check that the note was saved.",
          ),
          "warning",
        ),
    });
    this.view = {
      phase: "starting",
      startupError: "",
      platform: "",
      version: null,
      settings: FRONTEND_DEFAULTS,
      language: "ru",
      vault: null,
      unavailableVault: null,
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
      writes: this.queue.status(),
      draftPrompt: null,
      skippedDialogOpen: false,
      fileOperationRunning: false,
      closing: false,
      jump: null,
      cursor: { line: 1, col: 1 },
      pendingShare: null,
      quickCaptureRequests: 0,
      update: null,
      overlay: null,
      searchFocus: 0,
      tagRequest: null,
      exporting: false,
      noteCounts: null,
      editorFocus: null,
    };
    this.settings.subscribe(() => {
      const settings = this.settings.value;
      this.set({ settings, language: interfaceLanguage(settings.language) });
    });
    this.notices.subscribe(() => this.set({ notice: this.notices.value }));
    this.queue.subscribe(() => this.set({ writes: this.queue.status() }));
  }

  // ---- The snapshot the views read ----

  get state(): AppView {
    return this.view;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): AppView => this.view;

  private set(change: Partial<AppView>): void {
    this.view = { ...this.view, ...change };
    for (const listener of this.listeners) listener();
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
    this.notices.show(message, tone, actions);
  }

  reportError = (error: unknown): void => {
    this.notice(errorText(error), "error");
  };

  // ---- Start-up ----

  start(): Promise<void> {
    this.starting ??= this.run();
    return this.starting;
  }

  private async run(): Promise<void> {
    let stored: Partial<AppSettings>;
    let platform: string;
    try {
      [stored, platform] = await Promise.all([this.api.getAppSettings(), this.api.getPlatform()]);
    } catch (error) {
      this.set({ phase: "error", startupError: errorText(error) });
      // The error screen must still let the user close the window. Nothing was opened, so nothing
      // has to be written first.
      installCloseFlow({
        onCloseRequested: (handler) => this.api.onWindowCloseRequested(handler),
        destroyWindow: () => this.api.destroyWindow(),
        onError: (closeError) => this.reportError(closeError),
      }).then(
        (unlisten) => this.cleanups.push(unlisten),
        () => undefined,
      );
      return;
    }
    this.settings.replace(mergeSettingsDefaults(stored));
    this.set({ platform });
    void this.api.getAppVersion().then(
      (version) => this.set({ version }),
      () => undefined,
    );
    void this.listenGlobal();

    const last = this.settings.value.last_vault;
    let opened: OpenedVault | null = null;
    if (last) {
      try {
        opened = await this.api.openVault(last);
      } catch {
        // A last vault that no longer opens is named in the chooser, without a notice.
        this.set({ unavailableVault: last });
      }
    }
    if (opened) {
      try {
        await this.applyOpenedVault(opened);
      } catch (error) {
        this.reportError(error);
        opened = null;
      }
    }
    this.set({ phase: "ready", chooser: { ...this.view.chooser, open: opened === null } });
    this.scheduleUpdateCheck();
  }

  // Reloads the page (the start-up error screen's button).
  retryStart(): void {
    this.reload();
  }

  private async listenGlobal(): Promise<void> {
    const subscriptions: Array<Promise<() => void>> = [
      this.api.onIndexProgress((payload) => this.onIndexProgress(payload)),
      this.api.onOpenQuickCapture(() => this.set({ quickCaptureRequests: this.view.quickCaptureRequests + 1 })),
    ];
    if (this.view.platform !== "android") {
      subscriptions.push(
        installCloseFlow({
          onCloseRequested: (handler) => this.api.onWindowCloseRequested(handler),
          destroyWindow: () => this.api.destroyWindow(),
          mustStay: () => this.closeMustWait(),
          beforeClose: () => this.prepareClose(),
          onCancelled: () => this.set({ closing: false }),
          onError: (error) => this.showSaveError(error),
        }),
      );
    }
    for (const subscription of subscriptions) {
      subscription.then(
        (unlisten) => this.cleanups.push(unlisten),
        () => undefined,
      );
    }
    const onFocus = () => void this.fetchShare();
    const onShare = () => void this.fetchShare();
    window.addEventListener("focus", onFocus);
    window.addEventListener("lumaret-share", onShare);
    this.cleanups.push(() => window.removeEventListener("focus", onFocus));
    this.cleanups.push(() => window.removeEventListener("lumaret-share", onShare));
    void this.fetchShare();
  }

  // Only the newest of overlapping fetches is used.
  private async fetchShare(): Promise<void> {
    const serial = ++this.shareSerial;
    try {
      const share = await this.api.consumePendingShare();
      if (serial !== this.shareSerial || !share) return;
      this.set({ pendingShare: share, quickCaptureRequests: this.view.quickCaptureRequests + 1 });
    } catch {
      // A share that cannot be read now is fetched again on the next focus.
    }
  }

  private scheduleUpdateCheck(): void {
    const timer = setTimeout(() => {
      this.api.checkForUpdates().then(
        (info) => {
          if (info.has_update) this.set({ update: info });
        },
        () => undefined,
      );
    }, UPDATE_CHECK_DELAY_MS);
    this.cleanups.push(() => clearTimeout(timer));
  }

  dispose(): void {
    for (const cleanup of this.cleanups.splice(0)) cleanup();
    this.refresher?.stop();
    this.unlistenVault?.();
    if (this.workspaceTimer !== null) clearTimeout(this.workspaceTimer);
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

  // ---- Opening a vault ----

  openChooser(): void {
    this.set({ chooser: { ...this.view.chooser, open: true }, drawer: null });
  }

  closeChooser(): void {
    this.set({ chooser: { open: false, settingsFailed: false, openFailed: null } });
  }

  async pickVault(): Promise<void> {
    let folder: string | null;
    try {
      folder = await this.api.pickVaultFolder();
    } catch (error) {
      this.reportError(error);
      return;
    }
    if (folder !== null) await this.chooseVault(folder);
  }

  // Opening from the chooser runs as a file operation: the settings are read again first, and a
  // vault that fails to open leaves the previous one open.
  chooseVault(path: string): Promise<void> {
    return this.fileOperation(async () => {
      let stored: Partial<AppSettings>;
      try {
        stored = await this.api.getAppSettings();
      } catch {
        this.set({ chooser: { ...this.view.chooser, open: true, settingsFailed: true } });
        return;
      }
      this.settings.replace(mergeSettingsDefaults(stored));
      let opened: OpenedVault;
      try {
        opened = await this.api.openVault(path);
      } catch (error) {
        this.set({
          unavailableVault: path,
          chooser: { open: true, settingsFailed: false, openFailed: path },
        });
        this.reportError(error);
        return;
      }
      await this.applyOpenedVault(opened);
      this.closeChooser();
    });
  }

  private async applyOpenedVault(opened: OpenedVault): Promise<void> {
    const session = this.queue.startSession(opened.path);
    this.refresher?.stop();
    this.refresher = null;
    this.unlistenVault?.();
    this.unlistenVault = null;
    if (this.workspaceTimer !== null) clearTimeout(this.workspaceTimer);
    this.workspaceTimer = null;
    this.journal.keepOnly(opened.path);

    const current = this.settings.value;
    // The back-end has stored both already; the interface only follows.
    this.settings.replace({
      ...current,
      recent_vaults: withRecentVault(current.recent_vaults, opened, this.now()),
      last_vault: opened.path,
    });
    const record = current.workspaces?.[opened.path];
    const index = opened.index ? indexFromScan(opened.index) : provisionalIndex(opened.tree);
    this.disk = new Map();
    this.loadSerials = new Map();
    this.notices.clear();
    this.set({
      vault: { path: opened.path, name: opened.name },
      unavailableVault: this.view.unavailableVault === opened.path ? null : this.view.unavailableVault,
      tree: opened.tree,
      index,
      texts: new Map(),
      workspace: emptyWorkspace(this.defaultMode()),
      restoring: true,
      sidebars: prefsFromRecord(record),
      sidebarsHidden: false,
      lastOpenedSide: "left",
      leftView: "files",
      rightView: "backlinks",
      drawer: null,
      draftPrompt: null,
      skippedDialogOpen: false,
      jump: null,
      overlay: null,
      tagRequest: null,
      noteCounts: null,
      editorFocus: null,
    });
    this.positions = new Map();
    this.dialogs.close();

    const refresher = new VaultRefresher({
      vault: opened.path,
      now: this.now,
      quietUntil: () => this.quietUntil,
      busy: () =>
        this.queue.dirty() || this.view.restoring || this.view.fileOperationRunning || this.view.closing,
      editClock: () => this.queue.clock(),
      listTree: (vault) => this.api.listVaultTree(vault),
      scanIndex: (vault) => this.api.scanVaultIndex(vault),
      apply: (tree, result, clock) => this.applyRefresh(session, tree, result, clock),
      failed: (error) => {
        if (session !== this.queue.session()) return;
        this.set({ index: { ...this.view.index, status: "failed" } });
        this.reportError(error);
      },
    });
    this.refresher = refresher;

    const restore = restoreWorkspace({
      record,
      knownFiles: knownFiles(opened.tree),
      defaultMode: this.defaultMode(),
      firstNote: index.notes[0]?.path,
      load: async (path) => (await this.loadNote(path)) !== undefined,
      emptyTitle: this.t("emptyTab"),
    }).then((workspace) => {
      if (session !== this.queue.session()) return;
      const restored = withActiveRecent(workspace);
      this.lastPersisted = JSON.stringify(toPersisted(restored, this.view.sidebars));
      this.set({ workspace: restored, restoring: false });
    });

    try {
      const unlisten = await this.api.onVaultChanged((payload) => refresher.onVaultChanged(payload));
      if (session !== this.queue.session()) unlisten();
      else this.unlistenVault = unlisten;
    } catch (error) {
      this.reportError(error);
    }
    if (session !== this.queue.session()) return;
    void this.scanIndex();
    void this.checkDrafts(opened.path, session);
    await restore;
  }

  // ---- The index ----

  private onIndexProgress(payload: unknown): void {
    if (!Array.isArray(payload) || payload[0] !== this.view.vault?.path) return;
    if (this.view.index.status !== "pending") return;
    const done = Number(payload[1]) || 0;
    const skipped = Number(payload[2]) || 0;
    this.set({ index: { ...this.view.index, done, skipped } });
  }

  // Asks the back-end for the index; the entries of notes edited meanwhile stay as the interface's
  // own parser made them.
  async scanIndex(): Promise<void> {
    const vault = this.view.vault?.path;
    if (!vault) return;
    const session = this.queue.session();
    const serial = ++this.indexSerial;
    const clock = this.queue.clock();
    this.set({ index: { ...this.view.index, status: "pending", done: 0, skipped: 0 } });
    try {
      const result = await this.api.scanVaultIndex(vault);
      if (session !== this.queue.session() || serial !== this.indexSerial) return;
      this.set({ index: this.withLocalEdits(indexFromScan(result), clock) });
    } catch (error) {
      if (session !== this.queue.session() || serial !== this.indexSerial) return;
      this.set({ index: { ...this.view.index, status: "failed" } });
      this.reportError(error);
    }
  }

  retryIndexing(): void {
    this.set({ skippedDialogOpen: false });
    void this.scanIndex();
  }

  openSkippedDialog(open: boolean): void {
    this.set({ skippedDialogOpen: open });
  }

  private withLocalEdits(index: NoteIndex, clock: number): NoteIndex {
    let next = index;
    for (const [path, text] of this.view.texts) {
      if (isNotePath(path) && this.queue.changed(path, clock)) {
        next = withNote(next, parseNoteMeta(path, text, this.now()));
      }
    }
    return next;
  }

  // ---- Refreshing after changes on disk ----

  requestRefresh(): void {
    this.refresher?.request();
  }

  quietFor(ms: number): void {
    this.quietUntil = Math.max(this.quietUntil, this.now() + ms);
  }

  private applyRefresh(session: number, tree: TreeNode[], result: IndexScanResult, clock: number): void {
    if (session !== this.queue.session()) return;
    const files = allFiles(tree);
    const keep = (path: string) => files.has(path) || this.queue.changed(path, clock);
    const before = this.view.workspace;
    const lost = [...openPaths(before)].some((path) => !keep(path));
    const workspace = retainPaths(before, keep);
    const texts = new Map(this.view.texts);
    for (const path of [...texts.keys()]) {
      if (!keep(path)) {
        texts.delete(path);
        this.disk.delete(path);
      }
    }
    this.set({ tree, index: this.withLocalEdits(indexFromScan(result), clock), texts });
    this.setWorkspace(workspace);
    if (lost) this.notice(this.t("fileMovedOutside"), "warning");
    // Texts without local edits are read again, so that changes made outside show.
    const now = this.queue.clock();
    for (const path of texts.keys()) {
      if (!this.queue.changed(path, clock) && fileTabType(path) !== "image") void this.loadNote(path, now);
    }
  }

  // ---- Note texts ----

  diskVersion(path: string): string | undefined {
    return this.disk.get(path);
  }

  // Loads a note into the open texts. A note edited after `clock` keeps the edited text; a read that
  // a newer one overtook, or that belongs to an earlier session, changes nothing.
  async loadNote(path: string, clock = this.queue.clock()): Promise<string | undefined> {
    const vault = this.view.vault?.path;
    if (!vault) return undefined;
    if (this.queue.changed(path, clock)) return this.view.texts.get(path);
    const session = this.queue.session();
    const serial = (this.loadSerials.get(path) ?? 0) + 1;
    this.loadSerials.set(path, serial);
    let content: string;
    try {
      content = (await this.api.readNote(vault, path)).content;
    } catch (error) {
      if (session === this.queue.session() && this.loadSerials.get(path) === serial) this.reportError(error);
      return undefined;
    }
    if (session !== this.queue.session() || this.loadSerials.get(path) !== serial) return undefined;
    // Typing during the read wins; the disk version stays as it was, so that the next write sees
    // the change on disk and keeps it as a conflict copy instead of overwriting it.
    if (this.queue.changed(path, clock)) return this.view.texts.get(path);
    this.disk.set(path, content);
    if (this.view.texts.get(path) !== content) {
      const texts = new Map(this.view.texts);
      texts.set(path, content);
      this.set({ texts });
    }
    return content;
  }

  // Every change of a note's text, from any view.
  editNote(path: string, text: string): void {
    const vault = this.view.vault?.path;
    if (!vault) return;
    const texts = new Map(this.view.texts);
    texts.set(path, text);
    const change: Partial<AppView> = { texts };
    if (isNotePath(path)) change.index = withNote(this.view.index, parseNoteMeta(path, text, this.now()));
    this.set(change);
    this.setWorkspace(keepPreview(this.view.workspace, path));
    this.fileOps?.withdrawUndoOffer(path);
    this.queue.record(path, text);
    if (this.isDesktop) this.journal.edit(vault, path, text);
  }

  private written(vault: string, path: string, body: string, copy: string | null): void {
    if (vault !== this.view.vault?.path) return;
    this.disk.set(path, body);
    void this.journal.saved(vault, path, body);
    if (copy) {
      this.notice(this.t("savedCopyNotice", { name: copy }), "info");
      this.requestRefresh();
    }
  }

  private showSaveError(error: unknown): void {
    this.notice(this.pick("Не удалось сохранить правки. ", "Changes not saved. ") + errorText(error), "error", [
      { label: this.t("retry"), run: () => void this.saveAll() },
    ]);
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

  // ---- File operations ----

  // One file operation at a time, never during a sync; each first writes every pending edit and
  // the pending workspace save.
  async fileOperation(run: () => Promise<void>): Promise<void> {
    if (!this.beginFileOperation()) {
      this.notice(this.t("waitForOperation"), "info");
      return;
    }
    try {
      await this.queue.drain();
      await this.flushWorkspace();
      await run();
    } catch (error) {
      this.reportError(error);
    } finally {
      this.endFileOperation();
    }
  }

  // The shared busy flag of file operations started elsewhere (the tree): false, and nothing
  // marked, while another file operation runs. Synchronisation, once it exists, is refused alike.
  beginFileOperation(): boolean {
    if (this.view.fileOperationRunning) return false;
    this.set({ fileOperationRunning: true });
    return true;
  }

  endFileOperation(): void {
    if (this.view.fileOperationRunning) this.set({ fileOperationRunning: false });
  }

  attachFileOps(ops: FileOpsLink | null): void {
    this.fileOps = ops;
  }

  // An automatic sync after a change. This build has no synchronisation yet, so nothing is due.
  scheduleSync(delayMs: number): void {
    void delayMs;
  }

  // After a rename or move: every open text, disk version, tab, history entry, bookmark and recent
  // note at the old path (or below it, for a folder) follows to the new path.
  onRenamed(oldPath: string, newPath: string, isDir: boolean): void {
    const map = remapPaths(oldPath, newPath, isDir);
    const texts = remapMap(this.view.texts, map);
    this.disk = remapMap(this.disk, map);
    this.loadSerials = remapMap(this.loadSerials, map);
    const moved = movePaths(this.view.workspace, map);
    const workspace: Workspace = {
      ...moved,
      recentNotes: remapList(this.view.workspace.recentNotes, map),
      bookmarks: remapList(this.view.workspace.bookmarks, map),
    };
    const notes = this.view.index.notes.map((note) => {
      const path = map(note.path);
      if (path === note.path) return note;
      const text = texts.get(path);
      return text !== undefined && isNotePath(path)
        ? parseNoteMeta(path, text, note.modified_ms)
        : { ...note, path, title: noteTitleFromPath(path) };
    });
    notes.sort((a, b) => compareLowerPaths(a.path, b.path));
    const jump = this.view.jump && { ...this.view.jump, path: map(this.view.jump.path) };
    const editorFocus = this.view.editorFocus && { ...this.view.editorFocus, path: map(this.view.editorFocus.path) };
    this.set({ texts, index: { ...this.view.index, notes }, jump, editorFocus });
    this.setWorkspace(workspace);
  }

  // After a deletion: the entry (and, for a folder, everything below it) leaves the open texts, the
  // disk versions, the tabs, the history, the closed tabs, the recent notes and the bookmarks.
  onDeleted(path: string, isDir: boolean): void {
    const gone = (p: string) => isAtOrBelow(p, path, isDir);
    const texts = new Map([...this.view.texts].filter(([p]) => !gone(p)));
    for (const p of [...this.disk.keys()]) if (gone(p)) this.disk.delete(p);
    const notes = this.view.index.notes.filter((note) => !gone(note.path));
    this.set({ texts, index: { ...this.view.index, notes } });
    this.setWorkspace(retainPaths(this.view.workspace, (p) => !gone(p)));
  }

  // A text this interface itself put on disk (a history restore): it is the open text and the disk
  // version, without counting as an edit.
  onTextReplaced(path: string, content: string): void {
    this.disk.set(path, content);
    const change: Partial<AppView> = {};
    if (this.view.texts.get(path) !== content) {
      const texts = new Map(this.view.texts);
      texts.set(path, content);
      change.texts = texts;
    }
    if (isNotePath(path)) change.index = withNote(this.view.index, parseNoteMeta(path, content, this.now()));
    this.set(change);
  }

  // Saves a note's new text at once through the write queue (the tree's batch tagging); `expected`
  // is the text it was read with, so that a change on disk meanwhile is kept as a conflict copy.
  async saveTextNow(path: string, content: string, expected: string): Promise<void> {
    const vault = this.view.vault?.path;
    if (!vault) return;
    if (!this.queue.changed(path)) this.disk.set(path, expected);
    const texts = new Map(this.view.texts);
    texts.set(path, content);
    const change: Partial<AppView> = { texts };
    if (isNotePath(path)) change.index = withNote(this.view.index, parseNoteMeta(path, content, this.now()));
    this.set(change);
    this.queue.record(path, content);
    await this.queue.write(path);
  }

  // Creates a note by title in a folder (the vault root by default) and opens it.
  createNote(options: { folder?: string; title?: string; content?: string; live?: boolean } = {}): Promise<void> {
    return this.fileOperation(async () => {
      const vault = this.view.vault?.path;
      if (!vault) return;
      const session = this.queue.session();
      const path = newNotePath(this.view.index.notes, options.folder ?? "", options.title ?? "", this.t("untitled"));
      this.quietFor(QUIET_AFTER_WRITE_MS);
      const note = await this.api.createNote(vault, path, options.content ?? null);
      if (session !== this.queue.session()) return;
      this.disk.set(note.path, note.content);
      const texts = new Map(this.view.texts);
      texts.set(note.path, note.content);
      const change: Partial<AppView> = { texts };
      if (isNotePath(note.path)) {
        change.index = withNote(this.view.index, parseNoteMeta(note.path, note.content, note.modified_ms));
      }
      this.set(change);
      await this.openNote(note.path, { created: true, line: 1 });
      const pane = focusedPane(this.view.workspace);
      if (options.live || pane.mode === "reading") this.setWorkspace(setMode(this.view.workspace, pane.id, "live"));
      this.requestRefresh();
    });
  }

  // ---- Panes and tabs ----

  private setWorkspace(next: Workspace): void {
    const workspace = withActiveRecent(next);
    if (workspace === this.view.workspace) return;
    this.set({ workspace });
    this.dropGonePositions(workspace);
    this.scheduleWorkspaceSave();
  }

  // Editor positions are kept per pane and tab, and only while that tab exists.
  private dropGonePositions(workspace: Workspace): void {
    if (this.positions.size === 0) return;
    const live = new Set<string>();
    for (const pane of workspace.panes) for (const tab of pane.tabs) live.add(positionKey(pane.id, tab.id));
    for (const key of [...this.positions.keys()]) if (!live.has(key)) this.positions.delete(key);
  }

  rememberPosition(paneId: PaneId, tabId: string, position: RememberedPosition): void {
    const pane = this.view.workspace.panes.find((p) => p.id === paneId);
    if (pane?.tabs.some((tab) => tab.id === tabId)) this.positions.set(positionKey(paneId, tabId), position);
  }

  positionFor(paneId: PaneId, tabId: string): RememberedPosition | null {
    return this.positions.get(positionKey(paneId, tabId)) ?? null;
  }

  async openNote(
    path: string,
    options: { inSplit?: boolean; line?: number; created?: boolean; preview?: boolean; historyIndex?: number; focus?: boolean } = {},
  ): Promise<boolean> {
    const vault = this.view.vault?.path;
    if (!vault) return false;
    if (isAttachmentPath(path)) {
      try {
        await this.api.openAttachment(vault, path);
      } catch (error) {
        this.notice(attachmentMessage(this.view.language, errorText(error)), "error");
      }
      return false;
    }
    const serial = ++this.openSerial;
    const session = this.queue.session();
    const cached = this.view.texts.has(path) && openPaths(this.view.workspace).has(path);
    if (!options.created && fileTabType(path) !== "image" && !cached) {
      const text = await this.loadNote(path);
      if (text === undefined || serial !== this.openSerial || session !== this.queue.session()) return false;
    }
    this.setWorkspace(openFile(this.view.workspace, path, options));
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

  openTool(kind: ToolKind): void {
    const titles: Record<ToolKind, TranslationKey> = { graph: "graphTitle", today: "calendarToday", bases: "basesOpenBtn" };
    this.setWorkspace(openTool(this.view.workspace, kind, this.t(titles[kind])));
  }

  selectTab(paneId: PaneId, tabId: string): void {
    this.setWorkspace(selectTab(this.view.workspace, paneId, tabId));
  }

  focusPane(paneId: PaneId): void {
    this.setWorkspace(focusPane(this.view.workspace, paneId));
  }

  addTab(paneId: PaneId = this.view.workspace.focusedPaneId): void {
    this.setWorkspace(addEmptyTab(this.view.workspace, paneId, this.t("emptyTab")));
  }

  closeTab(paneId: PaneId, tabId: string): void {
    this.setWorkspace(closeTab(this.view.workspace, paneId, tabId));
  }

  closeActiveTab(): void {
    const pane = focusedPane(this.view.workspace);
    if (pane.activeTabId) this.closeTab(pane.id, pane.activeTabId);
  }

  async reopenTab(): Promise<void> {
    const [rest, tab] = popClosedTab(this.view.workspace);
    if (!tab) return;
    if (tab.path && isFileTab(tab)) {
      const opened = await this.openNote(tab.path);
      if (opened) this.setWorkspace({ ...this.view.workspace, closedTabs: this.withoutLast(tab) });
      return;
    }
    this.setWorkspace(rest);
    this.openTool(tab.type as ToolKind);
  }

  private withoutLast(tab: Tab): Tab[] {
    const stack = this.view.workspace.closedTabs;
    const at = stack.lastIndexOf(tab);
    return at < 0 ? stack : [...stack.slice(0, at), ...stack.slice(at + 1)];
  }

  keepPreview(path: string): void {
    this.setWorkspace(keepPreview(this.view.workspace, path));
  }

  moveTab(paneId: PaneId, tabId: string, ontoTabId: string): void {
    this.setWorkspace(moveTab(this.view.workspace, paneId, tabId, ontoTabId));
  }

  togglePin(paneId: PaneId, tabId: string): void {
    this.setWorkspace(togglePin(this.view.workspace, paneId, tabId));
  }

  split(direction: SplitDirection): void {
    this.setWorkspace(split(this.view.workspace, direction, this.t("emptyTab")));
  }

  closePane(paneId: PaneId): void {
    this.setWorkspace(closePane(this.view.workspace, paneId));
  }

  setMode(paneId: PaneId, mode: EditorMode): void {
    this.setWorkspace(setMode(this.view.workspace, paneId, mode));
  }

  cycleMode(paneId: PaneId = this.view.workspace.focusedPaneId): void {
    const pane = this.view.workspace.panes.find((p) => p.id === paneId);
    if (pane) this.setMode(paneId, nextMode(pane.mode));
  }

  toggleBookmark(path: string): void {
    this.setWorkspace(toggleBookmark(this.view.workspace, path));
  }

  // Moves the focused pane's selection to the next or previous tab, wrapping.
  cycleTab(step: 1 | -1): void {
    const pane = focusedPane(this.view.workspace);
    if (pane.tabs.length < 2) return;
    const at = pane.tabs.findIndex((tab) => tab.id === pane.activeTabId);
    const next = pane.tabs[(at + step + pane.tabs.length) % pane.tabs.length];
    this.selectTab(pane.id, next.id);
  }

  async goBack(): Promise<void> {
    const { entries, index } = this.view.workspace.history;
    if (index > 0) await this.openNote(entries[index - 1], { historyIndex: index - 1 });
  }

  async goForward(): Promise<void> {
    const { entries, index } = this.view.workspace.history;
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

  // A note's text for showing it elsewhere (embeds, the hover preview): its open text, else read
  // from disk without opening it.
  async noteText(path: string): Promise<string> {
    const open = this.view.texts.get(path);
    if (open !== undefined) return open;
    const vault = this.view.vault?.path;
    if (!vault) throw new Error("no vault is open");
    return (await this.api.readNote(vault, path)).content;
  }

  activeNotePath(): string | undefined {
    const tab = activeTab(focusedPane(this.view.workspace));
    return tab?.type === "note" ? tab.path : undefined;
  }

  // ---- Sidebars ----

  setLeftView(view: LeftView): void {
    this.set({ leftView: view });
    this.showSide("left");
  }

  setRightView(view: RightView): void {
    this.set({ rightView: view });
    this.showSide("right");
  }

  // "Open search": the left sidebar shows the search view and its query field takes the focus.
  openSearch(): void {
    this.setLeftView("search");
    this.set({ searchFocus: this.view.searchFocus + 1 });
  }

  // A Ctrl+click on a tag: the tags view opens with that tag expanded.
  openTag(tag: string): void {
    this.tagSerial += 1;
    this.set({ tagRequest: { tag, n: this.tagSerial } });
    this.setLeftView("tags");
  }

  // ---- Dialogs over the frame ----

  openOverlay(overlay: Overlay): void {
    if (!this.view.vault) return;
    this.set({ overlay, drawer: this.narrow ? null : this.view.drawer });
  }

  closeOverlay(overlay?: Overlay): void {
    if (this.view.overlay !== null && (overlay === undefined || this.view.overlay === overlay)) this.set({ overlay: null });
  }

  setExporting(exporting: boolean): void {
    if (this.view.exporting !== exporting) this.set({ exporting });
  }

  // The narrow layout shows the sidebars as drawers, at most one at a time.
  setNarrow(narrow: boolean): void {
    this.narrow = narrow;
    if (!narrow && this.view.drawer !== null) this.set({ drawer: null });
  }

  private showSide(side: Side): void {
    if (this.narrow) {
      this.set({ drawer: side });
      return;
    }
    const key = side === "left" ? "leftOpen" : "rightOpen";
    if (!this.view.sidebars[key] || this.view.sidebarsHidden) {
      this.setSidebars({ ...this.view.sidebars, [key]: true });
    }
    this.set({ sidebarsHidden: false, lastOpenedSide: side });
  }

  toggleSide(side: Side): void {
    if (this.narrow) {
      this.set({ drawer: this.view.drawer === side ? null : side });
      return;
    }
    const key = side === "left" ? "leftOpen" : "rightOpen";
    if (this.view.sidebarsHidden) {
      this.set({ sidebarsHidden: false, lastOpenedSide: side });
      this.setSidebars({ ...this.view.sidebars, [key]: true });
      return;
    }
    const open = !this.view.sidebars[key];
    this.setSidebars({ ...this.view.sidebars, [key]: open });
    if (open) this.set({ lastOpenedSide: side });
  }

  closeDrawer(): void {
    if (this.view.drawer !== null) this.set({ drawer: null });
  }

  hideOrRestoreSidebars(): void {
    const { prefs, hidden, opened } = hideOrRestore(this.view.sidebars, this.view.sidebarsHidden);
    if (opened) this.set({ lastOpenedSide: "left" });
    this.set({ sidebarsHidden: hidden });
    if (prefs !== this.view.sidebars) this.setSidebars(prefs);
  }

  resizeSidebar(side: Side, width: number): void {
    const key = side === "left" ? "leftWidth" : "rightWidth";
    if (this.view.sidebars[key] !== width) this.setSidebars({ ...this.view.sidebars, [key]: width });
  }

  resetSidebarWidths(): void {
    this.setSidebars({ ...this.view.sidebars, leftWidth: SIDEBAR_INITIAL.left, rightWidth: SIDEBAR_INITIAL.right });
  }

  private setSidebars(sidebars: SidebarPrefs): void {
    this.set({ sidebars });
    this.scheduleWorkspaceSave();
  }

  // ---- Saving the workspace ----

  private scheduleWorkspaceSave(): void {
    if (!this.view.vault || this.view.restoring) return;
    const record = JSON.stringify(toPersisted(this.view.workspace, this.view.sidebars));
    if (record === this.lastPersisted && this.workspaceTimer === null) return;
    if (this.workspaceTimer !== null) clearTimeout(this.workspaceTimer);
    this.workspaceTimer = setTimeout(() => {
      this.workspaceTimer = null;
      this.saveWorkspaceNow();
    }, WORKSPACE_SAVE_DELAY_MS);
  }

  private saveWorkspaceNow(): void {
    const vault = this.view.vault?.path;
    if (!vault || this.view.restoring) return;
    const record = toPersisted(this.view.workspace, this.view.sidebars);
    const text = JSON.stringify(record);
    if (text === this.lastPersisted) return;
    this.lastPersisted = text;
    const workspaces = { ...(this.settings.value.workspaces ?? {}), [vault]: record };
    void this.updateSettings({ workspaces });
  }

  // Runs a pending workspace save at once and waits for every settings save.
  async flushWorkspace(): Promise<void> {
    if (this.workspaceTimer !== null) {
      clearTimeout(this.workspaceTimer);
      this.workspaceTimer = null;
      this.saveWorkspaceNow();
    }
    await this.settings.flush();
  }

  // ---- Leaving: hiding the page and closing the window ----

  async onPageHidden(): Promise<void> {
    const saved = await this.saveAll();
    if (saved) await this.flushWorkspace();
  }

  private closeMustWait(): boolean {
    if (!this.view.fileOperationRunning) return false;
    this.notice(
      this.pick(
        "Операция ещё идёт. Дождитесь завершения и закройте окно.",
        "Operation in progress. Wait for it to finish before closing.",
      ),
      "info",
    );
    return true;
  }

  private async prepareClose(): Promise<void> {
    this.set({ closing: true });
    await this.queue.drain();
    await this.flushWorkspace();
    await this.queue.drain();
  }

  // ---- Draft recovery ----

  private async checkDrafts(vault: string, session: number): Promise<void> {
    if (!this.isDesktop) return;
    let items: DraftInfo[] = [];
    let unreadable = 0;
    let failed = false;
    try {
      const list = await this.drafts.list(vault);
      const own = this.journal.ids();
      items = list.items.filter((item) => !own.has(item.id));
      unreadable = list.unreadable;
    } catch {
      failed = true;
    }
    if (session !== this.queue.session()) return;
    if (items.length === 0 && !failed) return;
    this.set({ draftPrompt: { vault, items, unreadable, failed, hidden: false, confirmingDiscard: false } });
  }

  private updatePrompt(change: Partial<DraftPrompt>): void {
    const prompt = this.view.draftPrompt;
    if (!prompt) return;
    const next = { ...prompt, ...change };
    this.set({ draftPrompt: next.items.length === 0 && !next.failed ? null : next });
  }

  // Keeps the draft as a separate note; the original stays as it is.
  recoverDraft(): Promise<void> {
    const prompt = this.view.draftPrompt;
    const draft = prompt?.items[0];
    if (!prompt || !draft) return Promise.resolve();
    return this.fileOperation(async () => {
      let path: string | null;
      try {
        path = await this.drafts.finish(prompt.vault, draft.id, draft.revision, true);
      } catch {
        this.updatePrompt({ failed: true });
        return;
      }
      this.updatePrompt({ items: this.view.draftPrompt?.items.filter((item) => item.id !== draft.id) ?? [] });
      this.requestRefresh();
      if (typeof path === "string" && path !== "") {
        await this.openNote(path);
        this.notice(this.pick("Черновик сохранён · ", "Draft recovered · ") + path, "success");
      }
    });
  }

  askDiscardDraft(confirming: boolean): void {
    this.updatePrompt({ confirmingDiscard: confirming });
  }

  async discardDraft(): Promise<void> {
    const prompt = this.view.draftPrompt;
    const draft = prompt?.items[0];
    if (!prompt || !draft) return;
    try {
      await this.drafts.finish(prompt.vault, draft.id, draft.revision, false);
      this.updatePrompt({
        confirmingDiscard: false,
        items: this.view.draftPrompt?.items.filter((item) => item.id !== draft.id) ?? [],
      });
    } catch {
      this.updatePrompt({ confirmingDiscard: false, failed: true });
    }
  }

  hideDraftPrompt(): void {
    this.updatePrompt({ hidden: true });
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

function positionKey(paneId: string, tabId: string): string {
  return `${paneId}\u0000${tabId}`;
}

// A path-keyed map after a rename; a moved entry wins over one that already sat at its new path.
function remapMap<T>(source: ReadonlyMap<string, T>, map: (path: string) => string): Map<string, T> {
  const out = new Map<string, T>();
  const moved: Array<[string, T]> = [];
  for (const [path, value] of source) {
    const next = map(path);
    if (next === path) out.set(path, value);
    else moved.push([next, value]);
  }
  for (const [path, value] of moved) out.set(path, value);
  return out;
}
