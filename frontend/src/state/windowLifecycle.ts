// How the window is left: the close request, which the shell always hands to the page, and the page
// being hidden or shown again. A close waits for running work to be written and for a last sync
// that is due; while a file operation or a sync runs it only says why the window stays.

import type { AppApi } from "../api/appApi";
import type { ViewStore } from "./appView";
import type { NoticeTone } from "./notices";
import type { SyncCenter } from "./syncCenter";
import { installCloseFlow } from "./windowClose";
import type { WriteQueue } from "./writeQueue";

export interface WindowLifecycleDeps {
  store: ViewStore;
  api: Pick<AppApi, "onWindowCloseRequested" | "destroyWindow">;
  queue: WriteQueue;
  sync: SyncCenter;
  flushWorkspace: () => Promise<void>;
  saveAll: () => Promise<boolean>;
  notice: (message: string, tone: NoticeTone) => void;
  pick: (russian: string, english: string) => string;
  showSaveError: (error: unknown) => void;
  // Back on the page: the daily backup checks whether today's is due.
  visible: () => void;
}

export class WindowLifecycle {
  constructor(private readonly deps: WindowLifecycleDeps) {}

  // The close flow of a running window; `bare` for the start-up error screen, where nothing was
  // opened and nothing has to be written first.
  install(bare = false): Promise<() => void> {
    const { api } = this.deps;
    if (bare) {
      return installCloseFlow({
        onCloseRequested: (handler) => api.onWindowCloseRequested(handler),
        destroyWindow: () => api.destroyWindow(),
        onError: (error) => this.deps.notice(String(error), "error"),
      });
    }
    return installCloseFlow({
      onCloseRequested: (handler) => api.onWindowCloseRequested(handler),
      destroyWindow: () => api.destroyWindow(),
      mustStay: () => this.mustStay(),
      beforeClose: () => this.beforeClose(),
      onCancelled: () => this.deps.store.set({ closing: false }),
      onError: (error) => this.deps.showSaveError(error),
    });
  }

  private mustStay(): boolean {
    const view = this.deps.store.value;
    if (!view.fileOperationRunning && !this.deps.sync.runner.running) return false;
    this.deps.notice(
      this.deps.pick("Операция ещё идёт. Дождитесь завершения и закройте окно.", "Operation in progress. Wait for it to finish before closing."),
      "info",
    );
    return true;
  }

  // Resolves false when the user kept the window open while the last sync runs.
  private async beforeClose(): Promise<boolean> {
    const { store, queue, sync } = this.deps;
    store.set({ closing: true });
    await queue.drain();
    if (!(await sync.beforeClose())) return false;
    await this.deps.flushWorkspace();
    await queue.drain();
    sync.runner.closed();
    return true;
  }

  shown(): void {
    this.deps.visible();
    this.deps.sync.runner.resume();
  }

  async hidden(): Promise<void> {
    const saved = await this.deps.saveAll();
    if (saved) await this.deps.flushWorkspace();
    this.deps.sync.runner.hide();
  }
}
