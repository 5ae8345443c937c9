// The synchronisation runner of the open vault. The back-end syncs only when asked; this store
// decides when: on opening, some seconds after edits, at an interval, when the network returns,
// before the window closes, when the page is hidden or shown again, and on demand. One sync runs at
// a time and never beside a file operation; a request that cannot run now is remembered once and
// runs when the way is clear.
//
// A local change is remembered by a pending marker (a random token, in memory and in local storage)
// until a successful sync that started after it confirms it: a sync acknowledges only the token that
// was current when it started, so an edit made during a sync keeps the marker.
//
// The clock and the timers are injected, so that every trigger can be tested on a fake clock.

import { errorText } from "../api/appApi";
import type { SyncConflict, SyncProgress, SyncResult, VaultSyncConfig } from "../api/types";
import { blankSyncSecrets, isNetworkFailure, skippedAttachments, translateSyncMessage, WEBDAV_PRESETS } from "../lib/syncMessages";
import type { NoticeTone } from "./notices";

export const AUTO_SYNC_DELAY_MS = 2000;
export const SAVE_SHORTCUT_SYNC_DELAY_MS = 1500;
export const AFTER_WRITE_SYNC_DELAY_MS = 8000;
export const OPEN_SYNC_DELAY_MS = 1200;
export const ONLINE_SYNC_DELAY_MS = 1200;
export const REMEMBERED_SYNC_DELAY_MS = 500;
export const QUIET_AFTER_SYNC_START_MS = 1500;
export const RESUME_AFTER_MS = 15_000;
export const CLOSE_NOTICE_DELAY_MS = 450;
export const SESSION_RESULTS = 10;
export const PENDING_KEY_PREFIX = "lumaret.sync.pending.v1:";

export const DEFAULT_SYNC_CONFIG: VaultSyncConfig = {
  enabled: false,
  provider: "none",
  auto_sync_on_open: true,
  auto_sync_on_save: true,
  sync_attachments: false,
  auto_sync_interval_min: 5,
  webdav_preset: "yandex",
  webdav_url: WEBDAV_PRESETS.yandex,
  webdav_remote_dir: "/Lumaret",
  webdav_username: "",
  webdav_password: "",
  e2e_enabled: false,
  e2e_passphrase: "",
  git_remote_url: "",
  git_branch: "main",
  git_username: "",
  git_token: "",
  git_author_name: "Lumaret",
  git_author_email: "lumaret@localhost",
};

// A vault's stored settings over the interface's defaults; keys the interface does not know stay.
export function syncConfigOf(stored: Partial<VaultSyncConfig> | undefined): VaultSyncConfig {
  const merged: Record<string, unknown> = { ...DEFAULT_SYNC_CONFIG };
  if (stored && typeof stored === "object") {
    for (const [key, value] of Object.entries(stored)) if (value !== undefined && value !== null) merged[key] = value;
  }
  return merged as unknown as VaultSyncConfig;
}

export function isSyncActive(config: VaultSyncConfig): boolean {
  return config.enabled && config.provider !== "none";
}

export type SyncStatus = "idle" | "syncing" | "ok" | "error";
export type VisibleSyncStatus = SyncStatus | "pending";

export interface SessionResult extends SyncResult {
  failed_path?: string | null;
}

export interface SyncRunnerState {
  vault: string | null;
  status: SyncStatus;
  running: boolean;
  pending: boolean;
  progress: SyncProgress | null;
  lastResult: SessionResult | null;
  results: SessionResult[];
  conflicts: SyncConflict[];
  conflictsError: string;
  // Hides the conflict notice until new conflicts appear.
  quiet: boolean;
}

