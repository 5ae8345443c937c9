// The report of one sync result: heading and time, the counts, the copies made for comparison, the
// edits kept at their old paths, the translated message and the skipped files.

import { pick } from "../../i18n";
import { countsLine, skippedAttachments, translateSyncMessage } from "../../lib/syncMessages";
import type { SessionResult } from "../../state/syncRunner";

export function localTime(ms: number): string {
  try {
    return new Date(ms).toLocaleString();
  } catch {
    return String(ms);
  }
}

export function ResultReport({ result, language, compact = false }: { result: SessionResult; language: string; compact?: boolean }) {
  const p = (russian: string, english: string) => pick(language, russian, english);
  const preserved = result.preserved_edits ?? [];
  const copies = Math.max(0, result.conflicts.length - preserved.length);
  const warnings = result.ok && (skippedAttachments(result.message) !== null || result.skipped_files.length > 0 || result.conflicts.length > 0);
  const heading = !result.ok ? p("Ошибка синхронизации", "Sync failed") : warnings ? p("Завершено с предупреждениями", "Completed with warnings") : p("Синхронизация завершена", "Sync complete");
  const quietMessage = result.ok && (result.message.startsWith("WebDAV sync complete (") || result.message.startsWith("Git sync complete ("));
  const message = quietMessage ? "" : translateSyncMessage(language, result.message);
  const failedPath = result.failed_path && !result.message.includes(result.failed_path) ? result.failed_path : null;
  return (
    <div className={`sync-report${result.ok ? "" : " failed"}`} data-ok={result.ok}>
      <div className="sync-report-head">
        <strong>{heading}</strong> <span className="sync-note">{localTime(result.synced_at_ms)}</span>
      </div>
      {result.ok && <div className="sync-counts">{countsLine(language, result)}</div>}
      {!compact && copies > 0 && (
        <div>
          {p("Создано копий для сравнения · ", "Copies saved for comparison · ")}
          {copies}
        </div>
      )}
      {!compact && preserved.length === 1 && (
        <div>
          {p("Удаление или перенос совпали с редактированием. Правки сохранены по прежнему пути.", "An edit coincided with a move or deletion. The edits were kept at the previous paths.")}{" "}
          {preserved[0]}
        </div>
      )}
      {!compact && preserved.length > 1 && (
        <details>
          <summary>
            {p("Сохранённые файлы", "Files kept")} ({preserved.length})
          </summary>
          <ul>
            {preserved.map((path) => (
              <li key={path}>{path}</li>
            ))}
          </ul>
        </details>
      )}
      {message !== "" && (
        <div className="sync-report-message" role={result.ok ? undefined : "alert"}>
          {message}
        </div>
      )}
      {failedPath && <div className="sync-path">{failedPath}</div>}
      {!compact && result.skipped_files.length > 0 && (
        <details>
          <summary>
            {p("Пропущенные файлы", "Skipped files")} ({result.skipped_files.length})
          </summary>
          <ul>
            {result.skipped_files.map((path) => (
              <li key={path}>{path}</li>
            ))}
          </ul>
        </details>
      )}
    </div>
  );
}
