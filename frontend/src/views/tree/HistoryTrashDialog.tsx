// The history-and-trash dialog: earlier versions of the active note or canvas, and the vault's
// trash. It opens on the history when a note or canvas is active, else on the trash, and cannot be
// closed while one of its actions runs.
//
// The workspace mounts it while open: <HistoryTrashDialog ops={fileOps} api={appApi}
// vaultPath={…} activePath={…} language={…} onClose={…} />, `ops` being the FileOps instance that
// FileTree hands out through `onOps`.

import { Icon } from "../common/icons";
import { useCallback, useEffect, useRef, useState } from "react";
import { errorText } from "../../api/appApi";
import type { SnapshotInfo, TrashEntry } from "../../api/types";
import { Dialog } from "../common/Dialog";
import type { FileOps, TreeApi } from "./fileOps";
import { dict, text } from "./texts";

export type HistoryTrashTab = "history" | "trash";

interface Props {
  ops: FileOps;
  api: Pick<TreeApi, "listNoteSnapshots" | "readNoteSnapshot" | "listTrashEntries">;
  vaultPath: string;
  activePath: string | null;
  language: string;
  onClose: () => void;
  initialTab?: HistoryTrashTab;
}

export function hasHistory(path: string | null): boolean {
  if (path === null) return false;
  const lower = path.toLowerCase();
  return lower.endsWith(".md") || lower.endsWith(".canvas");
}

function localTime(ms: number, language: string): string {
  return new Date(ms).toLocaleString(language === "en" ? "en-GB" : "ru-RU");
}

export function HistoryTrashDialog({ ops, api, vaultPath, activePath, language, onClose, initialTab }: Props) {
  const [tab, setTab] = useState<HistoryTrashTab>(initialTab ?? (hasHistory(activePath) ? "history" : "trash"));
  const [running, setRunning] = useState(false);
  const [trashCount, setTrashCount] = useState<number | null>(null);
  const runningRef = useRef(false);

  const close = () => {
    if (!runningRef.current) onClose();
  };

  // Runs one action of the dialog; the dialog cannot be closed meanwhile.
  const run = useCallback(async <T,>(action: () => Promise<T>): Promise<T> => {
    runningRef.current = true;
    setRunning(true);
    try {
      return await action();
    } finally {
      runningRef.current = false;
      setRunning(false);
    }
  }, []);

  return (
    <Dialog onClose={close} className="history-trash">
      <h2>{dict(language, "historyTrashTitle")}</h2>
      <div className="history-trash-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === "history"} onClick={() => setTab("history")}>
          {dict(language, "historyTab")}
        </button>
        <button type="button" role="tab" aria-selected={tab === "trash"} onClick={() => setTab("trash")}>
          {dict(language, "trashTab")}
          {trashCount !== null && ` (${trashCount})`}
        </button>
        <span style={{ flex: 1 }} />
        <button type="button" className="icon" onClick={close} disabled={running} aria-label={dict(language, "close")} title={dict(language, "close")}>
          <Icon name="close" />
        </button>
      </div>
      {tab === "history" ? (
        <HistoryTab
          ops={ops}
          api={api}
          vaultPath={vaultPath}
          path={hasHistory(activePath) ? activePath : null}
          language={language}
          running={running}
          run={run}
          onDone={onClose}
        />
      ) : (
        <TrashTab
          ops={ops}
          api={api}
          vaultPath={vaultPath}
          language={language}
          running={running}
          run={run}
          onCount={setTrashCount}
          onDone={onClose}
        />
      )}
    </Dialog>
  );
}

interface TabProps {
  ops: FileOps;
  api: Props["api"];
  vaultPath: string;
  language: string;
  running: boolean;
  run: <T>(action: () => Promise<T>) => Promise<T>;
  onDone: () => void;
}

type Load<T> = { state: "loading" } | { state: "failed"; error: string } | { state: "ready"; value: T };

