// The backups view of the vault tools: the daily switch, "Back up now", the list with its restore
// buttons, and the folder a restore made with the button that opens it as a vault.

import { useEffect, useSyncExternalStore } from "react";
import { isNativeMode } from "../../api/appApi";
import { translate } from "../../i18n";
import { formatBackupSize, formatBackupTime } from "../../lib/backupFormat";
import type { BackupsStore } from "../../state/backups";

interface Props {
  store: BackupsStore;
  vaultPath: string;
  language: string;
  dailyOn: boolean;
  onDaily: (on: boolean) => void;
  onOpenVault: (path: string) => void;
}

export function BackupsView({ store, vaultPath, language, dailyOn, onDaily, onOpenVault }: Props) {
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  const native = isNativeMode();

  useEffect(() => {
    if (native) void store.open(vaultPath);
  }, [store, vaultPath, native]);

  if (!native) return <p className="backups-note">{t("backupsBrowserOnly")}</p>;

  const busy = state.busy !== null;
  const status =
    state.busy === "copying"
      ? t("backupsCopying")
      : state.busy === "restoring"
        ? t("backupsRestoring")
        : state.busy === "loading"
          ? t("backupsLoading")
          : null;
  return (
    <div className="backups-view">
      <label className="backups-daily">
        <input type="checkbox" checked={dailyOn} disabled={busy} onChange={(event) => onDaily(event.target.checked)} />
        {t("backupsDaily")}
      </label>
      <p className="backups-note">{t("backupsDailyNote")}</p>
      <div className="backups-actions">
        <button type="button" className="primary" disabled={busy} onClick={() => void store.backUpNow()}>
          {t("backupsNow")}
        </button>
        <button type="button" disabled={busy} onClick={() => void store.load()}>
          {t("backupsRefresh")}
        </button>
      </div>
      <p className="backups-note">{t("backupsRestoreNote")}</p>
      <div className="backups-status" role="status">
        {status ?? (state.created ? t("backupsCreated") : "")}
      </div>
      {state.error !== "" && (
        <p className="backups-error" role="alert">
          {state.error}
        </p>
      )}
      {state.restored !== null && (
        <div className="backups-restored">
          <span>{t("backupsRestoredTo")}</span> <code>{state.restored}</code>
          <button type="button" disabled={busy} onClick={() => onOpenVault(state.restored!)}>
            {t("backupsOpenRestored")}
          </button>
        </div>
      )}
      {state.entries !== null && state.entries.length === 0 && state.busy === null && <p>{t("backupsEmpty")}</p>}
      <ul className="backups-list">
        {state.entries?.map((entry) => (
          <li key={entry.id} className="backup-row">
            <span className="backup-time">{formatBackupTime(entry.created_ms, language)}</span>
            <span className="backup-meta">
              {entry.automatic ? t("backupsAuto") : t("backupsManual")}
              {" · "}
              {formatBackupSize(entry.bytes, language)}
              {" · "}
              {t("backupsFiles")}
              {entry.files}
            </span>
            <button type="button" disabled={busy} onClick={() => void store.restore(entry.id)}>
              {t("backupsRestore")}
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
