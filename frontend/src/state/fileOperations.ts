// File operations of the open vault: one at a time, each after every pending edit and the pending
// workspace save are written; and how the open texts, tabs and lists follow a rename, a move or a
// deletion made by one of them.

import type { AppApi } from "../api/appApi";
import { isAtOrBelow, remapList, remapPaths } from "../lib/remapPaths";
import type { AppView, ViewStore } from "./appView";
import { newNotePath, withCreatedFile } from "./noteIndex";
import type { NoteTexts } from "./noteTexts";
import { focusedPane, movePaths, retainPaths, setMode, type Workspace } from "./workspace";
import type { WriteQueue } from "./writeQueue";

export const QUIET_AFTER_WRITE_MS = 800;

// What the controller needs of the file operations the tree hands out: a history restore's undo
// offer is withdrawn as soon as the note is edited.
export interface FileOpsLink {
  withdrawUndoOffer(path: string): void;
}

export interface FileOperationsDeps {
  store: ViewStore;
  api: AppApi;
  queue: WriteQueue;
  texts: NoteTexts;
  flushWorkspace: () => Promise<void>;
  setWorkspace: (workspace: Workspace) => void;
  openNote: (path: string, options: { created: boolean; line: number }) => Promise<boolean>;
  requestRefresh: () => void;
  quietFor: (ms: number) => void;
  untitled: () => string;
  // A sync runs: file operations wait for it.
  syncing: () => boolean;
  scheduleSync: (delayMs: number) => void;
  busyNotice: () => void;
  reportError: (error: unknown) => void;
}

export class FileOperations {
  private link: FileOpsLink | null = null;

  constructor(private readonly deps: FileOperationsDeps) {}

  private get view(): AppView {
    return this.deps.store.value;
  }

  // One file operation at a time, never during a sync; each first writes every pending edit and
  // the pending workspace save.
  async run(operation: () => Promise<void>): Promise<void> {
    if (!this.begin()) {
      this.deps.busyNotice();
      return;
    }
    try {
      await this.deps.queue.drain();
      await this.deps.flushWorkspace();
      await operation();
    } catch (error) {
      this.deps.reportError(error);
    } finally {
      this.end();
    }
  }

  // The shared busy flag of file operations started elsewhere (the tree): false, and nothing
  // marked, while another file operation or a sync runs.
  begin(): boolean {
    if (this.view.fileOperationRunning || this.deps.syncing()) return false;
    this.deps.store.set({ fileOperationRunning: true });
    return true;
  }

  end(): void {
    if (this.view.fileOperationRunning) this.deps.store.set({ fileOperationRunning: false });
  }

  attach(link: FileOpsLink | null): void {
    this.link = link;
  }

  edited(path: string): void {
    this.link?.withdrawUndoOffer(path);
  }

  // After a rename or move: every open text, disk version, tab, history entry, bookmark and recent
  // note at the old path (or below it, for a folder) follows to the new path.
  renamed(oldPath: string, newPath: string, isDir: boolean): void {
    const map = remapPaths(oldPath, newPath, isDir);
    const moved = movePaths(this.view.workspace, map);
    const workspace: Workspace = {
      ...moved,
      recentNotes: remapList(this.view.workspace.recentNotes, map),
      bookmarks: remapList(this.view.workspace.bookmarks, map),
    };
    const jump = this.view.jump && { ...this.view.jump, path: map(this.view.jump.path) };
    const editorFocus = this.view.editorFocus && { ...this.view.editorFocus, path: map(this.view.editorFocus.path) };
    this.deps.store.set({ ...this.deps.texts.remap(map), jump, editorFocus });
    this.deps.setWorkspace(workspace);
  }

  // After a deletion: the entry (and, for a folder, everything below it) leaves the open texts, the
  // disk versions, the tabs, the history, the closed tabs, the recent notes and the bookmarks.
  deleted(path: string, isDir: boolean): void {
    const gone = (p: string) => isAtOrBelow(p, path, isDir);
    this.deps.store.set(this.deps.texts.drop(gone));
    this.deps.setWorkspace(retainPaths(this.view.workspace, (p) => !gone(p)));
  }

  // Creates a note by title in a folder (the vault root by default) and opens it.
  createNote(options: { folder?: string; title?: string; content?: string; live?: boolean } = {}): Promise<void> {
    return this.run(async () => {
      const vault = this.view.vault?.path;
      if (!vault) return;
      const { queue, api, texts } = this.deps;
      const session = queue.session();
      const path = newNotePath(this.view.index.notes, options.folder ?? "", options.title ?? "", this.deps.untitled());
      this.deps.quietFor(QUIET_AFTER_WRITE_MS);
      const note = await api.createNote(vault, path, options.content ?? null);
      if (session !== queue.session()) return;
      // The tree shows the new note together with its tab; the refresh below confirms it.
      this.deps.store.set({ tree: withCreatedFile(this.view.tree, note.path, note.modified_ms) });
      texts.replaced(note.path, note.content, note.modified_ms);
      await this.deps.openNote(note.path, { created: true, line: 1 });
      const pane = focusedPane(this.view.workspace);
      if (options.live || pane.mode === "reading") this.deps.setWorkspace(setMode(this.view.workspace, pane.id, "live"));
      this.deps.requestRefresh();
      this.deps.scheduleSync(2000);
    });
  }
}