export interface SyncClock {
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface PendingStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface SyncRunnerDeps {
  clock: SyncClock;
  storage: PendingStorage | null;
  // One random unsigned 32-bit number.
  random32: () => number;
  syncVaultNow(vault: string, config: VaultSyncConfig, onProgress: (progress: SyncProgress) => void): Promise<SyncResult>;
  listSyncConflicts(vault: string): Promise<SyncConflict[]>;
  // The open vault's session number; a result of an earlier session is dropped.
  session(): number;
  storedConfig(vault: string): VaultSyncConfig;
  language(): string;
  online(): boolean;
  fileOperationRunning(): boolean;
  exporting(): boolean;
  dialogOpen(): boolean;
  // Writes every pending edit; rejects with the write's error.
  drain(): Promise<void>;
  saveError(error: unknown): void;
  quietFor(ms: number): void;
  // Reads the tree and the index again: gone paths leave the workspace, unedited texts reload.
  refresh(): Promise<void>;
  notice(message: string, tone: NoticeTone): void;
}

interface SyncRequest {
  config?: VaultSyncConfig;
  force: boolean;
  automatic: boolean;
}

type Listener = () => void;

const EMPTY: SyncRunnerState = {
  vault: null,
  status: "idle",
  running: false,
  pending: false,
  progress: null,
  lastResult: null,
  results: [],
  conflicts: [],
  conflictsError: "",
  quiet: false,
};

export class SyncRunner {
  private current: SyncRunnerState = EMPTY;
  private readonly listeners = new Set<Listener>();
  private token: string | null = null;
  private remembered: SyncRequest | null = null;
  private autoTimer: unknown = null;
  private intervalTimer: unknown = null;
  private intervalKey = "";
  private openTimer: unknown = null;
  private rememberedTimer: unknown = null;
  private onlineTimer: unknown = null;
  // Set by a WebDAV sync that failed for the network: the next "online" event syncs again.
  private retryWhenOnline = false;
  private lastEndedMs: number | null = null;
  private conflictSerial = 0;
  private readonly warnedSkips = new Set<string>();
  private runPromise: Promise<SessionResult | null> | null = null;

  constructor(private readonly deps: SyncRunnerDeps) {}

  get value(): SyncRunnerState {
    return this.current;
  }

  getSnapshot = (): SyncRunnerState => this.current;

  subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get running(): boolean {
    return this.current.running;
  }

  private set(change: Partial<SyncRunnerState>): void {
    this.current = { ...this.current, ...change };
    for (const listener of this.listeners) listener();
  }

  private config(): VaultSyncConfig | null {
    const vault = this.current.vault;
    return vault === null ? null : this.deps.storedConfig(vault);
  }

  // The status the interface shows: a local change not yet confirmed, a running write or a failed
  // save reads as "pending" in place of "idle" or "ok".
  visibleStatus(writesBusy: boolean): VisibleSyncStatus {
    const { status, pending } = this.current;
    if ((status === "idle" || status === "ok") && (pending || writesBusy)) return "pending";
    return status;
  }

  // ---- The vault's lifecycle ----

  // A newly opened vault (or none): everything of the previous one stops and is forgotten.
  openVault(vault: string | null): void {
    this.stopTimers();
    this.remembered = null;
    this.retryWhenOnline = false;
    this.lastEndedMs = null;
    this.intervalKey = "";
    this.conflictSerial += 1;
    this.token = vault === null ? null : this.readToken(vault);
    // A sync of the previous vault may still be finishing: one sync per window, so the flag stays
    // until it ends (its result is dropped).
    this.set({ ...EMPTY, vault, pending: this.token !== null, running: this.current.running });
    if (vault === null) return;
    this.settingsChanged();
    this.openTimer = this.deps.clock.setTimeout(() => {
      this.openTimer = null;
      const config = this.config();
      if (!config || !isSyncActive(config) || this.current.status !== "idle") return;
      if (config.auto_sync_on_open || (config.auto_sync_on_save && this.token !== null)) void this.runVaultSync({ automatic: true });
    }, OPEN_SYNC_DELAY_MS);
    void this.loadConflicts();
  }

