// The synchronisation of one window, composed for the controller: the runner of the open vault,
// the sync dialog's state and the journal review, wired to the rest of the window through a few
// callbacks. It follows the open vault, the settings and the busy flags by itself, so that the
// controller only hands it what it needs and calls it at the few points a sync is due.

import { errorText, type AppApi } from "../api/appApi";
import type { SyncApi } from "../api/syncApi";
import type { VaultSyncConfig } from "../api/types";
import type { AppView, ViewStore } from "./appView";
import type { NoticeAction, NoticeTone } from "./notices";
import type { SettingsStore } from "./settings";
import { SyncDialogStore } from "./syncDialog";
import { SyncJournalStore } from "./syncJournal";
import { isSyncActive, SyncRunner, syncConfigOf, waitForLastSync, type SyncClock } from "./syncRunner";
import type { WriteQueue } from "./writeQueue";

export interface SyncCenterDeps {
  store: ViewStore;
  api: AppApi;
  syncApi: SyncApi;
  settings: SettingsStore;
  queue: WriteQueue;
  now: () => number;
  saveError: (error: unknown) => void;
  quietFor: (ms: number) => void;
  refreshNow: () => Promise<void>;
  openDialog: () => void;
  notice: (message: string, tone: NoticeTone, actions?: NoticeAction[]) => void;
  pick: (russian: string, english: string) => string;
}

function localStore(): Storage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function random32(): number {
  const cell = new Uint32Array(1);
  crypto.getRandomValues(cell);
  return cell[0];
}

export class SyncCenter {
  readonly runner: SyncRunner;
  readonly dialog: SyncDialogStore;
  readonly journal: SyncJournalStore;
  private vault: string | null = null;
  private settingsSeen: unknown = null;
  private overlaySeen: AppView["overlay"] = null;
  private readonly clock: SyncClock;

  constructor(private readonly deps: SyncCenterDeps) {
    const view = () => deps.store.value;
    const clock = { now: deps.now, setTimeout: (run: () => void, ms: number) => setTimeout(run, ms), clearTimeout: (h: unknown) => clearTimeout(h as number) };
    this.clock = clock;
    const drain = () => deps.queue.drain();
    this.runner = new SyncRunner({
      clock,
      storage: localStore(),
      random32,
      syncVaultNow: (vault, config, onProgress) => deps.api.syncVaultNow(vault, config, onProgress),
      listSyncConflicts: (vault) => deps.syncApi.listSyncConflicts(vault),
      session: () => deps.queue.session(),
      storedConfig: (vault) => this.storedConfig(vault),
      language: () => view().language,
      online: () => navigator.onLine,
      fileOperationRunning: () => view().fileOperationRunning,
      exporting: () => view().exporting,
      dialogOpen: () => view().overlay === "cloudSync",
      drain,
      saveError: deps.saveError,
      quietFor: deps.quietFor,
      refresh: deps.refreshNow,
      notice: (message, tone) => deps.notice(message, tone),
    });
    this.dialog = new SyncDialogStore({
      api: deps.syncApi,
      testConnection: (vault, config) => deps.api.testSyncConnection(vault, config),
      getSyncHistory: (vault, config) => deps.api.getSyncHistory(vault, config),
      language: () => view().language,
      store: (vault, config) => this.storeConfig(vault, config),
      busy: () => view().fileOperationRunning || this.runner.running,
      drain,
      refresh: deps.refreshNow,
      resolved: () => {
        this.runner.resetState();
        void this.runner.loadConflicts();
        this.runner.scheduleAutoSync(2000);
      },
    });
    this.journal = new SyncJournalStore({
      api: deps.syncApi,
      language: () => view().language,
      repaired: () => {
        this.runner.resetState();
        deps.notice(
          deps.pick("Журнал проверен. При следующей синхронизации файлы сравнятся заново.", "Journal checked. Files will be compared again on next sync."),
          "success",
        );
      },
    });
    let blocked = false;
    deps.store.subscribe(() => this.follow());
    deps.store.subscribe(() => {
      const nowBlocked = view().fileOperationRunning || view().exporting || view().overlay === "cloudSync";
      if (blocked && !nowBlocked) this.runner.unblocked();
      blocked = nowBlocked;
    });
  }

  storedConfig(vault: string): VaultSyncConfig {
    return syncConfigOf(this.deps.settings.value.sync_configs?.[vault]);
  }

  active(): boolean {
    return this.vault !== null && isSyncActive(this.storedConfig(this.vault));
  }

  // The open vault, the stored settings and the dialog's open state, followed on every change.
  private follow(): void {
    const view = this.deps.store.value;
    const vault = view.vault?.path ?? null;
    if (vault !== this.vault) {
      this.vault = vault;
      this.runner.openVault(vault);
      this.journal.openVault(vault);
    }
    if (view.settings.sync_configs !== this.settingsSeen) {
      this.settingsSeen = view.settings.sync_configs;
      this.runner.settingsChanged();
    }
    if (view.overlay !== this.overlaySeen) {
      const wasOpen = this.overlaySeen === "cloudSync";
      this.overlaySeen = view.overlay;
      if (wasOpen && view.overlay !== "cloudSync") {
        this.dialog.close();
        this.runner.setQuiet(true);
        void this.runner.loadConflicts();
      }
    }
  }

  // Only this vault's entry of the sync settings is replaced.
  private async storeConfig(vault: string, config: VaultSyncConfig): Promise<void> {
    const settings = this.deps.settings.value;
    const saved = this.deps.settings.update({ sync_configs: { ...settings.sync_configs, [vault]: config } });
    this.runner.resetState();
    await saved;
  }

  // Opens the dialog on the stored settings of the open vault.
  open(): void {
    const vault = this.vault;
    if (vault === null) return;
    this.dialog.open(vault, this.storedConfig(vault));
    this.deps.openDialog();
    void this.runner.loadConflicts();
  }

  // The sync button and Ctrl+Shift+S: a sync now, or the dialog when sync is not set up.
  syncNow(): Promise<unknown> {
    if (this.active()) return this.runner.runVaultSync();
    this.open();
    return Promise.resolve(null);
  }

  // The dialog's sync button: its copy is stored when changed and the sync runs with it.
  async syncFromDialog(): Promise<void> {
    try {
      const config = await this.dialog.storeDraft();
      if (config) await this.runner.runVaultSync({ config });
    } catch (error) {
      this.deps.notice(errorText(error), "error");
    }
  }

  // The close of the window: the forced last sync when one is due, with the offer to stay after a
  // moment. Resolves false when the user chose to keep the window open.
  async beforeClose(): Promise<boolean> {
    const sync = this.runner.beforeClose();
    if (sync === null) return true;
    return waitForLastSync(sync, this.clock, (keepOpen) =>
      this.deps.notice(this.deps.pick("Завершаем синхронизацию перед закрытием…", "Finishing sync before closing…"), "info", [
        { label: this.deps.pick("Остаться в приложении", "Keep window open"), run: keepOpen },
      ]),
    );
  }

  dispose(): void {
    this.runner.dispose();
  }
}

// Opens the sync dialog of a window's open vault; for views outside the sync's own (the settings
// dialog's button), which hold the controller but should not know how the dialog is composed.
export function openSyncDialog(window: { openSyncDialog(): void }): void {
  window.openSyncDialog();
}
