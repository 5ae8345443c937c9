import { useController, useView } from "../app/context";
import { isNativeMode } from "../../api/appApi";
import { ChooserRestore } from "../backups/ChooserRestore";
import { Dialog } from "../common/Dialog";

// The vault chooser: the folder dialog, the recent vaults and what went wrong last time.
export function VaultChooser() {
  const controller = useController();
  const view = useView();
  const { chooser, settings } = view;
  const firstRun =
    !view.vault && view.unavailableVault === null && settings.recent_vaults.length === 0 && view.platform !== "";
  const busy = view.fileOperationRunning;
  return (
    <Dialog onClose={() => controller.closeChooser()} className="vault-chooser">
      <h2>{firstRun ? controller.pick("Где хранить заметки?", "Where will you keep your notes?") : controller.t("vaultModalTitle")}</h2>
      {chooser.settingsFailed && (
        <div className="banner error" role="alert">
          <strong>{controller.pick("Не удалось прочитать настройки", "Could not read settings")}</strong>
          <span>
            {controller.pick(
              "Хранилище не изменилось. Повторите выбор папки.",
              "The vault has not changed. Select the folder again.",
            )}
          </span>
        </div>
      )}
      {view.unavailableVault !== null && (
        <div className="banner warning" role="alert">
          <strong>{controller.pick("Не удалось открыть хранилище", "Could not open vault")}</strong>
          <code className="path">{view.unavailableVault}</code>
          <span>
            {controller.pick(
              "Проверьте доступ к папке. Если вы её перенесли, выберите новое расположение.",
              "Check access to the folder. If you moved it, choose its new location.",
            )}
          </span>
          {view.unavailableReason && <small className="detail muted">{view.unavailableReason}</small>}
          <button type="button" disabled={busy} onClick={() => void controller.chooseVault(view.unavailableVault!)}>
            {controller.pick("Повторить попытку", "Try again")}
          </button>
        </div>
      )}
      <p className="muted">{controller.t("vaultModalSubtitle")}</p>
      <button type="button" className="primary" data-autofocus disabled={busy} onClick={() => void controller.pickVault()}>
        {controller.t("openFolderVault")}
      </button>
      {isNativeMode() && controller.isDesktop && view.platform !== "android" && (
        <ChooserRestore language={view.language} disabled={busy} onOpenVault={(path) => void controller.chooseVault(path)} />
      )}
      {settings.recent_vaults.length > 0 && (
        <section className="recent-vaults">
          <h3>{controller.t("recentVaults")}</h3>
          <ul>
            {settings.recent_vaults.map((vault) => (
              <li key={vault.path}>
                <button
                  type="button"
                  className="recent-vault"
                  disabled={busy}
                  aria-current={vault.path === view.vault?.path ? "true" : undefined}
                  onClick={() => void controller.chooseVault(vault.path)}
                >
                  <span className="name">{vault.name}</span>
                  <span className="path muted">{vault.path}</span>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </Dialog>
  );
}
