// The file operations of the tree and of the note's file-name field: rename and move with link
// rewriting, delete, the batch actions on a selection, and creating notes, canvases and folders.
//
// Every operation that changes entries runs as one file operation: it is refused while another file
// operation or a synchronisation runs, it writes all pending edits first, and it tells the
// workspace what changed so that open texts, tabs, history and bookmarks follow. Results that arrive
// after the user switched vaults are dropped.

import { errorText, type AppApi } from "../../api/appApi";
import type { NoticeAction, NoticeTone } from "../../state/notices";
import { addTag } from "../../lib/frontmatterEditor";
import type { ActionRequest } from "../../state/actionDialog";
import { isMarkdownPath, normalizeTag, planBatchMove } from "./batchPlan";
import { titleRenameTarget } from "./renameRules";
import { baseName, joinPath, type TreeIndex } from "./treeModel";
import { dict, text } from "./texts";

export const PENDING_MOVE_CONFLICT_MARKER = "LUMARET_PENDING_MOVE_CONFLICT";
export const QUIET_AFTER_RENAME_MS = 1000;
export const QUIET_AFTER_WRITE_MS = 800;
export const SYNC_AFTER_CHANGE_MS = 2000;

export type TreeApi = Pick<
  AppApi,
  | "renameEntry"
  | "deleteEntry"
  | "createNote"
  | "createFolder"
  | "readNote"
  | "writeChecked"
  | "listNoteSnapshots"
  | "readNoteSnapshot"
  | "restoreNoteSnapshot"
  | "listTrashEntries"
  | "restoreTrashEntry"
  | "purgeTrashEntry"
  | "emptyTrash"
>;

export interface OpenNoteOptions {
  preview?: boolean;
  inSplit?: boolean;
  created?: boolean;
  line?: number;
}

// What the file operations need of the workspace. Everything is read at the moment it is used, so
// one instance serves a whole vault session.
export interface FileOpsHost {
  api: TreeApi;
  vaultPath(): string | null;
  // The vault session (a new number whenever a vault is opened).
  session(): number;
  language(): string;
  autoUpdateLinks(): boolean;
  tree(): TreeIndex;
  // The shared busy flag: false when a file operation or a sync already runs (nothing is started).
  beginFileOperation(): boolean;
  endFileOperation(): void;
  // Writes all pending edits and the pending workspace save.
  flushPendingWrites(): Promise<void>;
  hasPendingEdits(path: string): boolean;
  setQuietUntil(timeMs: number): void;
  notify(message: string, tone?: NoticeTone, actions?: NoticeAction[]): void;
  ask(request: ActionRequest): void;
  // Tree and index refresh.
  refresh(): void | Promise<void>;
  scheduleSync(delayMs: number): void;
  // The workspace maps open texts, disk versions, tabs, history, bookmarks and recent notes
  // (remapPaths), and drops them after a deletion.
  onRenamed(oldPath: string, newPath: string, isDir: boolean): void;
  onDeleted(path: string, isDir: boolean): void;
  // Notes whose links the back-end rewrote: their open texts are read again.
  reloadNotes(paths: string[]): void;
  // A note's text was replaced on disk by this interface (history restore): it becomes the open
  // text and the disk version.
  onTextReplaced(path: string, content: string): void;
  // Saves a note's new text at once (batch tag); `expected` is the text it was read with.
  saveTextNow(path: string, content: string, expected: string): Promise<void>;
  openNote(path: string, options: OpenNoteOptions): void;
  // Creating a note by title in a folder ("" for the root), with the title rule of note creation.
  createNoteInFolder(folder: string): void | Promise<void>;
  // The tree expands a folder that an operation created or targeted.
  expandFolder(path: string): void;
}

export interface UndoOffer {
  path: string;
  restoredText: string;
  snapshotId: string;
}

class Stale extends Error {}

export class FileOps {
  private undoOffer: UndoOffer | null = null;

  constructor(private readonly host: FileOpsHost) {}

  private t(key: Parameters<typeof text>[1]): string {
    return text(this.host.language(), key);
  }

  // The back-end's marker for a move that touches an unresolved sync conflict reads as a sentence.
  describeError(error: unknown): string {
    const message = errorText(error);
    return message.includes(PENDING_MOVE_CONFLICT_MARKER) ? this.t("pendingMoveConflict") : message;
  }

