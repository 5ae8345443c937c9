// The review of a damaged local sync journal. At vault open and whenever the back-end warns about
// the open vault's journal, its health is checked; a healthy journal (null) shows nothing. The
// user may then repair it by the revision that was shown, which archives the old journal so that
// the next sync compares every file afresh. One repair runs at a time; the newest check wins.

import type { SyncApi } from "../api/syncApi";
import type { SyncStateHealth } from "../api/types";

export interface SyncJournalState {
  vault: string | null;
  health: SyncStateHealth | null;
  confirming: boolean;
  working: boolean;
  // The failure of the last check or repair, in the interface's words.
  error: string;
}

export interface SyncJournalDeps {
  api: Pick<SyncApi, "syncStateHealth">;
  language(): string;
  repaired(): void;
}

type Listener = () => void;

const EMPTY: SyncJournalState = { vault: null, health: null, confirming: false, working: false, error: "" };

export class SyncJournalStore {
  private current: SyncJournalState = EMPTY;
  private serial = 0;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly deps: SyncJournalDeps) {}

  get value(): SyncJournalState {
    return this.current;
  }

  getSnapshot = (): SyncJournalState => this.current;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<SyncJournalState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  get visible(): boolean {
    return this.current.vault !== null && (this.current.health !== null || this.current.error !== "");
  }

  // The back-end's reason (a disk or permission error) is left out: the advice says what to check.
  private failureText(repairing: boolean): string {
    const english = this.deps.language() === "en";
    const advice = english
      ? "Check disk space and folder permissions, then try again."
      : "Проверьте свободное место и права на папку. Повторите проверку.";
    return repairing && !english ? "Восстановление не завершено. " + advice : advice;
  }

  openVault(vault: string | null): void {
    this.serial += 1;
    this.set({ ...EMPTY, vault });
    if (vault !== null) void this.check();
  }

  // The back-end's warning: only the open vault's path counts.
  onWarning(payload: unknown): void {
    if (payload === this.current.vault && payload !== null) void this.check();
  }

  async check(): Promise<void> {
    const vault = this.current.vault;
    if (vault === null || this.current.working) return;
    const serial = ++this.serial;
    try {
      const health = await this.deps.api.syncStateHealth(vault, null);
      if (serial === this.serial) this.set({ health, error: "", confirming: false });
    } catch {
      if (serial === this.serial) this.set({ error: this.failureText(false), confirming: false });
    }
  }

  confirm(confirming: boolean): void {
    this.set({ confirming });
  }

  async repair(): Promise<void> {
    const { vault, health, working } = this.current;
    if (vault === null || health === null || working) return;
    const serial = ++this.serial;
    this.set({ working: true, error: "" });
    try {
      const next = await this.deps.api.syncStateHealth(vault, health.revision);
      if (serial !== this.serial) return;
      this.set({ health: next, working: false, confirming: false });
      if (next === null) this.deps.repaired();
    } catch {
      if (serial === this.serial) this.set({ working: false, confirming: false, error: this.failureText(true) });
    } finally {
      if (this.current.working && serial !== this.serial) this.set({ working: false });
    }
  }
}
