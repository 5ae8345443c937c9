// The updates section: the running version, the channel, and a check that can lead to installing
// the offered package. The back-end verifies the package before it hands it to the installer.

import { useSyncExternalStore } from "react";
import { pick, translate } from "../../i18n";
import { versionText } from "../../lib/updateText";
import type { Controller } from "../../state/controller";
import { useView } from "../app/context";
import { channelLabel, isDesktopChannel } from "./settingsModel";

export function UpdatesSettings({ controller, current }: { controller: Controller; current: string | undefined }) {
  const view = useView();
  const state = useSyncExternalStore(controller.updates.subscribe, controller.updates.getSnapshot);
  const language = view.language;
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  const version = view.version === null ? null : versionText(view.version);
  const offer = state.checked?.has_update ? state.checked : null;
  const busy = state.checking || state.installing;
  return (
    <div className={`settings-updates${current === "updates" ? " settings-current" : ""}`} data-match="updates">
      <div className="settings-row">
        <div className="settings-label">{t("updatesCurrentVersion")}</div>
        <div className="settings-control">
          <strong className="settings-version">{version?.text ?? "…"}</strong>
          {version?.releaseCandidate && <span className="muted"> {pick(language, "Кандидат на выпуск.", "Release candidate.")}</span>}
        </div>
      </div>
      {isDesktopChannel(view.platform) && (
        <>
          <p className="muted settings-note">
            {view.platform === "windows"
              ? pick(language, "Пакеты Windows без цифровой подписи. Проверка на чистой Windows ещё не проводилась.", "Windows packages are unsigned. Clean Windows testing is pending.")
              : pick(language, "Пакеты Linux без цифровой подписи. Проверка на чистой системе Linux ещё не проводилась.", "Linux packages are unsigned. Clean Linux testing is pending.")}
          </p>
          <div className="settings-row">
            <div className="settings-label">{pick(language, "Канал обновлений", "Update channel")}</div>
            <div className="settings-control">{channelLabel(language, view.platform)}</div>
          </div>
        </>
      )}
      <div className="row">
        <button type="button" disabled={busy} onClick={() => void controller.updates.check()}>
          {state.checking ? t("updatesChecking") : t("updatesCheckBtn")}
        </button>
      </div>
      {state.checked && !offer && !state.checking && <p role="status">{pick(language, "Доступных обновлений нет.", "No updates available.")}</p>}
      {offer && (
        <div className="settings-offer" role="status">
          <p>
            <strong>{t("updatesAvailable")}</strong> · v{offer.latest_version}
          </p>
          {offer.notes && <p className="settings-notes">{offer.notes}</p>}
          {offer.download_url && (
            <button type="button" className="primary" disabled={busy} onClick={() => void controller.updates.install(offer)}>
              {state.installing ? t("updatesChecking") : t("updatesInstallBtn")}
            </button>
          )}
        </div>
      )}
      {state.installed && <p role="status">{pick(language, "Установщик запущен.", "The installer has started.")}</p>}
      {state.error && (
        <p className="settings-error" role="alert">
          {state.error}
        </p>
      )}
    </div>
  );
}
