// The backups view of the vault tools: the list of the open vault's backups, backing up by hand and
// restoring one into a new folder. One action runs at a time; while it runs the dialog cannot close
// and its buttons are disabled. A failure is shown in the view and changes nothing else.
//
// Every answer is checked against the request that asked for it: a list loaded for another vault, or
// one overtaken by a newer load, is dropped.

import { errorText } from "../api/appApi";
import type { BackupsApi } from "../api/backupsApi";
import type { BackupEntry } from "../api/types";

// What runs: the status lines "Loading…", "Copying…" and "Restoring…" of the view.
export type BackupsBusy = "loading" | "copying" | "restoring" | null;

export interface BackupsState {
  vaultPath: string | null;
  entries: BackupEntry[] | null;
  busy: BackupsBusy;
  error: string;
  // "Backup created" shows after a manual backup until the next action.
  created: boolean;
  // The folder the last restore made.
  restored: string | null;
}

export interface BackupsDeps {
  api: BackupsApi;
  // Resolves with null when the workspace is idle (pending edits written), else with the reason.
  idle: () => Promise<string | null>;
}

type Listener = () => void;

const EMPTY: BackupsState = { vaultPath: null, entries: null, busy: null, error: "", created: false, restored: null };

export class BackupsStore {
  private current: BackupsState = EMPTY;
  private serial = 0;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly deps: BackupsDeps) {}

  get value(): BackupsState {
    return this.current;
  }

  get busy(): boolean {
    return this.current.busy !== null;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): BackupsState => this.current;

  // Shows the backups of `vaultPath`, forgetting what another vault's view held.
  open(vaultPath: string): Promise<void> {
    if (this.current.vaultPath !== vaultPath) this.set({ ...EMPTY, vaultPath });
    return this.load();
  }

  // Forgets the vault: a late answer for it then lands nowhere.
  reset(): void {
    this.serial += 1;
    this.set(EMPTY);
  }

  async load(): Promise<void> {
    const vaultPath = this.current.vaultPath;
    if (vaultPath === null || (this.busy && this.current.busy !== "loading")) return;
    const serial = ++this.serial;
    this.set({ busy: "loading", error: "" });
    try {
      const entries = await this.deps.api.listBackups(vaultPath);
      if (serial === this.serial) this.set({ entries, busy: null });
    } catch (error) {
      if (serial === this.serial) this.set({ busy: null, error: errorText(error) });
    }
  }

  async backUpNow(): Promise<void> {
    await this.action("copying", async (vaultPath) => {
      await this.deps.api.createBackup(vaultPath, false);
      return { created: true };
    });
    if (this.current.created) await this.load();
  }

  async restore(id: string): Promise<void> {
    await this.action("restoring", async (vaultPath) => ({
      restored: await this.deps.api.restoreBackup(vaultPath, id),
    }));
  }

  // Runs one action after the idle check; nothing starts while another runs.
  private async action(
    busy: Exclude<BackupsBusy, null>,
    run: (vaultPath: string) => Promise<Partial<BackupsState>>,
  ): Promise<void> {
    const vaultPath = this.current.vaultPath;
    if (vaultPath === null || this.busy) return;
    const serial = ++this.serial;
    this.set({ busy, error: "", created: false, restored: null });
    try {
      const reason = await this.deps.idle();
      if (reason !== null) throw reason;
      const result = await run(vaultPath);
      if (serial === this.serial) this.set({ ...result, busy: null });
    } catch (error) {
      if (serial === this.serial) this.set({ busy: null, error: errorText(error) });
    }
  }

  private set(change: Partial<BackupsState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }
}