  private showError(error: unknown): void {
    if (error instanceof Stale) return;
    const message = errorText(error);
    if (message.includes(PENDING_MOVE_CONFLICT_MARKER)) this.host.notify(this.t("pendingMoveConflict"), "warning");
    else this.host.notify(message, "error");
  }

  private refuseBusy(): void {
    this.host.notify(this.t("waitForOperation"), "info");
  }

  // Runs `work` as one file operation; false when it was refused because another one runs.
  // A refusal is shown as a notice unless the caller reports it in its own dialog (`inDialog`).
  private async exclusive<T>(
    work: (guard: () => void) => Promise<T>,
    inDialog = false,
  ): Promise<{ ran: boolean; value?: T }> {
    if (!this.host.beginFileOperation()) {
      if (!inDialog) this.refuseBusy();
      return { ran: false };
    }
    const session = this.host.session();
    const vault = this.host.vaultPath();
    const guard = () => {
      if (this.host.session() !== session || this.host.vaultPath() !== vault) throw new Stale();
    };
    try {
      await this.host.flushPendingWrites();
      guard();
      return { ran: true, value: await work(guard) };
    } finally {
      this.host.endFileOperation();
    }
  }

  private vault(): string {
    const vault = this.host.vaultPath();
    if (vault === null) throw new Stale();
    return vault;
  }

  private afterChange(): void {
    void Promise.resolve(this.host.refresh()).catch(() => undefined);
    this.host.scheduleSync(SYNC_AFTER_CHANGE_MS);
  }

  private isDir(path: string): boolean {
    return this.host.tree().byPath.get(path)?.is_dir === true;
  }

  // One rename or move with the preview's list approved, inside a running file operation.
  private async moveOne(oldPath: string, newPath: string, approved: string[] | undefined, guard: () => void): Promise<void> {
    const vault = this.vault();
    const update = this.host.autoUpdateLinks();
    let list = approved;
    if (update && list === undefined) {
      list = await this.host.api.renameEntry(vault, oldPath, newPath, true, true);
      guard();
    }
    await this.applyMove(vault, oldPath, newPath, update, list, guard);
  }

  private async applyMove(
    vault: string,
    oldPath: string,
    newPath: string,
    update: boolean,
    approved: string[] | undefined,
    guard: () => void,
  ): Promise<void> {
    const isDir = this.isDir(oldPath);
    this.host.setQuietUntil(Date.now() + QUIET_AFTER_RENAME_MS);
    const changed = await this.host.api.renameEntry(vault, oldPath, newPath, update, false, approved);
    guard();
    this.host.onRenamed(oldPath, newPath, isDir);
    // A restore's undo would write the old path again; the offer goes with the rename.
    if (this.undoOffer && (this.undoOffer.path === oldPath || this.undoOffer.path.startsWith(`${oldPath}/`))) {
      this.undoOffer = null;
    }
    if (changed.length > 0) this.host.reloadNotes(changed);
  }

  // Renames or moves one entry. With link updating on and no approved list, a preview runs first;
  // when it names more than one note the user confirms the list, and the rename runs again with it.
  async renameEntry(oldPath: string, newPath: string, approved?: string[]): Promise<void> {
    let confirmList: string[] | null = null;
    try {
      const result = await this.exclusive(async (guard) => {
        const vault = this.vault();
        const update = this.host.autoUpdateLinks();
        let list = approved;
        if (update && list === undefined) {
          list = await this.host.api.renameEntry(vault, oldPath, newPath, true, true);
          guard();
          if (list.length > 1) {
            confirmList = list;
            return;
          }
        }
        await this.applyMove(vault, oldPath, newPath, update, list, guard);
      });
      if (!result.ran) return;
    } catch (error) {
      this.showError(error);
      if (!(error instanceof Stale)) this.afterChange();
      return;
    }
    if (confirmList !== null) {
      const list: string[] = confirmList;
      this.host.ask({
        title: `${this.t("renameConfirmStart")}${newPath}${this.t("renameConfirmEnd")}`,
        details: list,
        confirmLabel: dict(this.host.language(), "ok"),
        run: () => this.renameConfirmed(oldPath, newPath, list),
      });
      return;
    }
    this.afterChange();
  }

