// The open notes' texts and what the interface last knew to be on disk for each of them. Every
// read remembers the vault session and its own serial number, so that a read overtaken by a newer
// one, or by a change of vault, changes nothing.

import type { AppApi } from "../api/appApi";
import type { NoteContent, NoteMeta } from "../api/types";
import { noteTitleFromPath, parseNoteMeta } from "../lib/noteParser";
import { compareLowerPaths, isNotePath } from "../lib/paths";
import type { AppView, ViewStore } from "./appView";
import { withNote } from "./noteIndex";
import type { WriteQueue } from "./writeQueue";

export interface NoteTextsDeps {
  store: ViewStore;
  api: AppApi;
  queue: WriteQueue;
  now: () => number;
  reportError: (error: unknown) => void;
}

// What a view may ask of the open texts: one text, and word when that one text changes.
export interface OpenTexts {
  get(path: string): string | undefined;
  watch(path: string, listener: () => void): () => void;
}

export class NoteTexts implements OpenTexts {
  private disk = new Map<string, string>();
  private loadSerials = new Map<string, number>();
  private readonly watchers = new Map<string, Set<() => void>>();
  private seen: ReadonlyMap<string, string>;
  // Reads started ahead for the vault being opened (see `readAhead`), by path.
  private ahead: { vault: string; reads: Map<string, Promise<NoteContent>> } | null = null;

  constructor(private readonly deps: NoteTextsDeps) {
    this.seen = deps.store.value.texts;
    deps.store.subscribe(() => this.notifyWatchers());
  }

  get(path: string): string | undefined {
    return this.view.texts.get(path);
  }

