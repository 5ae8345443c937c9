// Re-reads a vault's tree and index after changes on disk. Change events arrive in bursts and the
// interface's own writes cause them too, so a refresh waits at least 300 ms and until the quiet-until
// time that the interface's own writes set; results that a newer change or edit has overtaken are
// dropped and the refresh asked for again.

import type { IndexScanResult, TreeNode } from "../api/types";

export const REFRESH_MIN_DELAY_MS = 300;
export const QUIET_MARGIN_MS = 40;

export interface RefresherDeps {
  vault: string;
  now(): number;
  quietUntil(): number;
  // Edits pending, the workspace being restored, a file operation or a sync running.
  busy(): boolean;
  // A counter that grows with every local edit (the write queue's clock).
  editClock(): number;
  listTree(vault: string): Promise<TreeNode[]>;
  scanIndex(vault: string): Promise<IndexScanResult>;
  apply(tree: TreeNode[], index: IndexScanResult, editClockAtStart: number): void | Promise<void>;
  failed(error: unknown): void;
}

export class VaultRefresher {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private changes = 0;
  private stopped = false;

  constructor(private readonly deps: RefresherDeps) {}

  // The handler of "vault-changed": only the open vault's own path counts.
  onVaultChanged(payload: unknown): void {
    if (payload !== this.deps.vault) return;
    this.request();
  }

  // Counts a change and asks for a refresh; the interface's own requests count too.
  request(): void {
    if (this.stopped) return;
    this.changes += 1;
    this.schedule();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  isRunning(): boolean {
    return this.running;
  }

  private schedule(): void {
    if (this.timer !== null || this.stopped) return;
    const delay = Math.max(REFRESH_MIN_DELAY_MS, this.deps.quietUntil() - this.deps.now() + QUIET_MARGIN_MS);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.fire();
    }, delay);
  }

  private async fire(): Promise<void> {
    if (this.stopped) return;
    if (this.running || this.deps.busy() || this.deps.quietUntil() > this.deps.now()) {
      this.schedule();
      return;
    }
    this.running = true;
    const changesAtStart = this.changes;
    const clockAtStart = this.deps.editClock();
    try {
      const [tree, index] = await Promise.all([
        this.deps.listTree(this.deps.vault),
        this.deps.scanIndex(this.deps.vault),
      ]);
      this.running = false;
      if (this.stopped) return;
      if (this.changes !== changesAtStart || this.deps.editClock() !== clockAtStart || this.deps.busy()) {
        this.schedule();
        return;
      }
      await this.deps.apply(tree, index, clockAtStart);
    } catch (error) {
      this.running = false;
      if (!this.stopped) this.deps.failed(error);
    }
  }
}