  // The confirmed rename: errors stay in the dialog that asked.
  private async renameConfirmed(oldPath: string, newPath: string, approved: string[]): Promise<void> {
    let failure: unknown = null;
    try {
      const result = await this.exclusive(
        (guard) => this.applyMove(this.vault(), oldPath, newPath, this.host.autoUpdateLinks(), approved, guard),
        true,
      );
      if (!result.ran) throw this.t("waitForOperation");
    } catch (error) {
      failure = error;
    }
    if (failure instanceof Stale) return;
    this.afterChange();
    if (failure !== null) throw this.describeError(failure);
  }

  // The note's file-name field: the title loses the characters a file name cannot hold.
  async renameTitle(notePath: string, title: string): Promise<void> {
    const target = titleRenameTarget(notePath, title);
    if (target === null || target === notePath) return;
    await this.renameEntry(notePath, target);
  }

  requestDeleteEntry(path: string): void {
    const node = this.host.tree().byPath.get(path);
    const name = node?.name ?? baseName(path);
    this.host.ask({
      title: dict(this.host.language(), "confirmDelete", { name }),
      danger: true,
      run: () => this.deleteEntry(path),
    });
  }

  // Moves the entry to the trash; failures go to the dialog that asked.
  async deleteEntry(path: string): Promise<void> {
    const isDir = this.isDir(path);
    let failure: unknown = null;
    try {
      const result = await this.exclusive(async (guard) => {
        this.host.setQuietUntil(Date.now() + QUIET_AFTER_WRITE_MS);
        await this.host.api.deleteEntry(this.vault(), path);
        guard();
        this.host.onDeleted(path, isDir);
      }, true);
      if (!result.ran) throw this.t("waitForOperation");
    } catch (error) {
      failure = error;
    }
    if (failure instanceof Stale) return;
    this.afterChange();
    if (failure !== null) throw this.describeError(failure);
  }

  // The batch actions on a selection. `paths` may name files that are gone meanwhile.
  requestBatch(paths: readonly string[], action: "move" | "tag" | "delete", targetFolder?: string): void {
    const index = this.host.tree();
    let files = paths.filter((path) => index.byPath.has(path) && !index.byPath.get(path)!.is_dir);
    if (action === "tag") {
      files = files.filter(isMarkdownPath);
      if (files.length === 0) {
        this.host.notify(this.t("selectMarkdownNotes"), "info");
        return;
      }
    }
    if (files.length === 0) return;
    if (action === "tag") {
      this.host.ask({
        title: this.t("addTagToNotes"),
        details: files,
        prompt: this.t("addTagToNotes"),
        run: async (value) => {
          const tag = normalizeTag(value);
          if (tag === null) throw this.t("invalidTag");
          await this.runBatch(files, { kind: "tag", tag });
        },
      });
    } else if (action === "move") {
      const choices = ["/", ...index.folders];
      const preset = targetFolder === undefined || targetFolder === "" ? "/" : targetFolder;
      this.host.ask({
        title: this.t("moveToFolder"),
        details: files,
        choices,
        initialValue: choices.includes(preset) ? preset : "/",
        run: (value) => this.runBatch(files, { kind: "move", folder: value === "/" ? "" : value }),
      });
    } else {
      this.host.ask({
        title: this.t("deleteSelected"),
        details: files,
        danger: true,
        run: () => this.runBatch(files, { kind: "delete" }),
      });
    }
  }

