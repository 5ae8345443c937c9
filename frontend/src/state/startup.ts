// The window's start-up: the settings and the platform first, then the back-end's events, and the
// last vault opened and its workspace restored, or the chooser shown. A failure to read the
// settings shows the start-up error screen, which must still let the user close the window.

import { errorText, type AppApi } from "../api/appApi";
import type { AppSettings, OpenedVault } from "../api/types";
import type { AppView, ViewStore } from "./appView";
import { mergeSettingsDefaults, type SettingsStore } from "./settings";
import type { ShellStores } from "./shellStores";
import type { SyncCenter } from "./syncCenter";
import type { VaultSession } from "./vaultSession";
import type { WindowLifecycle } from "./windowLifecycle";

export const UPDATE_CHECK_DELAY_MS = 4500;

export interface StartupDeps {
  store: ViewStore;
  api: AppApi;
  settings: SettingsStore;
  session: VaultSession;
  lifecycle: WindowLifecycle;
  sync: SyncCenter;
  capture: ShellStores["capture"];
  updates: ShellStores["updates"];
  reportError: (error: unknown) => void;
  // What the window undoes when the controller is disposed.
  cleanups: Array<() => void>;
}

export async function startWindow(deps: StartupDeps): Promise<void> {
  const { api, store, settings, cleanups } = deps;
  const set = (change: Partial<AppView>) => store.set(change);
  let stored: Partial<AppSettings>;
  let platform: string;
  try {
    [stored, platform] = await Promise.all([api.getAppSettings(), api.getPlatform()]);
  } catch (error) {
    set({ phase: "error", startupError: errorText(error) });
    deps.lifecycle.install(true).then(
      (unlisten) => cleanups.push(unlisten),
      () => undefined,
    );
    return;
  }
  settings.replace(mergeSettingsDefaults(stored));
  set({ platform });
  void api.getAppVersion().then(
    (version) => set({ version }),
    () => undefined,
  );
  listenGlobal(deps);

  const last = settings.value.last_vault;
  let opened: OpenedVault | null = null;
  if (last) {
    try {
      opened = await api.openVault(last);
    } catch {
      // A last vault that no longer opens is named in the chooser, without a notice.
      set({ unavailableVault: last });
    }
  }
  if (opened) {
    try {
      // Resolves once the workspace is restored with the open notes' texts; the index is read
      // meanwhile and applied when it arrives, so the last note shows before the index is ready.
      await deps.session.apply(opened);
    } catch (error) {
      deps.reportError(error);
      opened = null;
    }
  }
  set({ phase: "ready", chooser: { ...store.value.chooser, open: opened === null } });
  cleanups.push(deps.updates.scheduleStartupCheck(UPDATE_CHECK_DELAY_MS));
}

// The back-end's events, the window's close request, and the page events quick capture and sync
// follow, for the life of the page.
function listenGlobal({ api, store, session, lifecycle, sync, capture, cleanups }: StartupDeps): void {
  const subscriptions: Array<Promise<() => void>> = [
    api.onIndexProgress((payload) => session.onIndexProgress(payload)),
    api.onOpenQuickCapture(() => capture.open()),
    api.onSyncStateWarning((vault) => sync.journal.onWarning(vault)),
  ];
  if (store.value.platform !== "android") subscriptions.push(lifecycle.install());
  for (const subscription of subscriptions) {
    subscription.then(
      (unlisten) => cleanups.push(unlisten),
      () => undefined,
    );
  }
  const onFocus = () => void capture.fetchShare();
  const onShare = () => void capture.fetchShare();
  const onOnline = () => sync.runner.online();
  window.addEventListener("online", onOnline);
  window.addEventListener("focus", onFocus);
  window.addEventListener("lumaret-share", onShare);
  cleanups.push(() => window.removeEventListener("online", onOnline));
  cleanups.push(() => window.removeEventListener("focus", onFocus));
  cleanups.push(() => window.removeEventListener("lumaret-share", onShare));
  void capture.fetchShare();
}
