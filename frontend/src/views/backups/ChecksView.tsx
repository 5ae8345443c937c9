// The check view of the vault tools: it checks the vault when shown and on "Refresh", and lists what
// it found in four groups. Leaving the view or refreshing aborts a check that still runs.

import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../../api/appApi";
import { translate, type TranslationKey } from "../../i18n";
import { checkVault, CHECK_ABORTED, type CheckReport } from "../../lib/vaultCheck";
import { Icon } from "../common/icons";

const EXPANDED_UP_TO = 8;
const ROWS_AT_A_TIME = 40;

interface Props {
  vaultPath: string;
  language: string;
  idle: () => Promise<string | null>;
  inventory: (vaultPath: string) => Promise<string[]>;
  read: (vaultPath: string, path: string) => Promise<string>;
  onOpen: (path: string, line?: number) => void;
}

type Outcome = { kind: "running" } | { kind: "done"; report: CheckReport } | { kind: "failed"; error: string };

const OPENS = /\.(md|canvas|png|jpe?g|gif|bmp|webp|svg|avif)$/i;

export function ChecksView({ vaultPath, language, idle, inventory, read, onOpen }: Props) {
  const t = (key: TranslationKey) => translate(language, key);
  const [outcome, setOutcome] = useState<Outcome>({ kind: "running" });
  const running = useRef<AbortController | null>(null);

  const start = useCallback(() => {
    running.current?.abort();
    const abort = new AbortController();
    running.current = abort;
    setOutcome({ kind: "running" });
    void (async () => {
      try {
        const reason = await idle();
        if (reason !== null) throw reason;
        const files = await inventory(vaultPath);
        const report = await checkVault({ files, read: (path) => read(vaultPath, path), signal: abort.signal });
        if (!abort.signal.aborted) setOutcome({ kind: "done", report });
      } catch (error) {
        if (!abort.signal.aborted && errorText(error) !== CHECK_ABORTED) setOutcome({ kind: "failed", error: errorText(error) });
      }
    })();
  }, [idle, inventory, read, vaultPath]);

  useEffect(() => {
    start();
    return () => running.current?.abort();
  }, [start]);

  const report = outcome.kind === "done" ? outcome.report : null;
  const fileRow = (path: string, line?: number, bold?: string) => {
    const label = (
      <>
        {bold !== undefined && <strong>{bold}</strong>} <span className="path">{path}</span>
        {line !== undefined && ` · ${t("checkLine")}${line}`}
      </>
    );
    return OPENS.test(path) ? (
      <button type="button" className="check-row" onClick={() => onOpen(path, line)}>
        {label}
      </button>
    ) : (
      <span className="check-row">{label}</span>
    );
  };
  return (
    <div className="checks-view">
      <div className="backups-actions">
        <span role="status" className="check-status">
          {outcome.kind === "running" ? t("checkRunning") : report ? `${t("checkNotes")}${report.notes}` : ""}
        </span>
        <button type="button" onClick={start}>
          {t("checkRefresh")}
        </button>
      </div>
      {outcome.kind === "failed" && (
        <p className="backups-error" role="alert">
          {outcome.error}
        </p>
      )}
      {report && report.unreadable.length > 0 && (
        <>
          <p className="backups-error">{t("checkIncomplete")}</p>
          <Group title={t("checkSkipped")} rows={report.unreadable.map((path) => fileRow(path))} language={language} />
        </>
      )}
      {report && (
        <>
          <Group
            title={t("checkMissing")}
            rows={report.missing.map((item) => fileRow(item.from, item.line, item.target))}
            language={language}
          />
          <Group
            title={t("checkDuplicates")}
            rows={report.duplicates.map((group) => (
              <span className="check-group-paths">{group.map((path) => <span key={path}>{fileRow(path)}</span>)}</span>
            ))}
            language={language}
          />
          <Group
            title={t("checkNames")}
            rows={report.names.map((group) => (
              <span className="check-group-paths">{group.map((path) => <span key={path}>{fileRow(path)}</span>)}</span>
            ))}
            language={language}
          />
          <Group title={t("checkUnused")} rows={report.unused.map((path) => fileRow(path))} language={language} />
        </>
      )}
      <p className="backups-note">{t("checkFootnote")}</p>
    </div>
  );
}

// One group of the report: its count (0 with a check mark), open when short, 40 rows at a time.
function Group({ title, rows, language }: { title: string; rows: ReactNode[]; language: string }) {
  const [shown, setShown] = useState(ROWS_AT_A_TIME);
  return (
    <details className="check-group" open={rows.length <= EXPANDED_UP_TO} data-count={rows.length}>
      <summary>
        {title} · <span className="check-count">{rows.length}</span>
        {rows.length === 0 && <Icon name="checkPassed" size={14} />}
      </summary>
      <ul>
        {rows.slice(0, shown).map((row, i) => (
          <li key={i}>{row}</li>
        ))}
      </ul>
      {rows.length > shown && (
        <button type="button" onClick={() => setShown(shown + ROWS_AT_A_TIME)}>
          {translate(language, "checkShowMore")}
        </button>
      )}
    </details>
  );
}
