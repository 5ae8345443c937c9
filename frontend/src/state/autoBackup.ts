// The automatic daily backup of the open vault, while its switch is on. The first check comes 800 ms
// after the vault opens (or the switch turns on) and another whenever the page becomes visible; one
// check runs at a time. A check backs up once per local day per session: a busy workspace defers it
// by 15 s, a backup made or a day already covered waits 60 s, and a failure waits 30 minutes.
// Closing the vault or turning the switch off stops it.

export const FIRST_CHECK_MS = 800;
export const DEFER_MS = 15_000;
export const NEXT_CHECK_MS = 60_000;
export const AFTER_FAILURE_MS = 30 * 60_000;

export interface AutoBackupClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface AutoBackupDeps {
  clock: AutoBackupClock;
  // The vault open now; a check for another one defers.
  openVault: () => string | null;
  // The workspace is restoring, a sync or file operation runs, or edits are pending.
  busy: () => boolean;
  create: (vaultPath: string) => Promise<unknown>;
  created: (vaultPath: string) => void;
  failed: (vaultPath: string, error: unknown) => void;
}

// The local calendar day of an instant.
export function localDay(ms: number): string {
  const date = new Date(ms);
  return `${date.getFullYear()}-${date.getMonth() + 1}-${date.getDate()}`;
}

export class AutoBackup {
  private vault: string | null = null;
  private timer: unknown = null;
  private running = false;
  // Each start or stop begins a new generation; a check of an older one schedules nothing.
  private generation = 0;
  private readonly lastDay = new Map<string, string>();

  constructor(private readonly deps: AutoBackupDeps) {}

  // Follows the open vault and its switch: idempotent, so the controller calls it on every change.
  update(vaultPath: string | null, enabled: boolean): void {
    const wanted = enabled ? vaultPath : null;
    if (wanted === this.vault) return;
    this.stop();
    if (wanted === null) return;
    this.vault = wanted;
    this.schedule(FIRST_CHECK_MS);
  }

  stop(): void {
    this.generation += 1;
    this.vault = null;
    this.cancelTimer();
  }

  // The page became visible again.
  visible(): void {
    if (this.vault === null || this.running) return;
    this.cancelTimer();
    void this.check();
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    this.cancelTimer();
    this.timer = this.deps.clock.setTimeout(() => {
      this.timer = null;
      void this.check();
    }, ms);
  }

  private async check(): Promise<void> {
    const vault = this.vault;
    if (vault === null || this.running) return;
    const generation = this.generation;
    const day = localDay(this.deps.clock.now());
    if (this.lastDay.get(vault) === day) return this.schedule(NEXT_CHECK_MS);
    if (this.deps.busy() || this.deps.openVault() !== vault) return this.schedule(DEFER_MS);
    this.running = true;
    let next = NEXT_CHECK_MS;
    try {
      await this.deps.create(vault);
      this.lastDay.set(vault, day);
      this.deps.created(vault);
    } catch (error) {
      next = AFTER_FAILURE_MS;
      if (this.deps.openVault() === vault) this.deps.failed(vault, error);
    } finally {
      this.running = false;
    }
    if (generation === this.generation) this.schedule(next);
  }
}
