// The draft journal keeps the unsaved text of every edited note in the back-end's drafts store while
// the write queue has not yet written it, so that a crash loses nothing. One row per (vault, path):
// at most one put every 120 ms and never two at once; when the same text is reported saved, the row
// goes and its draft is finished.

export const DRAFT_PUT_INTERVAL_MS = 120;

export interface DraftJournalDeps {
  now(): number;
  put(vault: string, path: string, id: string, content: string): Promise<string>;
  finish(vault: string, id: string, revision: string): Promise<unknown>;
  randomId(): string;
  failed(error: unknown): void;
}

interface Row {
  vault: string;
  path: string;
  id: string;
  body: string;
  sent: string | null;
  last: number;
  timer: ReturnType<typeof setTimeout> | null;
  task: Promise<void> | null;
  revision: string | null;
  removed: boolean;
}

// 32 lower-case hexadecimal digits from the platform's random source.
export function randomDraftId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export class DraftJournal {
  private readonly rows = new Map<string, Row>();

  constructor(private readonly deps: DraftJournalDeps) {}

  // The ids this run's journal has used, so that the recovery prompt does not offer them.
  ids(): Set<string> {
    return new Set([...this.rows.values()].map((row) => row.id));
  }

  edit(vault: string, path: string, body: string): void {
    const key = rowKey(vault, path);
    let row = this.rows.get(key);
    if (!row) {
      row = {
        vault,
        path,
        id: this.deps.randomId(),
        body,
        sent: null,
        last: -Infinity,
        timer: null,
        task: null,
        revision: null,
        removed: false,
      };
      this.rows.set(key, row);
    }
    row.body = body;
    this.schedule(row);
  }

  // The write queue wrote this text: the draft is no longer needed, unless the text changed since.
  async saved(vault: string, path: string, body: string): Promise<void> {
    const key = rowKey(vault, path);
    const row = this.rows.get(key);
    if (!row || row.body !== body) return;
    this.rows.delete(key);
    row.removed = true;
    if (row.timer !== null) clearTimeout(row.timer);
    row.timer = null;
    if (row.task) await row.task;
    if (row.revision === null) return;
    try {
      await this.deps.finish(row.vault, row.id, row.revision);
    } catch (error) {
      this.deps.failed(error);
    }
  }

  // Forgets every row of other vaults (a new vault was opened); their drafts stay for recovery.
  keepOnly(vault: string): void {
    for (const [key, row] of this.rows) {
      if (row.vault === vault) continue;
      if (row.timer !== null) clearTimeout(row.timer);
      row.removed = true;
      this.rows.delete(key);
    }
  }

  private schedule(row: Row): void {
    if (row.timer !== null || row.task !== null) return;
    const delay = Math.max(0, row.last + DRAFT_PUT_INTERVAL_MS - this.deps.now());
    row.timer = setTimeout(() => {
      row.timer = null;
      this.put(row);
    }, delay);
  }

  private put(row: Row): void {
    if (row.removed) return;
    const body = row.body;
    row.last = this.deps.now();
    row.task = (async () => {
      try {
        row.revision = await this.deps.put(row.vault, row.path, row.id, body);
        row.sent = body;
      } catch (error) {
        // No retry loop: the next edit tries again.
        row.sent = body;
        this.deps.failed(error);
      }
    })();
    void row.task.then(() => {
      row.task = null;
      // The body changed while the put was on its way: another put follows.
      if (!row.removed && row.body !== row.sent) this.schedule(row);
    });
  }
}

function rowKey(vault: string, path: string): string {
  return `${vault}\u0000${path}`;
}
