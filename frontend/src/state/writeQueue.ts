// The pending-write queue of one vault session. Every change of a note's text is recorded here and
// written through the back-end's checked write: 380 ms after typing pauses, and at the latest 2 s
// after the first unsaved edit. Writes of one path never overlap; different paths write
// independently. A failed write keeps its text pending until a later write of it succeeds.

export const WRITE_DEBOUNCE_MS = 380;
export const WRITE_MAX_DELAY_MS = 2000;
export const PENDING_WRITES_MESSAGE = "Pending writes";

export interface WriteQueueDeps {
  now(): number;
  // Writes the text; resolves with the vault-relative path of a conflict copy, or null.
  write(vault: string, path: string, body: string, expected: string | undefined): Promise<string | null>;
  // The last text known to be on disk for the path, if any.
  diskVersion(path: string): string | undefined;
  // Called right before each write starts (the refresher keeps quiet meanwhile).
  beforeWrite(path: string): void;
  // Called after a write of this session succeeded.
  written(vault: string, path: string, body: string, conflictCopy: string | null): void;
  // A write started by the timer failed.
  failed(error: unknown): void;
}

export interface WriteQueueStatus {
  pending: number;
  running: number;
  failed: boolean;
}

interface PendingEntry {
  body: string;
  version: number;
}

interface RunningWrite {
  version: number;
  task: Promise<void>;
}

type Listener = () => void;

export class WriteQueue {
  private pending = new Map<string, PendingEntry>();
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private started = new Map<string, number>();
  private running = new Map<string, RunningWrite>();
  private versions = new Map<string, number>();
  private failedPaths = new Set<string>();
  private revision = 0;
  private epoch = 0;
  private vault: string | null = null;
  private readonly listeners = new Set<Listener>();
  private lastStatus: WriteQueueStatus | null = null;

  constructor(private readonly deps: WriteQueueDeps) {}

  // A new session for a vault; refused while a write is pending or running, so that no edit of the
  // previous vault can be dropped.
  startSession(vault: string): number {
    if (this.pending.size > 0 || this.running.size > 0) throw PENDING_WRITES_MESSAGE;
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.started.clear();
    this.versions.clear();
    this.failedPaths.clear();
    this.epoch += 1;
    this.vault = vault;
    this.emit();
    return this.epoch;
  }

  session(): number {
    return this.epoch;
  }

  owns(vault: string): boolean {
    return this.vault === vault;
  }

  clock(): number {
    return this.revision;
  }

  dirty(): boolean {
    return this.pending.size > 0;
  }

  // True while the path has an unwritten edit, or when it changed after the given clock value.
  changed(path: string, since?: number): boolean {
    if (this.pending.has(path)) return true;
    return since !== undefined && (this.versions.get(path) ?? 0) > since;
  }

  pendingPaths(): string[] {
    return [...this.pending.keys()];
  }

  pendingBody(path: string): string | undefined {
    return this.pending.get(path)?.body;
  }

  // The same object while the counts stay the same, so that an edit of a note that was already
  // pending changes nothing the status bar shows.
  status(): WriteQueueStatus {
    const next = { pending: this.pending.size, running: this.running.size, failed: this.failedPaths.size > 0 };
    const last = this.lastStatus;
    if (last && last.pending === next.pending && last.running === next.running && last.failed === next.failed) return last;
    this.lastStatus = next;
    return next;
  }

  // Records a change of the path's text and (re)starts its timer.
  record(path: string, body: string): void {
    if (this.vault === null) return;
    this.revision += 1;
    this.versions.set(path, this.revision);
    this.pending.set(path, { body, version: this.revision });
    const now = this.deps.now();
    if (!this.started.has(path)) this.started.set(path, now);
    this.schedule(path, now);
    this.emit();
  }

  // Writes one path now: after the running write of the same path, if any.
  write(path: string): Promise<void> {
    const vault = this.vault;
    const epoch = this.epoch;
    const prior = this.running.get(path);
    const entry = this.pending.get(path);
    const version = entry?.version ?? prior?.version ?? 0;
    this.clearTimer(path);
    const task = (async () => {
      if (prior) {
        try {
          await prior.task;
        } catch (error) {
          // The failure belongs to this write too unless a newer edit has arrived since.
          if ((this.pending.get(path)?.version ?? 0) <= prior.version) throw error;
        }
      }
      const current = this.pending.get(path);
      if (!current || vault === null || epoch !== this.epoch) return;
      const firstEdit = this.started.get(path);
      this.started.delete(path);
      this.deps.beforeWrite(path);
      let copy: string | null;
      try {
        copy = await this.deps.write(vault, path, current.body, this.deps.diskVersion(path));
      } catch (error) {
        if (epoch === this.epoch) {
          this.failedPaths.add(path);
          if (!this.started.has(path) && firstEdit !== undefined) this.started.set(path, firstEdit);
        }
        throw error;
      }
      if (epoch !== this.epoch) return;
      this.failedPaths.delete(path);
      if (this.pending.get(path)?.version === current.version) this.pending.delete(path);
      this.deps.written(vault, path, current.body, copy);
    })();
    const record: RunningWrite = { version, task };
    this.running.set(path, record);
    this.emit();
    const settle = () => {
      if (this.running.get(path) === record) this.running.delete(path);
      this.emit();
    };
    task.then(settle, settle);
    return task;
  }

  // Writes every pending and running path until none is left; rejects with the first failure.
  async drain(): Promise<void> {
    for (;;) {
      const paths = new Set([...this.pending.keys(), ...this.running.keys()]);
      if (paths.size === 0) return;
      await Promise.all(
        [...paths].map((path) => (this.pending.has(path) ? this.write(path) : this.running.get(path)!.task)),
      );
    }
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private schedule(path: string, now: number): void {
    this.clearTimer(path);
    const first = this.started.get(path) ?? now;
    const delay = Math.max(0, Math.min(WRITE_DEBOUNCE_MS, first + WRITE_MAX_DELAY_MS - now));
    this.timers.set(
      path,
      setTimeout(() => {
        this.timers.delete(path);
        this.write(path).catch((error) => this.deps.failed(error));
      }, delay),
    );
  }

  private clearTimer(path: string): void {
    const timer = this.timers.get(path);
    if (timer !== undefined) clearTimeout(timer);
    this.timers.delete(path);
  }

  private emit(): void {
    for (const listener of this.listeners) listener();
  }
}
