// The vault tools as the workspace mounts them: the dialog wired to the controller, its settings
// and the vault it opens after a restore.

import type { Controller } from "../../state/controller";
import { useView } from "../app/context";
import { useCallback } from "react";
import { appApi } from "../../api/appApi";
import { BackupsView } from "./BackupsView";
import { ChecksView } from "./ChecksView";
import { VaultToolsDialog } from "./VaultToolsDialog";

export function VaultTools({ controller }: { controller: Controller }) {
  const view = useView();
  const vault = view.vault;
  const idle = useCallback(() => controller.whenIdle(), [controller]);
  if (!vault) return null;
  const dailyOn = view.settings.backup_auto?.[vault.path] === true;
  return (
    <VaultToolsDialog
      view={view.vaultToolsView}
      language={view.language}
      backups={controller.backups}
      onView={(next) => controller.openVaultTools(next)}
      onClose={() => controller.closeOverlay("vaultTools")}
      checks={
        <ChecksView
          vaultPath={vault.path}
          language={view.language}
          idle={idle}
          inventory={appApi.vaultInventory}
          read={readText}
          onOpen={(path, line) => {
            controller.closeOverlay("vaultTools");
            void controller.openNote(path, { line, focus: true });
          }}
        />
      }
      backupsView={
        <BackupsView
          store={controller.backups}
          vaultPath={vault.path}
          language={view.language}
          dailyOn={dailyOn}
          onDaily={(on) =>
            void controller.updateSettings({ backup_auto: { ...view.settings.backup_auto, [vault.path]: on } })
          }
          onOpenVault={(path) => {
            controller.closeOverlay("vaultTools");
            void controller.chooseVault(path);
          }}
        />
      }
    />
  );
}

async function readText(vaultPath: string, path: string): Promise<string> {
  return (await appApi.readNote(vaultPath, path)).content;
}
