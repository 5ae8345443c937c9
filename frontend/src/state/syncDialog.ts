// The sync dialog's state: its own copy of the open vault's sync settings, edited in place and
// stored only when the user applies it or syncs with it; the connection test; the saved history;
// and the comparison and resolution of one conflict copy.
//
// Every answer is checked against the request that asked for it: a test result after a further
// edit, a history for other settings or a conflict detail of an earlier comparison is dropped.

import { errorText } from "../api/appApi";
import type { ConflictChoice, SyncApi } from "../api/syncApi";
import type { SyncConflict, SyncConflictDetail, SyncHistoryEntry, VaultSyncConfig } from "../api/types";
import { lineDiff, type DiffView, type LineDiff } from "../lib/lineDiff";
import { blankSyncSecrets, keepsSecret, translateResolutionError, translateSyncMessage, WEBDAV_PRESETS } from "../lib/syncMessages";
import type { SessionResult } from "./syncRunner";

export type SecretField = "webdav_password" | "e2e_passphrase" | "git_token";

// One edit of the dialog's copy. `enabled` follows the provider; a secret stays only while its
// address keeps its origin, so a password typed for one server is never sent to another.
export function editConfig(before: VaultSyncConfig, change: Partial<VaultSyncConfig>): VaultSyncConfig {
  const next = { ...before, ...change };
  if (change.webdav_preset !== undefined && change.webdav_url === undefined && change.webdav_preset in WEBDAV_PRESETS) {
    next.webdav_url = WEBDAV_PRESETS[change.webdav_preset];
  }
  next.enabled = next.provider !== "none";
  if (next.webdav_url !== before.webdav_url && !keepsSecret(before.webdav_url, next.webdav_url)) next.webdav_password = "";
  if (next.git_remote_url !== before.git_remote_url && !keepsSecret(before.git_remote_url, next.git_remote_url)) next.git_token = "";
  return next;
}

// Changes after which a revealed secret is masked again.
export function hidesSecrets(change: Partial<VaultSyncConfig>): boolean {
  return ["provider", "webdav_preset", "e2e_enabled", "webdav_url", "git_remote_url"].some((key) => key in change);
}

export function sameConfig(a: VaultSyncConfig, b: VaultSyncConfig): boolean {
  const keys = new Set([...Object.keys(a), ...Object.keys(b)]);
  for (const key of keys) if ((a as unknown as Record<string, unknown>)[key] !== (b as unknown as Record<string, unknown>)[key]) return false;
  return true;
}

// The session results listed under "This session": those of the provider, one per time, without
// the one reported above.
export function sessionHistory(results: SessionResult[], provider: string, shown: SessionResult | null): SessionResult[] {
  const seen = new Set<number>();
  const out: SessionResult[] = [];
  for (const result of results) {
    if (result.provider !== provider || result === shown || seen.has(result.synced_at_ms)) continue;
    if (shown !== null && result.synced_at_ms === shown.synced_at_ms) continue;
    seen.add(result.synced_at_ms);
    out.push(result);
  }
  return out;
}

// The saved history without the WebDAV entries this session already lists (an id "dav-" and the
// milliseconds of a session result).
export function savedHistory(entries: SyncHistoryEntry[], results: SessionResult[]): SyncHistoryEntry[] {
  const times = new Set(results.map((result) => `dav-${result.synced_at_ms}`));
  return entries.filter((entry) => !times.has(entry.id));
}

export interface ComparisonState {
  conflict: SyncConflict;
  detail: SyncConflictDetail | null;
  diff: LineDiff | null;
  loading: boolean;
  resolving: boolean;
  error: string;
  chosen: "A" | "B" | null;
  diffView: DiffView;
  page: number;
}

export interface SyncDialogState {
  vault: string | null;
  stored: VaultSyncConfig | null;
  draft: VaultSyncConfig | null;
  revealed: SecretField[];
  testing: boolean;
  // The last resolution's or connection test's outcome, shown at the top.
  message: { text: string; tone: "success" | "error" | "info" } | null;
  history: SyncHistoryEntry[] | null;
  historyError: boolean;
  filter: string;
  comparison: ComparisonState | null;
}

