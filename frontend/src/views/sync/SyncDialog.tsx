// The sync dialog: feedback of the running or last sync, the unresolved conflicts, the history, the
// open vault's sync settings (a copy, stored only by applying or syncing) and the actions. While a
// conflict resolution runs it cannot be closed, by its button, a click beside it or Escape.

import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import type { VaultSyncConfig } from "../../api/types";
import { pick, translate, type TranslationKey } from "../../i18n";
import { isValidWebdavUrl, NEXTCLOUD_EXAMPLE, parseDavSummary, phaseLabel } from "../../lib/syncMessages";
import type { Controller } from "../../state/controller";
import { filterConflicts, savedHistory, sessionHistory, syncButtonKey, type SecretField } from "../../state/syncDialog";
import { Dialog } from "../common/Dialog";
import { Icon } from "../common/icons";
import { Comparison } from "./Comparison";
import { ResultReport, localTime } from "./ResultReport";
import "./sync.css";

const INTERVALS = [0, 1, 5, 15, 30];

export function SyncDialog({ controller }: { controller: Controller }) {
  const center = controller.sync;
  const dialog = center.dialog;
  const state = useSyncExternalStore(dialog.subscribe, dialog.getSnapshot);
  const run = useSyncExternalStore(center.runner.subscribe, center.runner.getSnapshot);
  const language = controller.state.language;
  const platform = controller.state.platform;
  const t = (key: TranslationKey) => translate(language, key);
  const p = (russian: string, english: string) => pick(language, russian, english);
  const lastResult = run.lastResult;

  // The saved history follows the provider of the copy and every new result.
  useEffect(() => {
    void dialog.loadHistory();
  }, [dialog, state.draft?.provider, lastResult]);

  const close = () => {
    if (!dialog.closable) return;
    if (state.comparison) {
      dialog.back();
      return;
    }
    controller.closeOverlay("cloudSync");
  };

  const draft = state.draft;
  if (!draft) return null;
  const comparing = state.comparison !== null;
  return (
    <Dialog onClose={close} className="sync-dialog" closeOnBackdrop={dialog.closable}>
      <div className="sync-head">
        <h2>{comparing ? p("Сравнение версий", "Compare versions") : t("cloudSync")}</h2>
        <button type="button" className="icon" onClick={close} disabled={!dialog.closable} aria-label={t("close")} title={t("close")}>
          <Icon name="close" />
        </button>
      </div>
      <div className="sync-body">
        {state.comparison ? (
          <Comparison controller={controller} comparison={state.comparison} language={language} />
        ) : (
          <>
            <Feedback controller={controller} />
            <Conflicts controller={controller} />
            <History controller={controller} />
            <Settings controller={controller} draft={draft} platform={platform} />
            <Actions controller={controller} draft={draft} />
          </>
        )}
      </div>
    </Dialog>
  );
}

function useStates(controller: Controller) {
  const center = controller.sync;
  const state = useSyncExternalStore(center.dialog.subscribe, center.dialog.getSnapshot);
  const run = useSyncExternalStore(center.runner.subscribe, center.runner.getSnapshot);
  const language = controller.state.language;
  return { state, run, language, p: (russian: string, english: string) => pick(language, russian, english), t: (key: TranslationKey) => translate(language, key) };
}

function Feedback({ controller }: { controller: Controller }) {
  const { state, run, language, p, t } = useStates(controller);
  const draft = state.draft!;
  let body: ReactNode = null;
  if (run.running) {
    const progress = run.progress;
    body = (
      <div className="sync-progress" role="status">
        <div>
          <span className="sync-phase">{progress ? phaseLabel(language, progress.phase) : t("syncingNow")}</span>
          {progress && progress.total > 0 && (
            <span className="sync-count">
              {" · "}
              {progress.done}
              {p(" из ", " of ")}
              {progress.total}
            </span>
          )}
        </div>
        <progress max={progress && progress.total > 0 ? progress.total : undefined} value={progress && progress.total > 0 ? progress.done : undefined} />
        {progress?.path && <div className="sync-path">{progress.path}</div>}
      </div>
    );
  } else if (state.message) {
    body = (
      <div className={`sync-message tone-${state.message.tone}`} role={state.message.tone === "error" ? "alert" : "status"}>
        {state.message.text}
      </div>
    );
  } else if (run.pending) {
    body = <div className="sync-message">{t("syncPendingDetail")}</div>;
  } else if (run.lastResult && run.lastResult.provider === draft.provider) {
    body = <ResultReport result={run.lastResult} language={language} />;
  }
  return body && <section className="sync-feedback">{body}</section>;
}

