// The window's shortcuts wired to the controller: the state the key table needs (`keyContext`) and
// what each action does (`runGlobalAction`). The keys themselves are decided in state/shortcuts.

import type { Controller } from "../../state/controller";
import { installGlobalKeys, KeyAhead, type DialogName, type GlobalAction, type KeyContext } from "../../state/shortcuts";
import { graphExpansion } from "../../state/graphExpansion";
import { SAVE_SHORTCUT_SYNC_DELAY_MS } from "../../state/syncRunner";

// The dialog that currently owns the keyboard, topmost first.
export function openDialog(controller: Controller): DialogName | null {
  const view = controller.state;
  // Until start-up has finished nothing on the page takes keys.
  if (view.phase !== "ready") return "starting";
  if (controller.dialogs.request !== null) return "action";
  if (view.overlay !== null) return view.overlay;
  if (view.chooser.open) return "vaultChooser";
  if (view.skippedDialogOpen) return "skipped";
  return null;
}

export function keyContext(controller: Controller, narrow: boolean): KeyContext {
  const view = controller.state;
  return {
    hasVault: view.vault !== null,
    openDialog: openDialog(controller),
    narrow,
    drawerOpen: view.drawer !== null,
    fileOperationRunning: view.fileOperationRunning,
    restoring: view.restoring,
    fullScreenAvailable: controller.isDesktop && view.platform !== "android",
  };
}

// Escape with a dialog open, or with a drawer open on the narrow layout: closes the topmost thing.
// A busy action dialog keeps the key; nothing else is closed behind its back.
export function runBack(controller: Controller): void {
  const view = controller.state;
  if (controller.dialogs.request !== null) {
    controller.dialogs.close();
    return;
  }
  if (view.overlay !== null) {
    // The history and trash dialog stays while one of its actions (a file operation) runs.
    if (view.overlay === "historyTrash" && view.fileOperationRunning) return;
    // The vault tools stay while a backup or a restore runs.
    if (view.overlay === "vaultTools" && controller.backups.busy) return;
    // The sync dialog stays while a conflict resolution runs; its comparison goes back to the list.
    if (view.overlay === "cloudSync") {
      if (!controller.sync.dialog.closable) return;
      if (controller.sync.dialog.value.comparison) return controller.sync.dialog.back();
    }
    controller.closeOverlay();
    return;
  }
  if (view.chooser.open) {
    controller.closeChooser();
    return;
  }
  if (view.skippedDialogOpen) {
    controller.openSkippedDialog(false);
    return;
  }
  if (graphExpansion.collapse()) return;
  if (view.drawer !== null) {
    controller.closeDrawer();
    return;
  }
  void controller.goBack();
}

export function runGlobalAction(controller: Controller, action: GlobalAction): void {
  switch (action) {
    case "back":
      return runBack(controller);
    case "openVaultChooser":
      return controller.openChooser();
    case "toggleFullScreen":
      return void controller.toggleFullscreen();
    case "historyBack":
      return void controller.goBack();
    case "historyForward":
      return void controller.goForward();
    case "quickSwitcher":
      return controller.openOverlay("quickSwitcher");
    case "commandPalette":
      return controller.openOverlay("commandPalette");
    case "newNote":
      return void controller.createNote();
    case "savePending":
      return void controller.saveAll().then((saved) => saved && controller.scheduleSync(SAVE_SHORTCUT_SYNC_DELAY_MS));
    case "closeTab":
      return controller.closeActiveTab();
    case "reopenTab":
      return void controller.reopenTab();
    case "newTab":
      return controller.addTab();
    case "nextTab":
      return controller.cycleTab(1);
    case "previousTab":
      return controller.cycleTab(-1);
    case "graph":
      return controller.openTool("graph");
    case "search":
      return controller.openSearch();
    case "cycleMode":
      return controller.cycleMode();
    case "toggleSidebars":
      return controller.hideOrRestoreSidebars();
    case "toggleLeftSidebar":
      return controller.toggleSide("left");
    case "dailyNote":
      return void controller.daily.openDaily();
    case "templatePicker":
      return controller.openOverlay("templatePicker");
    case "syncNow":
      return void controller.sync.syncNow();
    case "toggleHelp":
      return controller.appDialogs.toggleHelp();
    case "toggleSettings":
      return controller.appDialogs.toggleSettings();
  }
}

// Installs the window's keys on `target` for `controller`. A press made while a vault's tabs are
// being restored acts once they are back: the vault's name is on screen by then, and a press the
// user saw no reason to be ignored is not lost.
export function installWindowKeys(
  target: Pick<Window, "addEventListener" | "removeEventListener">,
  controller: Controller,
  narrow: () => boolean,
): () => void {
  const ahead = new KeyAhead();
  const context = () => keyContext(controller, narrow());
  const vault = () => controller.state.vault?.path ?? null;
  const unsubscribe = controller.subscribe(() => {
    if (!ahead.holding) return;
    const action = ahead.settle(context(), vault());
    // Run once this change has reached every listener, not in the middle of telling them.
    if (action !== null) queueMicrotask(() => runGlobalAction(controller, action));
  });
  const uninstall = installGlobalKeys(
    target,
    context,
    (action) => runGlobalAction(controller, action),
    (action) => ahead.hold(action, vault()),
  );
  return () => {
    uninstall();
    unsubscribe();
  };
}
