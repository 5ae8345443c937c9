// The vault chooser's "Restore from backup" section: it reads the settings and the first vault's
// backups when it first opens, and restores the chosen backup into a new subfolder of the chosen
// folder. The original vault's folder may be gone: the backups are kept outside it.

import { useState, useSyncExternalStore } from "react";
import { appApi } from "../../api/appApi";
import { backupsApi } from "../../api/backupsApi";
import { translate, type TranslationKey } from "../../i18n";
import { formatBackupTime } from "../../lib/backupFormat";
import { ChooserRestoreStore } from "../../state/chooserRestore";
import { useKeepFocus } from "./keepFocus";
import "./backups.css";

interface Props {
  language: string;
  disabled: boolean;
  onOpenVault: (path: string) => void;
}

export function ChooserRestore({ language, disabled, onOpenVault }: Props) {
  const [store] = useState(
    () =>
      new ChooserRestoreStore({
        api: backupsApi,
        readSettings: () => appApi.getAppSettings(),
        pickFolder: () => appApi.pickVaultFolder(),
      }),
  );
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const t = (key: TranslationKey) => translate(language, key);
  const busy = disabled || state.busy !== null;
  const section = useKeepFocus<HTMLDivElement>(busy);
  return (
    <details
      className="chooser-restore"
      onToggle={(event) => (event.currentTarget.open ? void store.open() : undefined)}>
      {/* The explicit tab stop lets the dialog's Tab cycle, which knows controls by their tags and
          tabindex, count the summary among its stops instead of wrapping past it. The focus holder is
          a box inside: on the details element itself it would take the summary out of the Tab order. */}
      <summary tabIndex={0}>{t("chooserRestoreTitle")}</summary>
      <div className="chooser-restore-body" ref={section} tabIndex={-1}>
      <p className="backups-note">{t("chooserRestoreNote")}</p>
      {state.paths !== null && state.paths.length > 0 && (
        <label>
          {t("chooserRestoreOriginal")}
          <select
            className="chooser-restore-original"
            value={state.original ?? ""}
            disabled={busy}
            onChange={(event) => void store.chooseOriginal(event.target.value)}
          >
            {state.paths.map((path) => (
              <option key={path} value={path}>
                {path}
              </option>
            ))}
          </select>
        </label>
      )}
      {state.entries !== null && state.entries.length > 0 && (
        <label>
          {t("chooserRestoreBackup")}
          <select
            className="chooser-restore-backup"
            value={state.backupId ?? ""}
            disabled={busy}
            onChange={(event) => store.chooseBackup(event.target.value)}
          >
            {state.entries.map((entry) => (
              <option key={entry.id} value={entry.id}>
                {`${formatBackupTime(entry.created_ms, language)} · ${entry.automatic ? t("backupsAuto") : t("backupsManual")} · ${t("backupsFiles")}${entry.files}`}
              </option>
            ))}
          </select>
        </label>
      )}
      {state.entries !== null && state.entries.length === 0 && <p>{t("chooserRestoreNone")}</p>}
      {state.busy === "loading" && <p role="status">{t("chooserRestoreLoading")}</p>}
      {state.backupId !== null && (
        <div className="backups-actions">
          <button type="button" disabled={busy} onClick={() => void store.chooseFolder()}>
            {t("chooserRestoreChoose")}
          </button>
        </div>
      )}
      {state.folder !== null && state.backupId !== null && (
        <div className="backups-actions">
          <code className="chooser-restore-folder">{state.folder}</code>
          <button type="button" className="primary" disabled={busy} onClick={() => void store.restore()}>
            {state.busy === "restoring" ? t("chooserRestoreRunning") : t("chooserRestoreRun")}
          </button>
        </div>
      )}
      {state.error !== null && (
        <p className="backups-error" role="alert">
          {(state.error.kind === "list" ? t("chooserRestoreListFailed") : t("chooserRestoreFailed")) + state.error.text}
          {state.error.kind === "list" && state.entries === null && (
            <button type="button" disabled={busy} onClick={() => void store.retry()}>
              {t("retry")}
            </button>
          )}
        </p>
      )}
      {state.restored !== null && (
        <div className="backups-restored">
          <span>{t("chooserRestoreDone")}</span> <code>{state.restored}</code>
          <button type="button" disabled={disabled} onClick={() => onOpenVault(state.restored!)}>
            {t("chooserRestoreOpen")}
          </button>
        </div>
      )}
      </div>
    </details>
  );
}