function HistoryTab({ ops, api, vaultPath, path, language, running, run, onDone }: TabProps & { path: string | null }) {
  const [list, setList] = useState<Load<SnapshotInfo[]>>({ state: "loading" });
  const [selected, setSelected] = useState<string | null>(null);
  const [preview, setPreview] = useState<Load<string>>({ state: "loading" });
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    if (path === null) return;
    let alive = true;
    setList({ state: "loading" });
    api.listNoteSnapshots(vaultPath, path).then(
      (items) => {
        if (!alive) return;
        const newestFirst = [...items].sort((a, b) => b.timestamp_ms - a.timestamp_ms);
        setList({ state: "ready", value: newestFirst });
        setSelected(newestFirst[0]?.id ?? null);
      },
      (e) => alive && setList({ state: "failed", error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
  }, [api, vaultPath, path, attempt]);

  useEffect(() => {
    if (path === null || selected === null) return;
    let alive = true;
    setPreview({ state: "loading" });
    api.readNoteSnapshot(vaultPath, path, selected).then(
      (content) => alive && setPreview({ state: "ready", value: content }),
      (e) => alive && setPreview({ state: "failed", error: errorText(e) }),
    );
    return () => {
      alive = false;
    };
  }, [api, vaultPath, path, selected]);

  if (path === null) return <p className="trash-note">{dict(language, "noSnapshotSelected")}</p>;
  if (list.state === "loading") return <p className="trash-note">{text(language, "loading")}</p>;
  if (list.state === "failed") {
    return (
      <p className="history-trash-error" role="alert">
        {text(language, "historyLoadFailed")}
        {list.error}{" "}
        <button type="button" onClick={() => setAttempt((n) => n + 1)}>
          {text(language, "retry")}
        </button>
      </p>
    );
  }
  if (list.value.length === 0) return <p className="trash-note">{dict(language, "noSnapshots")}</p>;

  const restore = async () => {
    if (selected === null) return;
    setError(null);
    try {
      await run(() => ops.restoreSnapshot(path, selected));
      onDone();
    } catch (e) {
      setError(errorText(e));
      setConfirming(false);
    }
  };

  return (
    <div>
      <div className="history-body">
        <div className="history-versions">
          {list.value.map((item) => (
            <button
              key={item.id}
              type="button"
              aria-pressed={item.id === selected}
              disabled={running}
              onClick={() => {
                setSelected(item.id);
                setConfirming(false);
              }}
            >
              {localTime(item.timestamp_ms, language)} · {item.size_bytes}
              {text(language, "sizeBytes")}
            </button>
          ))}
        </div>
        <pre className="history-preview" aria-live="polite">
          {preview.state === "loading"
            ? text(language, "loadingVersion")
            : preview.state === "failed"
              ? preview.error
              : preview.value === ""
                ? text(language, "emptyVersion")
                : preview.value}
        </pre>
      </div>
      {error !== null && (
        <p className="history-trash-error" role="alert">
          {error}
        </p>
      )}
      <div className="action-dialog-buttons">
        {confirming ? (
          <>
            <span className="trash-note">{dict(language, "confirmRestore", { name: path })}</span>
            <button type="button" disabled={running} onClick={() => setConfirming(false)}>
              {dict(language, "cancel")}
            </button>
            <button type="button" className="primary" disabled={running} onClick={() => void restore()}>
              {running ? text(language, "pleaseWait") : dict(language, "restoreBtn")}
            </button>
          </>
        ) : (
          <button type="button" className="primary" disabled={running || selected === null} onClick={() => setConfirming(true)}>
            {dict(language, "restoreBtn")}
          </button>
        )}
      </div>
    </div>
  );
}

function TrashTab({ ops, api, vaultPath, language, running, run, onCount, onDone }: TabProps & { onCount: (n: number | null) => void }) {
  const [list, setList] = useState<Load<TrashEntry[]>>({ state: "loading" });
  const [confirm, setConfirm] = useState<{ kind: "purge"; id: string } | { kind: "empty" } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    let alive = true;
    setList({ state: "loading" });
    api.listTrashEntries(vaultPath).then(
      (items) => {
        if (!alive) return;
        const newestFirst = [...items].sort((a, b) => b.deleted_ms - a.deleted_ms);
        setList({ state: "ready", value: newestFirst });
        onCount(newestFirst.length);
      },
      () => alive && setList({ state: "failed", error: "" }),
    );
    return () => {
      alive = false;
    };
  }, [api, vaultPath, attempt, onCount]);

  const reload = () => setAttempt((n) => n + 1);

  const act = async (action: () => Promise<unknown>, after: "reload" | "close") => {
    setError(null);
    try {
      await run(action);
      setConfirm(null);
      if (after === "close") onDone();
      else reload();
    } catch (e) {
      setError(errorText(e));
      setConfirm(null);
    }
  };

  if (list.state === "loading") return <p className="trash-note">{text(language, "loading")}</p>;
  if (list.state === "failed") {
    return (
      <p className="history-trash-error" role="alert">
        {text(language, "trashLoadFailed")}{" "}
        <button type="button" onClick={reload}>
          {text(language, "retry")}
        </button>
      </p>
    );
  }

  return (
    <div>
      {list.value.length === 0 ? (
        <p className="trash-note">{dict(language, "noTrashItems")}</p>
      ) : (
        <ul className="trash-list">
          {list.value.map((entry) => (
            <li key={entry.id} data-trash-id={entry.id}>
              <span className="trash-path" title={entry.original_path}>
                {entry.original_path || entry.name}
              </span>
              <span className="trash-time">{localTime(entry.deleted_ms, language)}</span>
              {entry.unreadable ? (
                <span className="trash-note">{text(language, "restoreUnavailable")}</span>
              ) : (
                <button
                  type="button"
                  disabled={running}
                  onClick={() => void act(() => ops.restoreTrashEntry(entry.id, entry.original_path), "close")}
                >
                  {dict(language, "restoreBtn")}
                </button>
              )}
              {confirm?.kind === "purge" && confirm.id === entry.id ? (
                <>
                  <span className="trash-note">{dict(language, "confirmPurge")}</span>
                  <button type="button" disabled={running} onClick={() => setConfirm(null)}>
                    {dict(language, "cancel")}
                  </button>
                  <button
                    type="button"
                    className="danger"
                    disabled={running}
                    onClick={() => void act(() => ops.purgeTrashEntry(entry.id), "reload")}
                  >
                    {dict(language, "deleteForeverBtn")}
                  </button>
                </>
              ) : (
                <button type="button" disabled={running} onClick={() => setConfirm({ kind: "purge", id: entry.id })}>
                  {dict(language, "delete")}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
      {error !== null && (
        <p className="history-trash-error" role="alert">
          {error}
        </p>
      )}
      {list.value.length > 0 && (
        <div className="action-dialog-buttons">
          {confirm?.kind === "empty" ? (
            <>
              <span className="trash-note">{dict(language, "confirmEmptyTrash")}</span>
              <button type="button" disabled={running} onClick={() => setConfirm(null)}>
                {dict(language, "cancel")}
              </button>
              <button type="button" className="danger" disabled={running} onClick={() => void act(() => ops.emptyTrash(), "reload")}>
                {dict(language, "emptyTrashBtn")}
              </button>
            </>
          ) : (
            <button type="button" className="danger" disabled={running} onClick={() => setConfirm({ kind: "empty" })}>
              {dict(language, "emptyTrashBtn")}
            </button>
          )}
        </div>
      )}
    </div>
  );
}
