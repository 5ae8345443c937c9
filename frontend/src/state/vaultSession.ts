// The session of the open vault: the chooser, opening a vault (and leaving the previous one), the
// note index, and refreshing the tree and the index after changes on disk.
//
// Every asynchronous step remembers the session it started in (the write queue's session number)
// and drops its result when the session has changed by the time it arrives.

import { errorText, type AppApi } from "../api/appApi";
import type { AppSettings, EditorMode, IndexScanResult, OpenedVault, TreeNode } from "../api/types";
import { parseNoteMeta } from "../lib/noteParser";
import { fileTabType, isNotePath } from "../lib/paths";
import type { AppView, ViewStore } from "./appView";
import type { DraftJournal } from "./draftJournal";
import { runSliced } from "../lib/sliced";
import { allFilesTask, indexFromScanTask, knownFileIn, provisionalIndexTask, walkFiles, withNote, type NoteIndex } from "./noteIndex";
import type { NoteTexts } from "./noteTexts";
import { mergeSettingsDefaults, withRecentVault, type SettingsStore } from "./settings";
import { prefsFromRecord } from "./sidebars";
import { VaultRefresher } from "./vaultRefresher";
import { emptyWorkspace, openPaths, retainPaths, withActiveRecent, type Workspace } from "./workspace";
import { restoreWorkspace, storedTextPaths } from "./workspacePersist";
import type { WorkspaceSaver } from "./workspaceSaver";
import type { WriteQueue } from "./writeQueue";

export interface VaultSessionDeps {
  store: ViewStore;
  api: AppApi;
  queue: WriteQueue;
  settings: SettingsStore;
  journal: DraftJournal;
  texts: NoteTexts;
  saver: WorkspaceSaver;
  now: () => number;
  defaultMode: () => EditorMode;
  emptyTitle: () => string;
  fileOperation: (run: () => Promise<void>) => Promise<void>;
  setWorkspace: (workspace: Workspace) => void;
  // The controller's own per-session state (editor positions, the action dialog) starts afresh.
  sessionStarted: () => void;
  checkDrafts: (vault: string, session: number) => Promise<void>;
  lostOpenFile: () => void;
  // A sync runs: refreshes wait for it, as the sync reads the vault again itself.
  syncing: () => boolean;
  reportError: (error: unknown) => void;
}

// The note the first index lists first: the lowest lower-cased path among the "md" files, the
// first of equal ones in the tree's order, as the index orders them.
function firstNoteOf(tree: TreeNode[]): string | undefined {
  let first: string | undefined;
  let firstKey = "";
  walkFiles(tree, (node) => {
    if (node.file_type !== "md") return;
    const key = node.path.toLowerCase();
    if (first === undefined || key < firstKey) [first, firstKey] = [node.path, key];
  });
  return first;
}

export class VaultSession {
  private refresher: VaultRefresher | null = null;
  private unlistenVault: (() => void) | null = null;
  private quietUntil = 0;
  private indexSerial = 0;
  private applySerial = 0;
  private refreshSerial = 0;

  constructor(private readonly deps: VaultSessionDeps) {}

  private get view(): AppView {
    return this.deps.store.value;
  }

  private set(change: Partial<AppView>): void {
    this.deps.store.set(change);
  }

  dispose(): void {
    this.refresher?.stop();
    this.unlistenVault?.();
  }

  // ---- The chooser ----

  openChooser(): void {
    this.set({ chooser: { ...this.view.chooser, open: true }, drawer: null });
  }

  closeChooser(): void {
    this.set({ chooser: { open: false, settingsFailed: false, openFailed: null } });
  }

  async pickVault(): Promise<void> {
    let folder: string | null;
    try {
      folder = await this.deps.api.pickVaultFolder();
    } catch (error) {
      this.deps.reportError(error);
      return;
    }
    if (folder !== null) await this.chooseVault(folder);
  }

