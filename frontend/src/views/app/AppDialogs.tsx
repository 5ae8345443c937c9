// The window's dialogs that open with or without a vault: settings and help (each loaded with its
// first opening), quick capture (in the first bundle, so its field takes the keys at once) and the
// update notice.

import type { Controller } from "../../state/controller";
import { QuickCaptureDialog } from "../capture/QuickCaptureDialog";
import { lazyView } from "../common/LazyView";
import { useView } from "./context";

const SettingsDialog = lazyView<{ controller: Controller }>(() =>
  import("../settings/SettingsDialog").then((module) => ({ default: module.SettingsDialog })),
);
const HelpDialog = lazyView<{ onClose: () => void }>(() => import("../help/HelpDialog").then((module) => ({ default: module.HelpDialog })));

export function AppDialogs({ controller }: { controller: Controller }) {
  const { overlay } = useView();
  return (
    <>
      {overlay === "settings" && <SettingsDialog controller={controller} />}
      {overlay === "help" && <HelpDialog onClose={() => controller.closeOverlay("help")} />}
      {overlay === "quickCapture" && <QuickCaptureDialog controller={controller} />}
    </>
  );
}