export interface SyncDialogDeps {
  api: SyncApi;
  testConnection(vault: string, config: VaultSyncConfig): Promise<string>;
  getSyncHistory(vault: string, config: VaultSyncConfig): Promise<SyncHistoryEntry[]>;
  language(): string;
  // Stores the copy for this vault (only this vault's entry of the sync settings is replaced).
  store(vault: string, config: VaultSyncConfig): Promise<void>;
  // A file operation or a sync runs.
  busy(): boolean;
  drain(): Promise<void>;
  // Reads the tree and the index again after a resolution.
  refresh(): Promise<void>;
  resolved(): void;
}

type Listener = () => void;

const EMPTY: SyncDialogState = {
  vault: null,
  stored: null,
  draft: null,
  revealed: [],
  testing: false,
  message: null,
  history: null,
  historyError: false,
  filter: "",
  comparison: null,
};

export class SyncDialogStore {
  private current: SyncDialogState = EMPTY;
  private readonly listeners = new Set<Listener>();
  private testSerial = 0;
  private historySerial = 0;
  private compareSerial = 0;

  constructor(private readonly deps: SyncDialogDeps) {}

  get value(): SyncDialogState {
    return this.current;
  }

  getSnapshot = (): SyncDialogState => this.current;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<SyncDialogState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  private pick(russian: string, english: string): string {
    return this.deps.language() === "en" ? english : russian;
  }

  // While a resolution runs the dialog stays, whatever asks it to close.
  get closable(): boolean {
    return !this.current.comparison?.resolving;
  }

  get changed(): boolean {
    const { draft, stored } = this.current;
    return draft !== null && stored !== null && !sameConfig(draft, stored);
  }

  open(vault: string, stored: VaultSyncConfig): void {
    this.testSerial += 1;
    this.compareSerial += 1;
    this.set({ ...EMPTY, vault, stored, draft: { ...stored } });
    void this.loadHistory();
  }

  // The dialog closed: its copy is dropped unstored.
  close(): void {
    this.testSerial += 1;
    this.historySerial += 1;
    this.compareSerial += 1;
    this.set(EMPTY);
  }

  edit(change: Partial<VaultSyncConfig>): void {
    const draft = this.current.draft;
    if (draft === null) return;
    this.testSerial += 1;
    const next = editConfig(draft, change);
    this.set({
      draft: next,
      testing: false,
      message: null,
      revealed: hidesSecrets(change) ? [] : this.current.revealed,
    });
    if (next.provider !== draft.provider) void this.loadHistory();
  }

  toggleSecret(field: SecretField): void {
    const revealed = this.current.revealed.includes(field)
      ? this.current.revealed.filter((f) => f !== field)
      : [...this.current.revealed, field];
    this.set({ revealed });
  }

  setFilter(filter: string): void {
    this.set({ filter });
  }

  async testConnection(): Promise<void> {
    const { vault, draft } = this.current;
    if (vault === null || draft === null) return;
    const serial = ++this.testSerial;
    this.set({ testing: true, message: null });
    try {
      const text = await this.deps.testConnection(vault, draft);
      if (serial === this.testSerial) this.set({ testing: false, message: { text: translateSyncMessage(this.deps.language(), text), tone: "success" } });
    } catch (error) {
      if (serial !== this.testSerial) return;
      const text = translateSyncMessage(this.deps.language(), blankSyncSecrets(errorText(error), draft));
      this.set({ testing: false, message: { text, tone: "error" } });
    }
  }

  // Stores the copy when it differs from the stored settings; resolves with the settings to use.
  async storeDraft(): Promise<VaultSyncConfig | null> {
    const { vault, draft } = this.current;
    if (vault === null || draft === null) return null;
    if (this.changed) {
      await this.deps.store(vault, draft);
      if (this.current.vault === vault) this.set({ stored: { ...draft } });
    }
    return draft;
  }

  async loadHistory(): Promise<void> {
    const { vault, draft } = this.current;
    if (vault === null || draft === null || draft.provider === "none") {
      this.set({ history: null, historyError: false });
      return;
    }
    const serial = ++this.historySerial;
    try {
      const history = await this.deps.getSyncHistory(vault, draft);
      if (serial === this.historySerial) this.set({ history, historyError: false });
    } catch {
      if (serial === this.historySerial) this.set({ history: null, historyError: true });
    }
  }

  // ---- Comparing and resolving a conflict ----