  // Runs a batch as one file operation. Its failure (with how far it got) is thrown for the dialog.
  async runBatch(
    files: readonly string[],
    action: { kind: "move"; folder: string } | { kind: "tag"; tag: string } | { kind: "delete" },
  ): Promise<void> {
    const total = files.length;
    let done = 0;
    let failure: unknown = null;
    let vaultChanged = false;
    const guarded = (guard: () => void) => () => {
      try {
        guard();
      } catch (error) {
        vaultChanged = true;
        throw error;
      }
    };
    try {
      const result = await this.exclusive(async (rawGuard) => {
        const guard = guarded(rawGuard);
        const vault = this.vault();
        if (action.kind === "move") {
          const plan = planBatchMove(files, action.folder, this.host.tree().lowerPaths);
          if (!plan.ok) throw `${this.t("nameCollision")}${plan.collision}`;
          done = total - plan.moves.length;
          if (plan.moves.length > 0 && action.folder !== "") this.host.expandFolder(action.folder);
          for (const move of plan.moves) {
            guard();
            await this.moveOne(move.from, move.to, undefined, guard);
            done += 1;
          }
        } else if (action.kind === "delete") {
          for (const path of files) {
            guard();
            this.host.setQuietUntil(Date.now() + QUIET_AFTER_WRITE_MS);
            await this.host.api.deleteEntry(vault, path);
            guard();
            this.host.onDeleted(path, false);
            done += 1;
          }
        } else {
          for (const path of files) {
            guard();
            if (this.host.hasPendingEdits(path)) throw this.t("pendingEdits");
            const note = await this.host.api.readNote(vault, path);
            guard();
            // The same update as the properties panel's, so the tag lands where the panel shows it.
            const tagged = addTag(note.content, action.tag);
            if (!tagged.ok) throw `${this.t("protectedProperties")}${path}`;
            if (tagged.changed) {
              if (this.host.hasPendingEdits(path)) throw this.t("pendingEdits");
              await this.host.saveTextNow(path, tagged.text, note.content);
              guard();
            }
            done += 1;
          }
        }
      }, true);
      if (!result.ran) throw this.t("waitForOperation");
    } catch (error) {
      failure = error;
    }
    if (failure instanceof Stale) {
      if (vaultChanged) throw `${done} / ${total} · ${this.t("vaultChanged")}`;
      return;
    }
    this.afterChange();
    if (failure !== null) throw `${done} / ${total} · ${this.describeError(failure)}`;
    this.host.notify(`${this.t("processedFiles")}${done}`, "success");
  }

  // Moves one dropped entry into a folder ("" for the root).
  async moveInto(path: string, folder: string): Promise<void> {
    if (folder !== "") this.host.expandFolder(folder);
    await this.renameEntry(path, joinPath(folder, baseName(path)));
  }

  newNote(folder: string): void {
    if (folder !== "") this.host.expandFolder(folder);
    void Promise.resolve(this.host.createNoteInFolder(folder)).catch((error) => this.showError(error));
  }

  // Creating a canvas or a folder is a file operation too; its failure stays in the dialog.
  // False when the vault changed meanwhile.
  private async createEntry(create: (vault: string) => Promise<void>): Promise<boolean> {
    let failure: unknown = null;
    try {
      const result = await this.exclusive(async (guard) => {
        this.host.setQuietUntil(Date.now() + QUIET_AFTER_WRITE_MS);
        await create(this.vault());
        guard();
      }, true);
      if (!result.ran) throw this.t("waitForOperation");
    } catch (error) {
      failure = error;
    }
    if (failure instanceof Stale) return false;
    if (failure !== null) throw this.describeError(failure);
    this.afterChange();
    return true;
  }

  newCanvas(folder: string): void {
    this.host.ask({
      title: dict(this.host.language(), "enterCanvasName"),
      prompt: dict(this.host.language(), "enterCanvasName"),
      initialValue: this.t("newCanvasName"),
      run: async (value) => {
        const name = value.toLowerCase().endsWith(".canvas") ? value : `${value}.canvas`;
        const path = joinPath(folder, name);
        const created = await this.createEntry(async (vault) => {
          // The back-end writes an empty canvas for a ".canvas" path without content.
          await this.host.api.createNote(vault, path, null);
        });
        if (!created) return;
        if (folder !== "") this.host.expandFolder(folder);
        this.host.openNote(path, { created: true });
      },
    });
  }

  newFolder(parent: string): void {
    this.host.ask({
      title: dict(this.host.language(), "enterFolderName"),
      prompt: dict(this.host.language(), "enterFolderName"),
      run: async (value) => {
        const path = joinPath(parent, value);
        if (!(await this.createEntry((vault) => this.host.api.createFolder(vault, path)))) return;
        if (parent !== "") this.host.expandFolder(parent);
      },
    });
  }