  // Opening from the chooser runs as a file operation: the settings are read again first, and a
  // vault that fails to open leaves the previous one open.
  chooseVault(path: string): Promise<void> {
    return this.deps.fileOperation(async () => {
      let stored: Partial<AppSettings>;
      try {
        stored = await this.deps.api.getAppSettings();
      } catch {
        this.set({ chooser: { ...this.view.chooser, open: true, settingsFailed: true } });
        return;
      }
      this.deps.settings.replace(mergeSettingsDefaults(stored));
      let opened: OpenedVault;
      try {
        opened = await this.deps.api.openVault(path);
      } catch (error) {
        // The chooser's banner is the one report of this failure, in the interface's words, with
        // the back-end's reason as its detail; a notice on top would say it twice.
        this.set({
          unavailableVault: path,
          unavailableReason: errorText(error),
          chooser: { open: true, settingsFailed: false, openFailed: path },
        });
        return;
      }
      await this.apply(opened);
      this.closeChooser();
    });
  }

  // Leaves the previous vault and shows the opened one; resolves once its workspace is restored.
  async apply(opened: OpenedVault): Promise<void> {
    const { queue, settings, saver } = this.deps;
    // Built in slices before anything changes, so that a large vault's tree costs no long task; an
    // opening that started later meanwhile wins.
    const serial = ++this.applySerial;
    // The open notes' texts are read while the tree is turned into the first index: the vault is
    // open (and put right) by now, and the restore below then waits for neither one after the other.
    // With no tab stored the restore shows the first index's first note, which one pass over the
    // tree finds long before the index is sorted.
    const stored = storedTextPaths(settings.value.workspaces?.[opened.path]);
    const guessed = stored.length === 0 && !opened.index ? firstNoteOf(opened.tree) : undefined;
    this.deps.texts.readAhead(opened.path, guessed === undefined ? stored : [guessed]);
    const index = await runSliced(opened.index ? indexFromScanTask(opened.index) : provisionalIndexTask(opened.tree));
    if (serial !== this.applySerial) return;
    // Otherwise it is asked for now, still ahead of the checks that the new session starts.
    const first = index.notes[0]?.path;
    if (stored.length === 0 && first !== undefined && first !== guessed) this.deps.texts.readAhead(opened.path, [first]);
    const session = queue.startSession(opened.path);
    this.refresher?.stop();
    this.refresher = null;
    this.unlistenVault?.();
    this.unlistenVault = null;
    saver.cancel();
    this.deps.journal.keepOnly(opened.path);

    const current = settings.value;
    // The back-end has stored both already; the interface only follows.
    settings.replace({
      ...current,
      recent_vaults: withRecentVault(current.recent_vaults, opened, this.deps.now()),
      last_vault: opened.path,
    });
    const record = current.workspaces?.[opened.path];
    this.deps.texts.reset();
    this.deps.sessionStarted();
    this.set({
      vault: { path: opened.path, name: opened.name },
      unavailableVault: this.view.unavailableVault === opened.path ? null : this.view.unavailableVault,
      unavailableReason: this.view.unavailableVault === opened.path ? null : this.view.unavailableReason,
      tree: opened.tree,
      index,
      texts: new Map(),
      workspace: emptyWorkspace(this.deps.defaultMode()),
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

    const refresher = new VaultRefresher({
      vault: opened.path,
      now: this.deps.now,
      quietUntil: () => this.quietUntil,
      busy: () => queue.dirty() || this.view.restoring || this.view.fileOperationRunning || this.deps.syncing() || this.view.closing,
      editClock: () => queue.clock(),
      listTree: (vault) => this.deps.api.listVaultTree(vault),
      scanIndex: (vault) => this.deps.api.scanVaultIndex(vault),
      apply: (tree, result, clock) => this.applyRefresh(session, tree, result, clock, true),
      failed: (error) => {
        if (session !== queue.session()) return;
        this.set({ index: { ...this.view.index, status: "failed" } });
        this.deps.reportError(error);
      },
    });
    this.refresher = refresher;

    const restore = restoreWorkspace({
      record,
      knownFiles: knownFileIn(opened.tree),
      defaultMode: this.deps.defaultMode(),
      firstNote: index.notes[0]?.path,
      load: async (path) => (await this.deps.texts.load(path)) !== undefined,
      emptyTitle: this.deps.emptyTitle(),
    }).then((workspace) => {
      if (session !== queue.session()) return;
      const restored = withActiveRecent(workspace);
      saver.restored(restored);
      this.set({ workspace: restored, restoring: false });
    }).finally(() => this.deps.texts.endReadAhead(opened.path));

    try {
      const unlisten = await this.deps.api.onVaultChanged((payload) => refresher.onVaultChanged(payload));
      if (session !== queue.session()) unlisten();
      else this.unlistenVault = unlisten;
    } catch (error) {
      this.deps.reportError(error);
    }
    if (session !== queue.session()) return;
    void this.scanIndex();
    void this.deps.checkDrafts(opened.path, session);
    await restore;
  }

  // ---- The index ----

  onIndexProgress(payload: unknown): void {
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
    const { queue } = this.deps;
    const session = queue.session();
    const serial = ++this.indexSerial;
    const clock = queue.clock();
    this.set({ index: { ...this.view.index, status: "pending", done: 0, skipped: 0 } });
    try {
      const result = await this.deps.api.scanVaultIndex(vault);
      if (session !== queue.session() || serial !== this.indexSerial) return;
      const index = await runSliced(indexFromScanTask(result));
      if (session !== queue.session() || serial !== this.indexSerial) return;
      this.set({ index: this.withLocalEdits(index, clock) });
    } catch (error) {
      if (session !== queue.session() || serial !== this.indexSerial) return;
      this.set({ index: { ...this.view.index, status: "failed" } });
      this.deps.reportError(error);
    }
  }

  retryIndexing(): void {
    this.set({ skippedDialogOpen: false });
    void this.scanIndex();
  }

  private withLocalEdits(index: NoteIndex, clock: number): NoteIndex {
    let next = index;
    for (const [path, text] of this.view.texts) {
      if (isNotePath(path) && this.deps.queue.changed(path, clock)) {
        next = withNote(next, parseNoteMeta(path, text, this.deps.now()));
      }
    }
    return next;
  }

  // ---- Refreshing after changes on disk ----

  requestRefresh(): void {
    this.refresher?.request();
  }

  // Reads the tree and the index at once (after a sync or a conflict resolution), pruning and
  // reloading as a refresh after changes on disk does.
  async refreshNow(): Promise<void> {
    const vault = this.view.vault?.path;
    if (!vault) return;
    const { queue, api } = this.deps;
    const session = queue.session();
    const clock = queue.clock();
    const [tree, result] = await Promise.all([api.listVaultTree(vault), api.scanVaultIndex(vault)]);
    await this.applyRefresh(session, tree, result, clock);
  }

  quietFor(ms: number): void {
    this.quietUntil = Math.max(this.quietUntil, this.deps.now() + ms);
  }

  // The index is ordered and the tree's files collected in slices, as at the opening, so that a
  // refresh of a large vault costs the window no long task. What changed meanwhile is looked at
  // once they are done: edits since `clock` are kept, and a newer refresh or scan wins.
  private async applyRefresh(session: number, tree: TreeNode[], result: IndexScanResult, clock: number, watched = false): Promise<void> {
    const { queue, texts: noteTexts } = this.deps;
    if (session !== queue.session()) return;
    const serial = ++this.refreshSerial;
    const indexSerial = ++this.indexSerial;
    const ordered = await runSliced(indexFromScanTask(result));
    const files = await runSliced(allFilesTask(tree));
    if (session !== queue.session() || serial !== this.refreshSerial) return;
    // The refresher waits for file operations before it reads; one that began while this refresh
    // was being ordered gets a fresh read after it.
    if (watched && this.view.fileOperationRunning) {
      this.requestRefresh();
      return;
    }
    const keep = (path: string) => files.has(path) || queue.changed(path, clock);
    const before = this.view.workspace;
    const lost = [...openPaths(before)].some((path) => !keep(path));
    const workspace = retainPaths(before, keep);
    const texts = noteTexts.retained(keep);
    // A scan asked for after this refresh began answers more recently than it.
    const index = indexSerial === this.indexSerial ? this.withLocalEdits(ordered, clock) : this.view.index;
    this.set({ tree, index, texts });
    this.deps.setWorkspace(workspace);
    if (lost) this.deps.lostOpenFile();
    // Texts without local edits are read again, so that changes made outside show.
    const now = queue.clock();
    for (const path of texts.keys()) {
      if (!queue.changed(path, clock) && fileTabType(path) !== "image") void noteTexts.load(path, now);
    }
  }
}