  async compare(conflict: SyncConflict): Promise<void> {
    const vault = this.current.vault;
    if (vault === null) return;
    const serial = ++this.compareSerial;
    this.set({
      message: null,
      comparison: { conflict, detail: null, diff: null, loading: true, resolving: false, error: "", chosen: null, diffView: "changes", page: 0 },
    });
    try {
      const detail = await this.deps.api.readSyncConflict(vault, conflict.id);
      if (serial !== this.compareSerial) return;
      const diff = detail.original_hash !== "" && detail.copy_hash !== "" && detail.copy_text !== null ? lineDiff(detail.original_text, detail.copy_text) : null;
      this.setComparison({ detail, diff, loading: false });
    } catch (error) {
      if (serial !== this.compareSerial) return;
      this.setComparison({ loading: false, error: translateResolutionError(this.deps.language(), errorText(error)) });
    }
  }

  private setComparison(change: Partial<ComparisonState>): void {
    const comparison = this.current.comparison;
    if (comparison) this.set({ comparison: { ...comparison, ...change } });
  }

  choose(chosen: "A" | "B" | null): void {
    this.setComparison({ chosen });
  }

  setDiffView(diffView: DiffView): void {
    this.setComparison({ diffView, page: 0 });
  }

  setPage(page: number): void {
    this.setComparison({ page });
  }

  back(): void {
    if (this.current.comparison?.resolving) return;
    this.compareSerial += 1;
    this.set({ comparison: null });
  }

  async resolve(choice: ConflictChoice): Promise<void> {
    const { vault, comparison } = this.current;
    if (vault === null || comparison === null || comparison.detail === null || comparison.resolving) return;
    if (this.deps.busy()) {
      this.setComparison({ error: this.pick("Подождите завершения операции", "Wait for the current operation") });
      return;
    }
    const { conflict, detail } = comparison;
    const missing = detail.original_hash === "" || detail.copy_hash === "";
    this.setComparison({ resolving: true, error: "" });
    try {
      await this.deps.drain();
      await this.deps.api.resolveSyncConflict(vault, conflict.id, detail.original_hash, detail.copy_hash, choice);
    } catch (error) {
      if (this.current.vault !== vault) return;
      this.setComparison({ resolving: false });
      const text = this.pick("Не удалось применить выбор. ", "Could not apply your choice. ") + translateResolutionError(this.deps.language(), errorText(error));
      await this.compare(conflict);
      this.setComparison({ error: text });
      return;
    }
    if (this.current.vault !== vault) return;
    let text: string;
    if (missing) text = this.pick("Запись закрыта. Файлы не изменились.", "Dismissed. No files changed.");
    else if (choice === "both") text = this.pick("Оба файла сохранены.", "Both files were kept.");
    else {
      const letter = choice === "original" ? "A" : "B";
      text = this.pick(`Оставлена версия ${letter}. Вторую можно восстановить из корзины.`, `Kept version ${letter}. You can restore the other from the trash.`);
    }
    let tone: "success" | "error" = "success";
    try {
      await this.deps.refresh();
    } catch (error) {
      text = this.pick("Конфликт решён. Не удалось обновить хранилище. ", "Conflict resolved. Could not refresh the vault. ") + errorText(error);
      tone = "error";
    }
    this.compareSerial += 1;
    this.set({ comparison: null, message: { text, tone } });
    this.deps.resolved();
  }
}

// The conflicts a filter keeps: case-insensitive on both paths.
export function filterConflicts(conflicts: SyncConflict[], filter: string): SyncConflict[] {
  const needle = filter.trim().toLowerCase();
  if (needle === "") return conflicts;
  return conflicts.filter((c) => c.original.toLowerCase().includes(needle) || c.copy.toLowerCase().includes(needle));
}

// The dialog's sync button: what it says while a sync runs, after a failed result of this provider,
// and with unstored changes.
export function syncButtonKey(running: boolean, failedBefore: boolean, changed: boolean): [string, string] | "syncingNow" | "applySync" | "syncNowBtn" {
  if (running) return "syncingNow";
  if (failedBefore) return changed ? ["Применить и повторить", "Apply and retry"] : ["Повторить синхронизацию", "Retry sync"];
  return changed ? "applySync" : "syncNowBtn";
}
