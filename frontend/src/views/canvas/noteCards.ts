// The texts that note cards show, read without opening the notes: at most four reads at a time,
// the cards in view first, each kept per path and modification time so that panning back and
// forth reads nothing again.

export type NoteCardText = { state: "loading" } | { state: "ready"; text: string } | { state: "failed" };

export const MAX_READS = 4;
export const PREVIEW_LENGTH = 260;

interface Entry {
  stamp: number | undefined;
  value: NoteCardText;
  listeners: Set<() => void>;
}

const LOADING: NoteCardText = { state: "loading" };

const defaultLater = (run: () => void) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => run()) : setTimeout(run, 0));

export class NoteCardTexts {
  private readonly entries = new Map<string, Entry>();
  private readonly waiting = new Set<string>();
  private running = 0;
  private disposed = false;
  private picking = false;
  private readonly arrived = new Set<Entry>();

  constructor(
    private readonly read: (path: string) => Promise<string>,
    // The note's modification time as the index knows it; a new one reads the note again.
    private readonly stamp: (path: string) => number | undefined,
    // A test of whether a note's card is in view now (those are read first), made once for each
    // round of picking, so that the view is measured once rather than for every waiting note.
    private readonly inView: () => (path: string) => boolean,
    // When the cards hear of texts that arrived: once per frame, so that hundreds of reads
    // settling one after another redraw the board a few times rather than once for each.
    private readonly later: (run: () => void) => void = defaultLater,
  ) {}

  get(path: string): NoteCardText {
    return this.entries.get(path)?.value ?? LOADING;
  }

  subscribe(path: string, listener: () => void): () => void {
    const entry = this.entry(path);
    entry.listeners.add(listener);
    return () => entry.listeners.delete(listener);
  }

  // Asks for a note's text; nothing is read again while the one held is current.
  want(path: string): void {
    const entry = this.entry(path);
    const stamp = this.stamp(path);
    if (entry.value.state !== "loading" && entry.stamp === stamp) return;
    if (entry.value.state === "loading" && this.waiting.has(path)) return;
    this.waiting.add(path);
    // The cards of one rendering ask one after another; picking starts once all of them have, so
    // that those in view go first.
    if (!this.picking) {
      this.picking = true;
      queueMicrotask(() => {
        this.picking = false;
        this.pump();
      });
    }
  }

  // The board is gone: reads under way change nothing.
  dispose(): void {
    this.disposed = true;
    this.waiting.clear();
  }

  private entry(path: string): Entry {
    let entry = this.entries.get(path);
    if (!entry) {
      entry = { stamp: undefined, value: LOADING, listeners: new Set() };
      this.entries.set(path, entry);
    }
    return entry;
  }

  private next(visible: (path: string) => boolean): string | undefined {
    let fallback: string | undefined;
    for (const path of this.waiting) {
      if (visible(path)) return path;
      fallback ??= path;
    }
    return fallback;
  }

  private pump(): void {
    if (this.disposed || this.running >= MAX_READS || this.waiting.size === 0) return;
    const visible = this.inView();
    while (!this.disposed && this.running < MAX_READS) {
      const path = this.next(visible);
      if (path === undefined) return;
      this.waiting.delete(path);
      const stamp = this.stamp(path);
      this.running += 1;
      this.read(path).then(
        (text) => this.settle(path, stamp, { state: "ready", text }),
        () => this.settle(path, stamp, { state: "failed" }),
      );
    }
  }

  private settle(path: string, stamp: number | undefined, value: NoteCardText): void {
    this.running -= 1;
    if (this.disposed) return;
    const entry = this.entry(path);
    entry.stamp = stamp;
    entry.value = value;
    if (this.arrived.size === 0) {
      this.later(() => {
        const entries = [...this.arrived];
        this.arrived.clear();
        if (this.disposed) return;
        for (const settled of entries) for (const listener of settled.listeners) listener();
      });
    }
    this.arrived.add(entry);
    this.pump();
  }
}

// What a note card shows: the text without a leading front-matter block, cut to 260 characters,
// or the path when nothing is left.
export function notePreview(text: string, path: string): string {
  let body = text.replace(/^\ufeff/, "");
  const front = /^---\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/.exec(body);
  if (front) body = body.slice(front[0].length);
  body = body.trim();
  if (body === "") return path;
  return body.length > PREVIEW_LENGTH ? body.slice(0, PREVIEW_LENGTH) : body;
}

// The title shown in a note card's header: the file name without ".md".
export function noteCardTitle(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.toLowerCase().endsWith(".md") ? name.slice(0, -3) : name;
}