  // The listener hears of changes of this path's text only: a keystroke in one note costs the
  // views of other texts nothing, however many are open.
  watch(path: string, listener: () => void): () => void {
    let set = this.watchers.get(path);
    if (!set) this.watchers.set(path, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.watchers.get(path) === set) this.watchers.delete(path);
    };
  }

  private notifyWatchers(): void {
    const texts = this.view.texts;
    const before = this.seen;
    if (texts === before) return;
    this.seen = texts;
    for (const [path, listeners] of [...this.watchers]) {
      if (before.get(path) === texts.get(path)) continue;
      for (const listener of [...listeners]) listener();
    }
  }

  private get view(): AppView {
    return this.deps.store.value;
  }

  // A new vault session starts with nothing read.
  reset(): void {
    this.disk = new Map();
    this.loadSerials = new Map();
  }

  // Starts reading the notes a vault's stored workspace will show while the rest of the opening
  // goes on, all at once, so that the restore finds them read instead of asking for one after the
  // other behind the back-end's other work. Each read is used once, by the first load of its path
  // in that vault; `endReadAhead` drops the ones left unused once the workspace is restored.
  readAhead(vault: string, paths: readonly string[]): void {
    const reads = new Map<string, Promise<NoteContent>>();
    for (const path of new Set(paths)) {
      const read = this.deps.api.readNote(vault, path);
      // A failure is reported by the load that takes the read, if one does.
      read.catch(() => undefined);
      reads.set(path, read);
    }
    this.ahead = { vault, reads };
  }

  endReadAhead(vault: string): void {
    if (this.ahead?.vault === vault) this.ahead = null;
  }

  private takeAhead(vault: string, path: string): Promise<NoteContent> | undefined {
    if (this.ahead?.vault !== vault) return undefined;
    const read = this.ahead.reads.get(path);
    this.ahead.reads.delete(path);
    return read;
  }

  diskVersion(path: string): string | undefined {
    return this.disk.get(path);
  }

  // Loads a note into the open texts. A note edited after `clock` keeps the edited text; a read that
  // a newer one overtook, or that belongs to an earlier session, changes nothing.
  async load(path: string, clock = this.deps.queue.clock()): Promise<string | undefined> {
    const { queue, api } = this.deps;
    const vault = this.view.vault?.path;
    if (!vault) return undefined;
    if (queue.changed(path, clock)) return this.view.texts.get(path);
    const session = queue.session();
    const serial = (this.loadSerials.get(path) ?? 0) + 1;
    this.loadSerials.set(path, serial);
    let content: string;
    try {
      content = (await (this.takeAhead(vault, path) ?? api.readNote(vault, path))).content;
    } catch (error) {
      if (session === queue.session() && this.loadSerials.get(path) === serial) this.deps.reportError(error);
      return undefined;
    }
    if (session !== queue.session() || this.loadSerials.get(path) !== serial) return undefined;
    // Typing during the read wins; the disk version stays as it was, so that the next write sees
    // the change on disk and keeps it as a conflict copy instead of overwriting it.
    if (queue.changed(path, clock)) return this.view.texts.get(path);
    this.disk.set(path, content);
    if (this.view.texts.get(path) !== content) {
      const texts = new Map(this.view.texts);
      texts.set(path, content);
      this.deps.store.set({ texts });
    }
    return content;
  }

  // A note's text for showing it elsewhere (embeds, the hover preview): its open text, else read
  // from disk without opening it.
  async text(path: string): Promise<string> {
    const open = this.view.texts.get(path);
    if (open !== undefined) return open;
    const vault = this.view.vault?.path;
    if (!vault) throw new Error("no vault is open");
    return (await this.deps.api.readNote(vault, path)).content;
  }

  // A note's text for views that read many notes (Today, the graph): its open text when it was
  // edited here after `clock`, else the text on disk. Rejects once another vault was opened.
  async fresh(path: string, clock: number): Promise<string> {
    const vault = this.view.vault?.path;
    const { queue } = this.deps;
    const session = queue.session();
    const local = () => (queue.changed(path, clock) ? this.view.texts.get(path) : undefined);
    if (!vault) throw new Error("Vault changed");
    const edited = local();
    if (edited !== undefined) return edited;
    const { content } = await this.deps.api.readNote(vault, path);
    if (session !== queue.session()) throw new Error("Vault changed");
    return local() ?? content;
  }

  // The user's edit: the open text and the note's index entry follow; the caller queues the write.
  edit(path: string, text: string): void {
    this.show(path, text, this.deps.now());
  }

  // A write of the queue reached the disk.
  written(path: string, body: string): void {
    this.disk.set(path, body);
  }

  // A text this interface itself put on disk (a history restore, a new note): it is the open text
  // and the disk version, without counting as an edit.
  replaced(path: string, content: string, modifiedMs = this.deps.now()): void {
    this.disk.set(path, content);
    if (this.view.texts.get(path) === content && !isNotePath(path)) return;
    this.show(path, content, modifiedMs, this.view.texts.get(path) === content);
  }

  // Saves a note's new text at once through the write queue; `expected` is the text it was read
  // with, so that a change on disk meanwhile is kept as a conflict copy.
  async saveNow(path: string, content: string, expected: string): Promise<void> {
    const { queue } = this.deps;
    if (!this.view.vault) return;
    if (!queue.changed(path)) this.disk.set(path, expected);
    this.show(path, content, this.deps.now());
    queue.record(path, content);
    await queue.write(path);
  }

  private show(path: string, text: string, modifiedMs: number, sameText = false): void {
    const change: Partial<AppView> = {};
    if (!sameText) {
      const texts = new Map(this.view.texts);
      texts.set(path, text);
      change.texts = texts;
    }
    if (isNotePath(path)) change.index = withNote(this.view.index, parseNoteMeta(path, text, modifiedMs));
    this.deps.store.set(change);
  }

  // After a rename or move: texts, disk versions and index entries follow to the new paths. The
  // change of the snapshot is returned, so that the caller shows it together with its own.
  remap(map: (path: string) => string): Pick<AppView, "texts" | "index"> {
    const texts = remapMap(this.view.texts, map);
    this.disk = remapMap(this.disk, map);
    this.loadSerials = remapMap(this.loadSerials, map);
    const notes = this.view.index.notes.map((note): NoteMeta => {
      const path = map(note.path);
      if (path === note.path) return note;
      const text = texts.get(path);
      return text !== undefined && isNotePath(path)
        ? parseNoteMeta(path, text, note.modified_ms)
        : { ...note, path, title: noteTitleFromPath(path) };
    });
    notes.sort((a, b) => compareLowerPaths(a.path, b.path));
    return { texts, index: { ...this.view.index, notes } };
  }

  // After a deletion: what is gone leaves the texts, the disk versions and the index.
  drop(gone: (path: string) => boolean): Pick<AppView, "texts" | "index"> {
    const texts = new Map([...this.view.texts].filter(([p]) => !gone(p)));
    for (const p of [...this.disk.keys()]) if (gone(p)) this.disk.delete(p);
    const notes = this.view.index.notes.filter((note) => !gone(note.path));
    return { texts, index: { ...this.view.index, notes } };
  }

  // The texts kept after a refresh from disk; the disk versions of the others are forgotten.
  retained(keep: (path: string) => boolean): Map<string, string> {
    const texts = new Map(this.view.texts);
    for (const path of [...texts.keys()]) {
      if (!keep(path)) {
        texts.delete(path);
        this.disk.delete(path);
      }
    }
    return texts;
  }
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