  // The stored settings may have changed: the interval follows them, and a disabled configuration
  // stops the automatic timers.
  settingsChanged(): void {
    const config = this.config();
    const active = config !== null && isSyncActive(config);
    const minutes = active ? config.auto_sync_interval_min : 0;
    const key = `${this.current.vault}\u0000${minutes}`;
    if (!active) this.clearAutoTimer();
    if (key === this.intervalKey) return;
    this.intervalKey = key;
    this.clearTimer("intervalTimer");
    if (minutes > 0) this.scheduleInterval(minutes * 60_000);
  }

  private scheduleInterval(ms: number): void {
    this.intervalTimer = this.deps.clock.setTimeout(() => {
      this.intervalTimer = null;
      this.scheduleInterval(ms);
      void this.runVaultSync({ automatic: true });
    }, ms);
  }

  // Stored settings were replaced from the dialog: the state starts afresh unless a sync runs.
  resetState(): void {
    if (this.current.running) return;
    this.set({ status: "idle", lastResult: null, results: [], progress: null });
  }

  dispose(): void {
    this.stopTimers();
  }

  private stopTimers(): void {
    for (const name of ["autoTimer", "intervalTimer", "openTimer", "rememberedTimer", "onlineTimer"] as const) this.clearTimer(name);
  }

  private clearTimer(name: "autoTimer" | "intervalTimer" | "openTimer" | "rememberedTimer" | "onlineTimer"): void {
    if (this[name] !== null) this.deps.clock.clearTimeout(this[name]);
    this[name] = null;
  }

  private clearAutoTimer(): void {
    this.clearTimer("autoTimer");
  }

  // ---- The pending marker ----

  private key(vault: string): string {
    return PENDING_KEY_PREFIX + vault;
  }

  private readToken(vault: string): string | null {
    try {
      return this.deps.storage?.getItem(this.key(vault)) ?? null;
    } catch {
      return null;
    }
  }

  private mark(): void {
    const vault = this.current.vault;
    if (vault === null) return;
    const token = [0, 1, 2, 3].map(() => this.deps.random32() >>> 0).join("-");
    this.token = token;
    try {
      this.deps.storage?.setItem(this.key(vault), token);
    } catch {
      // Storage may be full or off; the marker in memory still holds for this session.
    }
    if (!this.current.pending) this.set({ pending: true });
  }

  private acknowledge(token: string | null): void {
    const vault = this.current.vault;
    if (vault === null || token === null || this.token !== token) return;
    this.token = null;
    try {
      this.deps.storage?.removeItem(this.key(vault));
    } catch {
      // Nothing to do: the marker in memory is gone either way.
    }
    this.set({ pending: false });
  }

  // ---- Requests ----

  // A local change: the vault is marked pending and, with sync after saving on, one timer (re)starts
  // that syncs after the delay.
  scheduleAutoSync(delayMs: number = AUTO_SYNC_DELAY_MS): void {
    const config = this.config();
    if (!config || !isSyncActive(config)) return;
    this.mark();
    if (!config.auto_sync_on_save) return;
    this.clearAutoTimer();
    this.autoTimer = this.deps.clock.setTimeout(() => {
      this.autoTimer = null;
      void this.runVaultSync({ automatic: true });
    }, delayMs);
  }

  // Runs a sync now, with the dialog's settings when given, or remembers the request when something
  // else must finish first. Resolves with the result, or null when nothing ran.
  runVaultSync(options: { config?: VaultSyncConfig; force?: boolean; automatic?: boolean } = {}): Promise<SessionResult | null> {
    const vault = this.current.vault;
    const config = options.config ?? this.config();
    const request: SyncRequest = { config: options.config, force: options.force === true, automatic: options.automatic === true };
    if (vault === null || config === null || !isSyncActive(config)) return Promise.resolve(null);
    if (
      this.deps.exporting() ||
      (request.automatic && this.deps.dialogOpen()) ||
      this.current.running ||
      (this.deps.fileOperationRunning() && !request.force)
    ) {
      // A request by hand outranks a remembered automatic one; otherwise the first one stays.
      if (this.remembered === null || (this.remembered.automatic && !request.automatic)) this.remembered = request;
      return Promise.resolve(null);
    }
    this.remembered = null;
    this.clearAutoTimer();
    this.clearTimer("rememberedTimer");
    this.set({ status: "syncing", running: true, progress: { phase: "prepare", done: 0, total: 0 } });
    const run = this.run(vault, config);
    this.runPromise = run;
    return run;
  }

