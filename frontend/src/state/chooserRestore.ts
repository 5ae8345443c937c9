// The vault chooser's restore section: the original vault is chosen among every vault path the
// settings know (the folder itself may be gone), then one of its backups, then the folder in which
// the restore makes its new subfolder. Only the newest request's answer is applied: choosing another
// vault while a list loads drops the old list.

import { errorText } from "../api/appApi";
import type { BackupsApi } from "../api/backupsApi";
import type { AppSettings, BackupEntry } from "../api/types";

export interface ChooserRestoreDeps {
  api: Pick<BackupsApi, "listBackups" | "restoreBackupInto">;
  readSettings: () => Promise<Partial<AppSettings>>;
  pickFolder: () => Promise<string | null>;
}

export type ChooserRestoreBusy = "loading" | "restoring" | null;

export interface ChooserRestoreState {
  paths: string[] | null;
  original: string | null;
  entries: BackupEntry[] | null;
  backupId: string | null;
  folder: string | null;
  busy: ChooserRestoreBusy;
  // Which step failed decides the prefix the view shows, and whether "Retry" is offered.
  error: { kind: "list" | "restore"; text: string } | null;
  restored: string | null;
}

// Every vault path the settings know, in the order last vault, recent vaults, then the vaults with
// a backup switch, a saved workspace or a sync setting; blank ones dropped, each once.
export function knownVaultPaths(settings: Partial<AppSettings>): string[] {
  const all = [
    settings.last_vault ?? "",
    ...(settings.recent_vaults ?? []).map((vault) => vault.path),
    ...Object.keys(settings.backup_auto ?? {}),
    ...Object.keys(settings.workspaces ?? {}),
    ...Object.keys(settings.sync_configs ?? {}),
  ];
  return [...new Set(all.filter((path) => typeof path === "string" && path.trim() !== ""))];
}

// The newest backup by creation time, whatever order the list came in.
function newest(entries: BackupEntry[]): string | null {
  let best: BackupEntry | null = null;
  for (const entry of entries) if (best === null || entry.created_ms > best.created_ms) best = entry;
  return best?.id ?? null;
}

type Listener = () => void;

const EMPTY: ChooserRestoreState = {
  paths: null,
  original: null,
  entries: null,
  backupId: null,
  folder: null,
  busy: null,
  error: null,
  restored: null,
};

export class ChooserRestoreStore {
  private current: ChooserRestoreState = EMPTY;
  private serial = 0;
  private readonly listeners = new Set<Listener>();

  constructor(private readonly deps: ChooserRestoreDeps) {}

  get value(): ChooserRestoreState {
    return this.current;
  }

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  getSnapshot = (): ChooserRestoreState => this.current;

  // The section's first opening reads the settings again and lists the first vault's backups.
  async open(): Promise<void> {
    if (this.current.paths !== null) return;
    const serial = ++this.serial;
    this.set({ busy: "loading", error: null });
    let paths: string[];
    try {
      paths = knownVaultPaths(await this.deps.readSettings());
    } catch (error) {
      if (serial === this.serial) this.set({ busy: null, error: { kind: "list", text: errorText(error) } });
      return;
    }
    if (serial !== this.serial) return;
    this.set({ paths, busy: null });
    if (paths.length > 0) await this.chooseOriginal(paths[0]);
  }

  async chooseOriginal(original: string): Promise<void> {
    if (this.current.busy === "restoring") return;
    const serial = ++this.serial;
    this.set({ original, entries: null, backupId: null, busy: "loading", error: null, restored: null });
    try {
      const entries = await this.deps.api.listBackups(original);
      if (serial === this.serial) this.set({ entries, backupId: newest(entries), busy: null });
    } catch (error) {
      if (serial === this.serial) this.set({ busy: null, error: { kind: "list", text: errorText(error) } });
    }
  }

  // "Retry" after a failed list: the settings again when they were never read, else the list.
  retry(): Promise<void> {
    if (this.current.paths === null) return this.open();
    return this.current.original === null ? Promise.resolve() : this.chooseOriginal(this.current.original);
  }

  chooseBackup(backupId: string): void {
    this.set({ backupId, restored: null });
  }

  async chooseFolder(): Promise<void> {
    if (this.current.busy !== null) return;
    try {
      const folder = await this.deps.pickFolder();
      if (folder !== null) this.set({ folder, restored: null, error: null });
    } catch (error) {
      this.set({ error: { kind: "restore", text: errorText(error) } });
    }
  }

  async restore(): Promise<void> {
    const { original, backupId, folder, busy } = this.current;
    if (original === null || backupId === null || folder === null || busy !== null) return;
    const serial = ++this.serial;
    this.set({ busy: "restoring", error: null, restored: null });
    try {
      const restored = await this.deps.api.restoreBackupInto(original, backupId, folder);
      if (serial === this.serial) this.set({ busy: null, restored });
    } catch (error) {
      if (serial === this.serial) this.set({ busy: null, error: { kind: "restore", text: errorText(error) } });
    }
  }

  private set(change: Partial<ChooserRestoreState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }
}