  // ---- History and trash ----

  // Restores a history version of a note. Answers the offer to undo it (the version the restore
  // itself made of the text it replaced), or null when none could be found.
  async restoreSnapshot(path: string, snapshotId: string): Promise<UndoOffer | null> {
    let offer: UndoOffer | null = null;
    let failure: unknown = null;
    try {
      const result = await this.exclusive(async (guard) => {
        const vault = this.vault();
        const before = await this.host.api.listNoteSnapshots(vault, path);
        guard();
        if (!before.some((s) => s.id === snapshotId)) throw this.t("versionGone");
        const restored = await this.host.api.restoreNoteSnapshot(vault, path, snapshotId);
        guard();
        this.host.onTextReplaced(path, restored.content);
        const known = new Set(before.map((s) => s.id));
        let made: string | null = null;
        try {
          const after = await this.host.api.listNoteSnapshots(vault, path);
          made = after.find((s) => !known.has(s.id))?.id ?? null;
        } catch {
          // The restore itself succeeded; only the undo cannot be offered.
        }
        guard();
        if (made !== null) offer = { path, restoredText: restored.content, snapshotId: made };
      }, true);
      if (!result.ran) throw this.t("waitForOperation");
    } catch (error) {
      failure = error;
    }
    if (failure instanceof Stale) return null;
    if (failure !== null) throw this.describeError(failure);
    this.undoOffer = offer;
    this.afterChange();
    const current = offer;
    const actions: NoticeAction[] = current ? [{ label: this.t("undoRestore"), run: () => void this.undoRestore(current) }] : [];
    this.host.notify(`${this.t("versionRestored")} · ${path}`, "success", actions);
    return offer;
  }

  // An edit of the note withdraws the offer: undoing would throw the edit away.
  withdrawUndoOffer(path: string): void {
    if (this.undoOffer?.path === path) this.undoOffer = null;
  }

  currentUndoOffer(): UndoOffer | null {
    return this.undoOffer;
  }

  // Undoes a restore, but only while the note still holds exactly the restored text.
  async undoRestore(offer: UndoOffer): Promise<void> {
    try {
      const result = await this.exclusive(async (guard) => {
        if (this.undoOffer !== offer) throw this.t("fileChanged");
        const vault = this.vault();
        const now = await this.host.api.readNote(vault, offer.path);
        guard();
        if (now.content !== offer.restoredText) throw this.t("fileChanged");
        const restored = await this.host.api.restoreNoteSnapshot(vault, offer.path, offer.snapshotId);
        guard();
        this.undoOffer = null;
        this.host.onTextReplaced(offer.path, restored.content);
      });
      if (!result.ran) return;
    } catch (error) {
      if (error instanceof Stale) return;
      this.undoOffer = null;
      this.host.notify(this.describeError(error), "error");
      return;
    }
    this.afterChange();
  }

  // Restores an entry from the trash; answers the path it came back under.
  async restoreTrashEntry(trashId: string, originalPath: string): Promise<string | null> {
    let restoredPath: string | null = null;
    let failure: unknown = null;
    try {
      const result = await this.exclusive(async (guard) => {
        this.host.setQuietUntil(Date.now() + QUIET_AFTER_WRITE_MS);
        restoredPath = await this.host.api.restoreTrashEntry(this.vault(), trashId);
        guard();
      }, true);
      if (!result.ran) throw this.t("waitForOperation");
    } catch (error) {
      failure = error;
    }
    if (failure instanceof Stale) return null;
    if (failure !== null) throw this.describeError(failure);
    const path: string = restoredPath ?? originalPath;
    const renamed = path !== originalPath;
    this.host.notify(`${this.t(renamed ? "restoredRenamed" : "restored")}${path}`, "success");
    const lower = path.toLowerCase();
    if (lower.endsWith(".md") || lower.endsWith(".canvas")) this.host.openNote(path, {});
    this.afterChange();
    return path;
  }

  async purgeTrashEntry(trashId: string): Promise<void> {
    const vault = this.vault();
    await this.host.api.purgeTrashEntry(vault, trashId);
  }

  async emptyTrash(): Promise<void> {
    const vault = this.vault();
    await this.host.api.emptyTrash(vault);
  }
}