  private async run(vault: string, config: VaultSyncConfig): Promise<SessionResult | null> {
    const session = this.deps.session();
    const live = () => session === this.deps.session() && vault === this.current.vault;
    let result: SessionResult | null = null;
    try {
      let token: string | null;
      try {
        await this.deps.drain();
      } catch (error) {
        this.deps.saveError(error);
        throw error;
      }
      this.deps.quietFor(QUIET_AFTER_SYNC_START_MS);
      token = this.token;
      const answer = await this.deps.syncVaultNow(vault, config, (progress) => {
        if (live() && this.current.running) this.set({ progress });
      });
      if (!live()) return null;
      result = await this.applyResult(vault, answer, token);
    } catch (error) {
      if (!live()) return null;
      result = this.failed(config, error);
    } finally {
      if (live()) {
        this.lastEndedMs = this.deps.clock.now();
        this.set({ running: false, progress: null });
        if (this.remembered !== null && !this.deps.dialogOpen()) {
          this.rememberedTimer = this.deps.clock.setTimeout(() => {
            this.rememberedTimer = null;
            this.runRemembered();
          }, REMEMBERED_SYNC_DELAY_MS);
        }
      } else if (this.current.running) {
        this.set({ running: false, progress: null });
      }
      this.runPromise = null;
    }
    if (result !== null) void this.loadConflicts();
    return result;
  }

  private async applyResult(vault: string, result: SyncResult, token: string | null): Promise<SessionResult> {
    const language = this.deps.language();
    const skipped = skippedAttachments(result.message);
    const preserved = result.preserved_edits ?? [];
    if (skipped !== null) {
      const key = `${vault}\u0000${[...result.skipped_files].sort().join("\u0000")}`;
      if (!this.warnedSkips.has(key) && !this.deps.dialogOpen()) {
        this.warnedSkips.add(key);
        this.deps.notice(translateSyncMessage(language, result.message), "warning");
      }
    } else if (preserved.length > 0) {
      const more = preserved.length > 1 ? ` (+${preserved.length - 1})` : "";
      this.deps.notice(
        (language === "en" ? "Edits kept after deletion or move · " : "Сохранены правки после удаления или переноса · ") + preserved[0] + more,
        "info",
      );
    }
    if (result.conflicts.length > preserved.length) this.set({ quiet: false });
    if (result.downloaded > 0 || result.deleted > 0 || result.conflicts.length > 0) {
      this.set({ progress: { phase: "refresh", done: 0, total: 0 } });
      try {
        await this.deps.refresh();
      } catch (error) {
        this.deps.notice(errorText(error), "error");
      }
    }
    if (result.ok) this.acknowledge(token);
    this.record(result);
    return result;
  }

  private failed(config: VaultSyncConfig, error: unknown): SessionResult {
    const raw = errorText(error);
    const result: SessionResult = {
      ok: false,
      provider: config.provider,
      uploaded: 0,
      downloaded: 0,
      deleted: 0,
      conflicts: [],
      skipped_files: [],
      message: blankSyncSecrets(raw, config),
      synced_at_ms: this.deps.clock.now(),
      failed_path: this.current.progress?.path ?? null,
    };
    const automatic = config.auto_sync_on_open || config.auto_sync_on_save || config.auto_sync_interval_min > 0;
    if (config.provider === "webdav" && automatic && isNetworkFailure(raw)) this.retryWhenOnline = true;
    this.record(result);
    return result;
  }

