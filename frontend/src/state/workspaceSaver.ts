// Saving the open vault's workspace (panes, tabs, sidebars) into the settings: a short while after
// the last change, at once when the window is left, and never while a restore is still running.

import type { AppView, ViewStore } from "./appView";
import type { SettingsStore } from "./settings";
import type { Workspace } from "./workspace";
import { toPersisted } from "./workspacePersist";

export const WORKSPACE_SAVE_DELAY_MS = 300;

export class WorkspaceSaver {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastPersisted = "";

  constructor(
    private readonly store: ViewStore,
    private readonly settings: SettingsStore,
  ) {}

  private get view(): AppView {
    return this.store.value;
  }

  // A new session forgets a pending save of the previous vault; `saved` is what the new vault's
  // record already holds, so that restoring it writes nothing.
  reset(saved = ""): void {
    this.cancel();
    this.lastPersisted = saved;
  }

  // The workspace a restore produced counts as saved already.
  restored(workspace: Workspace): void {
    this.lastPersisted = JSON.stringify(toPersisted(workspace, this.view.sidebars));
  }

  schedule(): void {
    if (!this.view.vault || this.view.restoring) return;
    if (this.record() === this.lastPersisted && this.timer === null) return;
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.saveNow();
    }, WORKSPACE_SAVE_DELAY_MS);
  }

  // Runs a pending save at once and waits for every settings save.
  async flush(): Promise<void> {
    if (this.timer !== null) {
      this.cancel();
      this.saveNow();
    }
    await this.settings.flush();
  }

  cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private record(): string {
    return JSON.stringify(toPersisted(this.view.workspace, this.view.sidebars));
  }

  private saveNow(): void {
    const vault = this.view.vault?.path;
    if (!vault || this.view.restoring) return;
    const record = toPersisted(this.view.workspace, this.view.sidebars);
    const text = JSON.stringify(record);
    if (text === this.lastPersisted) return;
    this.lastPersisted = text;
    const workspaces = { ...(this.settings.value.workspaces ?? {}), [vault]: record };
    void this.settings.update({ workspaces });
  }
}