function Conflicts({ controller }: { controller: Controller }) {
  const { state, run, p } = useStates(controller);
  const list = filterConflicts(run.conflicts, state.filter);
  if (run.conflicts.length === 0 && run.conflictsError === "") return null;
  return (
    <section className="sync-conflicts">
      <h3>
        {p("Нерешённые конфликты", "Unresolved conflicts")} · {run.conflicts.length}{" "}
        <button type="button" className="icon" title={p("Обновить список конфликтов", "Refresh conflicts")} aria-label={p("Обновить список конфликтов", "Refresh conflicts")} onClick={() => void controller.sync.runner.loadConflicts()}>
          <Icon name="sync" size={14} />
        </button>
      </h3>
      {run.conflictsError !== "" && (
        <div className="sync-message tone-error">
          {p("Не удалось получить список конфликтов. ", "Could not load conflicts. ")}
          {run.conflictsError}
        </div>
      )}
      {(run.conflicts.length > 3 || state.filter !== "") && (
        <input
          type="search"
          placeholder={p("Поиск по имени или папке", "Find a file or folder")}
          aria-label={p("Поиск по имени или папке", "Find a file or folder")}
          value={state.filter}
          onChange={(event) => controller.sync.dialog.setFilter(event.target.value)}
        />
      )}
      {list.length === 0 && run.conflicts.length > 0 && <div className="sync-note">{p("Ничего не найдено", "No matches")}</div>}
      <ul className="sync-conflict-list">
        {list.map((conflict) => (
          <li key={conflict.id} className="sync-conflict">
            <div className="sync-conflict-paths">
              <div>{conflict.original}</div>
              <div className="sync-note">
                {p("Копия", "Copy")} · {conflict.copy} · {localTime(conflict.created_ms)}
              </div>
            </div>
            <button type="button" onClick={() => void controller.sync.dialog.compare(conflict)}>
              {p("Сравнить", "Compare")}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function History({ controller }: { controller: Controller }) {
  const { state, run, language, p, t } = useStates(controller);
  const draft = state.draft!;
  if (draft.provider === "none") return null;
  const shown = !run.running && !state.message && !run.pending && run.lastResult?.provider === draft.provider ? run.lastResult : null;
  const reportShown = shown !== null && draft.provider === "webdav";
  const session = sessionHistory(run.results, draft.provider, shown);
  const saved = savedHistory(state.history ?? [], run.results);
  const total = session.length + saved.length;
  return (
    <details className="sync-history">
      <summary>
        {reportShown ? p("Предыдущие синхронизации", "Earlier syncs") : t("syncHistoryTitle")} · {total}
      </summary>
      {session.length > 0 && (
        <>
          <h4>{p("В этом сеансе", "This session")}</h4>
          <ul>
            {session.map((result) => (
              <li key={`s${result.synced_at_ms}`}>
                <ResultReport result={result} language={language} compact />
              </li>
            ))}
          </ul>
        </>
      )}
      {state.historyError ? (
        <div className="sync-message tone-error">{p("Не удалось загрузить сохранённую историю.", "Could not load saved history.")}</div>
      ) : saved.length > 0 ? (
        <>
          <h4>{draft.provider === "git" ? p("Коммиты Git", "Git commits") : p("Завершённые синхронизации WebDAV", "Completed WebDAV syncs")}</h4>
          <ul>
            {saved.map((entry) => {
              const dav = entry.id.startsWith("dav-") ? parseDavSummary(entry.summary) : null;
              return (
                <li key={entry.id} className="sync-history-entry">
                  <span className="sync-summary">
                    {dav
                      ? p(`Отправлено ${dav.uploaded} · Получено ${dav.downloaded} · Удалено ${dav.deleted}`, `Uploaded ${dav.uploaded} · Downloaded ${dav.downloaded} · Deleted ${dav.deleted}`) +
                        (dav.skipped ? p(" · Пропущено свыше 64 МиБ — ", " · Skipped over 64 MiB — ") + dav.skipped : "")
                      : entry.summary}
                  </span>{" "}
                  <span className="sync-note">{entry.timestamp}</span>
                </li>
              );
            })}
          </ul>
        </>
      ) : (
        session.length === 0 && <div className="sync-note">{reportShown ? p("Более ранних записей нет.", "No earlier entries.") : t("noSyncHistory")}</div>
      )}
    </details>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="sync-field">
      <span>{label}</span>
      {children}
    </label>
  );
}

function Settings({ controller, draft, platform }: { controller: Controller; draft: VaultSyncConfig; platform: string }) {
  const { state, run, p, t } = useStates(controller);
  const dialog = controller.sync.dialog;
  const edit = (change: Partial<VaultSyncConfig>) => dialog.edit(change);
  const text = (key: keyof VaultSyncConfig, label: TranslationKey, placeholder?: string) => (
    <Field label={t(label)}>
      <input type="text" value={String(draft[key] ?? "")} placeholder={placeholder} onChange={(event) => edit({ [key]: event.target.value })} />
    </Field>
  );
  const secret = (key: SecretField, label: TranslationKey) => {
    const revealed = state.revealed.includes(key);
    // The show button sits outside the label, so that the field's name is the label alone.
    return (
      <div className="sync-field">
        <label htmlFor={`sync-${key}`}>{t(label)}</label>
        <span className="sync-secret">
          <input id={`sync-${key}`} type={revealed ? "text" : "password"} autoComplete="off" value={draft[key]} onChange={(event) => edit({ [key]: event.target.value })} />
          <button type="button" onClick={() => dialog.toggleSecret(key)}>
            {revealed ? t("hideSecret") : t("showSecret")}
          </button>
        </span>
      </div>
    );
  };
  const toggle = (key: keyof VaultSyncConfig, label: string, tip?: string) => (
    <label className="sync-switch" title={tip}>
      <input type="checkbox" checked={Boolean(draft[key])} onChange={(event) => edit({ [key]: event.target.checked })} />
      <span>{label}</span>
    </label>
  );
  const urlValid = isValidWebdavUrl(draft.webdav_url);
  return (
    <fieldset className="sync-settings" disabled={run.running}>
      <legend>{t("syncPaused")}</legend>
      <Field label={t("cloudSync")}>
        <select value={draft.provider} onChange={(event) => edit({ provider: event.target.value })}>
          <option value="none">{t("syncProviderNone")}</option>
          <option value="webdav">{t("syncProviderWebdav")}</option>
          {platform !== "android" && <option value="git">{t("syncProviderGit")}</option>}
        </select>
      </Field>
      {draft.provider === "webdav" && (
        <>
          <Field label={p("Сервис", "Service")}>
            <select value={draft.webdav_preset} onChange={(event) => edit({ webdav_preset: event.target.value })}>
              <option value="yandex">{t("presetYandex")}</option>
              <option value="mailru">{t("presetMailru")}</option>
              <option value="nextcloud">{t("presetNextcloud")}</option>
              <option value="custom">{t("presetCustom")}</option>
            </select>
          </Field>
          {(draft.webdav_preset === "yandex" || draft.webdav_preset === "mailru") && <div className="sync-note">{t("webdavPassHint")}</div>}
          {text("webdav_url", "webdavUrlLabel", draft.webdav_preset === "nextcloud" ? NEXTCLOUD_EXAMPLE : "https://dav.example.com/")}
          {!urlValid && <div className="sync-message tone-error">{t("webdavUrlHint")}</div>}
          {text("webdav_remote_dir", "webdavRemoteDirLabel")}
          {text("webdav_username", "webdavUserLabel")}
          {secret("webdav_password", "webdavPassLabel")}
          {toggle(
            "sync_attachments",
            p("Документы, аудио и видео", "Documents, audio and video"),
            p(
              "Включите на всех устройствах. WebDAV будет синхронизировать PDF, файлы Office, TXT и другие поддерживаемые вложения до 64 МиБ каждое во всей папке хранилища, включая файлы без ссылок в заметках.",
              "Enable on all devices. WebDAV will sync PDFs, Office files, TXT and other supported attachments up to 64 MiB each throughout the vault, including files with no links from notes.",
            ),
          )}
          {toggle("e2e_enabled", t("e2eLabel"))}
          {draft.e2e_enabled && (
            <>
              {draft.e2e_passphrase.trim() === "" ? <div className="sync-message tone-error">{t("e2eMissing")}</div> : <div className="sync-note">{t("e2eHint")}</div>}
              {secret("e2e_passphrase", "e2ePassLabel")}
            </>
          )}
        </>
      )}
      {draft.provider === "git" && (
        <>
          {text("git_remote_url", "gitRemoteUrlLabel", "https://git.example.com/me/notes.git")}
          {text("git_branch", "gitBranchLabel")}
          {text("git_username", "gitUsernameLabel")}
          {secret("git_token", "gitTokenLabel")}
          {text("git_author_name", "gitAuthorNameLabel")}
          {text("git_author_email", "gitAuthorEmailLabel")}
        </>
      )}
      {draft.provider !== "none" && (
        <div className="sync-schedule">
          <h4>{t("syncSchedule")}</h4>
          {toggle("auto_sync_on_open", t("autoSyncOnOpenLabel"))}
          {toggle("auto_sync_on_save", t("autoSyncOnSaveLabel"))}
          <Field label={t("autoSyncIntervalLabel")}>
            <select value={draft.auto_sync_interval_min} onChange={(event) => edit({ auto_sync_interval_min: Number(event.target.value) })}>
              {INTERVALS.map((minutes) => (
                <option key={minutes} value={minutes}>
                  {minutes === 0 ? t("intervalManual") : p(`${minutes} мин`, `${minutes} min`)}
                </option>
              ))}
            </select>
          </Field>
        </div>
      )}
    </fieldset>
  );
}

function Actions({ controller, draft }: { controller: Controller; draft: VaultSyncConfig }) {
  const { state, run, p, t } = useStates(controller);
  const dialog = controller.sync.dialog;
  const changed = dialog.changed;
  const e2eMissing = draft.provider === "webdav" && draft.e2e_enabled && draft.e2e_passphrase.trim() === "";
  const addressInvalid = draft.provider === "webdav" && !isValidWebdavUrl(draft.webdav_url);
  const failedBefore = run.lastResult !== null && !run.lastResult.ok && run.lastResult.provider === draft.provider;
  const key = syncButtonKey(run.running, failedBefore, changed);
  const syncLabel = Array.isArray(key) ? p(key[0], key[1]) : t(key);
  return (
    <section className="sync-actions">
      {changed && <div className="sync-note">{e2eMissing ? t("e2eMissing") : t("unsavedSettings")}</div>}
      <div className="row">
        {draft.provider !== "none" && (
          <button type="button" disabled={addressInvalid || state.testing || run.running} onClick={() => void dialog.testConnection()}>
            {t("testConnectionBtn")}
          </button>
        )}
        {changed && (
          <button
            type="button"
            disabled={e2eMissing}
            onClick={() =>
              void dialog.storeDraft().then(
                () => controller.closeOverlay("cloudSync"),
                (error) => controller.reportError(error),
              )
            }
          >
            {t("applySettings")}
          </button>
        )}
        {draft.provider !== "none" && (
          <button type="button" className="primary" disabled={addressInvalid || e2eMissing || state.testing || run.running} onClick={() => void controller.sync.syncFromDialog()}>
            {syncLabel}
          </button>
        )}
      </div>
    </section>
  );
}