  private record(result: SessionResult): void {
    this.set({
      lastResult: result,
      results: [result, ...this.current.results].slice(0, SESSION_RESULTS),
      status: result.ok ? "ok" : "error",
    });
  }

  private runRemembered(): void {
    const request = this.remembered;
    if (request === null) return;
    this.remembered = null;
    void this.runVaultSync(request);
  }

  // A file operation, an export or the sync dialog ended: a request remembered meanwhile runs now.
  unblocked(): void {
    if (this.remembered === null || this.current.running) return;
    if (this.deps.fileOperationRunning() || this.deps.exporting() || this.deps.dialogOpen()) return;
    this.runRemembered();
  }

  // The page's "online" event: after a network failure of WebDAV, a sync follows shortly.
  online(): void {
    if (!this.retryWhenOnline || this.onlineTimer !== null) return;
    this.onlineTimer = this.deps.clock.setTimeout(() => {
      this.onlineTimer = null;
      if (!this.deps.online() || this.current.running) return;
      this.retryWhenOnline = false;
      void this.runVaultSync({ automatic: true });
    }, ONLINE_SYNC_DELAY_MS);
  }

  // ---- The window ----

  // The forced last sync before the window closes, when a change is still pending; null when none
  // is due.
  beforeClose(): Promise<SessionResult | null> | null {
    const config = this.config();
    if (!config || !isSyncActive(config) || !config.auto_sync_on_save || this.token === null) return null;
    if (!this.deps.online() || this.deps.dialogOpen() || this.deps.exporting()) return null;
    return this.runVaultSync({ force: true });
  }

  closed(): void {
    this.stopTimers();
  }

  // The page was hidden: a sync waiting for its timer runs at once.
  hide(): void {
    if (this.autoTimer === null || !this.deps.online() || this.deps.fileOperationRunning()) return;
    this.clearAutoTimer();
    void this.runVaultSync({ automatic: true });
  }

  // The page is visible again: with sync on opening, a sync runs when the last one ended long ago.
  resume(): void {
    const config = this.config();
    if (!config || !isSyncActive(config) || !config.auto_sync_on_open || this.lastEndedMs === null) return;
    if (this.deps.clock.now() - this.lastEndedMs < RESUME_AFTER_MS) return;
    void this.runVaultSync({ automatic: true });
  }

  // The sync running now, for those that must wait for it.
  whenDone(): Promise<unknown> {
    return this.runPromise ?? Promise.resolve(null);
  }

  // ---- Conflicts ----

  async loadConflicts(): Promise<void> {
    const vault = this.current.vault;
    if (vault === null) return;
    const serial = ++this.conflictSerial;
    try {
      const conflicts = await this.deps.listSyncConflicts(vault);
      if (serial === this.conflictSerial) this.set({ conflicts, conflictsError: "" });
    } catch (error) {
      if (serial === this.conflictSerial) this.set({ conflicts: [], conflictsError: errorText(error) });
    }
  }

  // A checked write made a conflict copy: the notice shows again with the new count.
  conflictCopyMade(): void {
    this.set({ quiet: false });
    void this.loadConflicts();
  }

  setQuiet(quiet: boolean): void {
    if (this.current.quiet !== quiet) this.set({ quiet });
  }
}

// Waits for the last sync before the window closes. After a short while a notice offers to keep
// the window open; choosing it resolves false at once, while the sync itself goes on.
export function waitForLastSync(
  sync: Promise<unknown>,
  clock: SyncClock,
  offerKeepOpen: (keepOpen: () => void) => void,
): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false;
    const finish = (close: boolean) => {
      if (settled) return;
      settled = true;
      clock.clearTimeout(timer);
      resolve(close);
    };
    const timer = clock.setTimeout(() => {
      if (!settled) offerKeepOpen(() => finish(false));
    }, CLOSE_NOTICE_DELAY_MS);
    sync.then(
      () => finish(true),
      () => finish(true),
    );
  });
}
