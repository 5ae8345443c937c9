// The Today tab's state: the scan that gathers the vault's open tasks (newest notes first, each
// note's entry reused while it is unchanged) and the completion of one task straight into its note.

import type { NoteMeta } from "../api/types";
import { completeTask, readTasks, type OpenTask } from "../lib/tasks";

export interface TodayEntry {
  version: number;
  daily: boolean;
  live: boolean;
  tasks: OpenTask[];
  preview: string;
  // The text the tasks were read from, kept only when there are tasks.
  text: string | null;
}

export interface TodayTask extends OpenTask {
  path: string;
}

export interface TodaySnapshot {
  scanning: boolean;
  completing: boolean;
  // Paths in scan order (newest first) whose entries hold tasks.
  order: string[];
  entries: ReadonlyMap<string, TodayEntry>;
  failed: string[];
}

export type CompletionResult = "completed" | "stale" | "failed";

export interface TodayDeps {
  notes: () => readonly NoteMeta[];
  // The open texts of the pending-write queue.
  openTexts: () => ReadonlyMap<string, string>;
  dailyPath: () => string;
  // The read function: the open text when edited locally, else the text on disk.
  read: (path: string) => Promise<string>;
  // The notes that contain "[ ]", by the back-end's search.
  search: () => Promise<string[]>;
  // Gives the interface a turn between batches of reads.
  pause: () => Promise<void>;
  // Whether a file operation or a synchronisation runs.
  busy: () => boolean;
  // Writes the note's pending edit, if any.
  writePending: (path: string) => Promise<void>;
  // The note's text on disk.
  readDisk: (path: string) => Promise<string>;
  // Sets the open text and writes it at once, with `expected` as the text on disk.
  saveNow: (path: string, text: string, expected: string) => Promise<void>;
}

const CANDIDATE_SEARCH_ABOVE = 32;
const PARALLEL_READS = 4;
const YIELD_EVERY = 16;

export class TodayStore {
  private value: TodaySnapshot = { scanning: false, completing: false, order: [], entries: new Map(), failed: [] };
  private listeners = new Set<() => void>();
  private serial = 0;
  private scanned = false;

  constructor(private readonly deps: TodayDeps) {}

  get snapshot(): TodaySnapshot {
    return this.value;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(change: Partial<TodaySnapshot>): void {
    this.value = { ...this.value, ...change };
    for (const listener of this.listeners) listener();
  }

  // Drops every entry, so that the next scan reads every note again.
  forget(): void {
    this.set({ entries: new Map(), order: [] });
  }

  cancel(): void {
    this.serial += 1;
    if (this.value.scanning) this.set({ scanning: false });
  }

  // One scan; a newer one cancels it. Never runs while a task is being completed.
  async scan(): Promise<void> {
    if (this.value.completing) return;
    const serial = ++this.serial;
    const isCurrent = () => serial === this.serial;
    this.set({ scanning: true });
    const daily = this.deps.dailyPath().toLowerCase();
    const openTexts = this.deps.openTexts();
    const notes = [...this.deps.notes()].sort((a, b) => b.modified_ms - a.modified_ms);
    let candidates: Set<string> | null = null;
    if (!this.scanned && notes.length > CANDIDATE_SEARCH_ABOVE) {
      try {
        candidates = new Set(await this.deps.search());
      } catch {
        // Without the search every note is read.
        candidates = null;
      }
      if (!isCurrent()) return;
    }
    const previous = this.value.entries;
    const entries = new Map<string, TodayEntry>();
    const failed: string[] = [];
    const toRead: Array<{ note: NoteMeta; isDaily: boolean; live: boolean }> = [];
    for (const note of notes) {
      const isDaily = note.path.toLowerCase() === daily;
      const live = openTexts.get(note.path)?.includes("[ ]") ?? false;
      const old = previous.get(note.path);
      if (old && old.version === note.modified_ms && old.daily === isDaily && old.live === live) {
        entries.set(note.path, old);
        continue;
      }
      if (candidates && !candidates.has(note.path) && !isDaily && !live) {
        // Known to hold no "[ ]" at this version: an empty entry keeps later scans from reading it.
        entries.set(note.path, { version: note.modified_ms, daily: false, live: false, tasks: [], preview: "", text: null });
        continue;
      }
      toRead.push({ note, isDaily, live });
    }
    for (let from = 0; from < toRead.length; from += YIELD_EVERY) {
      const batch = toRead.slice(from, from + YIELD_EVERY);
      for (let at = 0; at < batch.length; at += PARALLEL_READS) {
        await Promise.all(
          batch.slice(at, at + PARALLEL_READS).map(async ({ note, isDaily, live }) => {
            let text: string;
            try {
              text = await this.deps.read(note.path);
            } catch {
              failed.push(note.path);
              return;
            }
            const reading = readTasks(text, isDaily);
            entries.set(note.path, {
              version: note.modified_ms,
              daily: isDaily,
              live,
              tasks: reading.tasks,
              preview: reading.preview,
              text: reading.tasks.length > 0 ? text : null,
            });
          }),
        );
        if (!isCurrent()) return;
      }
      await this.deps.pause();
      if (!isCurrent()) return;
    }
    this.scanned = true;
    const order = notes.map((note) => note.path).filter((path) => (entries.get(path)?.tasks.length ?? 0) > 0);
    this.set({ scanning: false, entries, order, failed: failed.sort() });
  }

  // The tasks in list order: the daily note's first, then the others' in scan order.
  tasks(dailyOnly: boolean): TodayTask[] {
    const { order, entries } = this.value;
    const daily = order.filter((path) => entries.get(path)?.daily);
    const rest = dailyOnly ? [] : order.filter((path) => !entries.get(path)?.daily);
    return [...daily, ...rest].flatMap((path) => entries.get(path)!.tasks.map((task) => ({ ...task, path })));
  }

  // Ticks one task off in its note. Stale when the note is no longer the text the task was read
  // from; refused while a file operation or a synchronisation runs. Nothing is changed unless the
  // result is "completed".
  async complete(task: TodayTask): Promise<CompletionResult> {
    if (this.value.completing) return "failed";
    const entry = this.value.entries.get(task.path);
    if (!entry?.text) return "stale";
    if (this.deps.busy()) return "failed";
    this.cancel();
    this.set({ completing: true });
    let result: CompletionResult = "failed";
    try {
      await this.deps.writePending(task.path);
      const current = await this.deps.readDisk(task.path);
      const open = this.deps.openTexts().get(task.path);
      const next = open !== undefined && open !== current ? null : completeTask(current, entry.text, task);
      if (next === null) {
        result = "stale";
      } else if (this.deps.busy()) {
        result = "failed";
      } else {
        await this.deps.saveNow(task.path, next, current);
        result = "completed";
      }
    } catch {
      result = "failed";
    }
    // The note's entry is read anew by the next scan.
    const entries = new Map(this.value.entries);
    entries.delete(task.path);
    this.set({ completing: false, entries, order: this.value.order.filter((path) => entries.has(path)) });
    return result;
  }
}
