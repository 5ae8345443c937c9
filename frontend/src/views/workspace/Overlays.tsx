// The dialogs that open over the frame: the quick switcher, the command palette, the history and
// trash, and the action dialog that file operations and link navigation share.

import { useMemo, type ComponentProps } from "react";
import { appApi } from "../../api/appApi";
import type { Controller } from "../../state/controller";
import { activeTab, focusedPane } from "../../state/workspace";
import { useController, useView } from "../app/context";
import { lazyView } from "../common/LazyView";
import type { CommandPaletteProps } from "../palette/CommandPalette";
import type { PaletteActions } from "../palette/paletteModel";
import type { QuickSwitcherProps } from "../switcher/QuickSwitcher";
import { ActionDialog } from "../tree/ActionDialog";
import type { FileOps } from "../tree/fileOps";
import type { HistoryTrashDialog as HistoryTrashView } from "../tree/HistoryTrashDialog";
import { exportActiveNote, printActiveNote } from "./noteExport";

// Each dialog comes with its first opening.
const QuickSwitcher = lazyView<QuickSwitcherProps>(() =>
  import("../switcher/QuickSwitcher").then((module) => ({ default: module.QuickSwitcher })),
);
const CommandPalette = lazyView<CommandPaletteProps>(() =>
  import("../palette/CommandPalette").then((module) => ({ default: module.CommandPalette })),
);
const TemplatePicker = lazyView<{ onClose: () => void }>(() =>
  import("../templates/TemplatePicker").then((module) => ({ default: module.TemplatePicker })),
);
const VaultTools = lazyView<{ controller: Controller }>(() =>
  import("../backups/VaultTools").then((module) => ({ default: module.VaultTools })),
);
const SyncDialog = lazyView<{ controller: Controller }>(() =>
  import("../sync/SyncDialog").then((module) => ({ default: module.SyncDialog })),
);
const HistoryTrashDialog = lazyView<ComponentProps<typeof HistoryTrashView>>(() =>
  import("../tree/HistoryTrashDialog").then((module) => ({ default: module.HistoryTrashDialog })),
);

// What each command of the palette does. Commands whose views this build does not have yet are
// not listed (see the palette's model); their callbacks stay here for when the views land.
export function paletteActions(controller: Controller, fileOps: FileOps | null): PaletteActions {
  const activeNote = () => controller.activeNotePath();
  return {
    newNote: () => void controller.createNote(),
    newCanvas: () => fileOps?.newCanvas(""),
    today: () => controller.openTool("today"),
    toggleSidebars: () => controller.hideOrRestoreSidebars(),
    resetSidebarWidths: () => controller.resetSidebarWidths(),
    vaultCheck: () => controller.openVaultTools("checks"),
    backups: () => controller.openVaultTools("backups"),
    dailyNote: () => void controller.daily.openDaily(),
    insertTemplate: () => controller.openOverlay("templatePicker"),
    quickSwitcher: () => controller.openOverlay("quickSwitcher"),
    graph: () => controller.openTool("graph"),
    notesTable: () => controller.openTool("bases"),
    quickCapture: () => controller.capture.open(),
    historyTrash: () => controller.openOverlay("historyTrash"),
    ai: () => controller.setRightView("ai"),
    search: () => controller.openSearch(),
    cycleMode: () => controller.cycleMode(),
    exportHtml: () => {
      const path = activeNote();
      if (path) void exportActiveNote(controller, path);
    },
    printPdf: () => printActiveNote(controller.state.workspace.focusedPaneId),
    toggleTheme: () => void controller.toggleTheme(),
    switchLanguage: () => void controller.switchLanguage(),
    splitRight: () => controller.split("horizontal"),
    cloudSync: () => controller.openSyncDialog(),
    syncNow: () => void controller.sync.syncNow(),
    switchVault: () => controller.openChooser(),
    help: () => controller.appDialogs.toggleHelp(),
    settings: () => controller.appDialogs.openSettings(),
  };
}

export function Overlays({ narrow, sidebarsShown, fileOps }: { narrow: boolean; sidebarsShown: boolean; fileOps: FileOps | null }) {
  const controller = useController();
  const view = useView();
  const { language, overlay } = view;
  const activePath = activeTab(focusedPane(view.workspace))?.path ?? null;
  const noteActive = controller.activeNotePath() !== undefined;
  const actions = useMemo(() => paletteActions(controller, fileOps), [controller, fileOps]);
  const context = useMemo(() => ({ narrow, sidebarsShown, noteActive }), [narrow, sidebarsShown, noteActive]);
  const close = () => controller.closeOverlay();
  return (
    <>
      {overlay === "quickSwitcher" && (
        <QuickSwitcher
          language={language}
          notes={view.index.notes}
          recentNotes={view.workspace.recentNotes}
          bookmarks={view.workspace.bookmarks}
          activePath={controller.activeNotePath() ?? null}
          onOpen={(path, inSplit) => void controller.openNote(path, { inSplit, focus: true })}
          onCreate={(title) => void controller.createNote({ title })}
          onClose={close}
        />
      )}
      {overlay === "commandPalette" && <CommandPalette language={language} context={context} actions={actions} onClose={close} />}
      {overlay === "historyTrash" && fileOps && view.vault && (
        <HistoryTrashDialog ops={fileOps} api={appApi} vaultPath={view.vault.path} activePath={activePath} language={language} onClose={close} />
      )}
      {overlay === "templatePicker" && <TemplatePicker onClose={close} />}
      {overlay === "vaultTools" && <VaultTools controller={controller} />}
      {overlay === "cloudSync" && <SyncDialog controller={controller} />}
      <ActionDialog store={controller.dialogs} language={language} />
    </>
  );
}
