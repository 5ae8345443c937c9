// The comparison of one conflict copy with its original: both versions side by side, line by line,
// and the choice of what to keep. A version whose file is gone leaves only the dismissal.

import { pick } from "../../i18n";
import { pageCount, pageOf, shownLine, visibleRows, type DiffView } from "../../lib/lineDiff";
import type { Controller } from "../../state/controller";
import type { ComparisonState } from "../../state/syncDialog";

export function Comparison({ controller, comparison, language }: { controller: Controller; comparison: ComparisonState; language: string }) {
  const dialog = controller.sync.dialog;
  const p = (russian: string, english: string) => pick(language, russian, english);
  const { conflict, detail, loading, resolving, error, chosen } = comparison;
  const status = loading ? p("Загружаем версии…", "Loading versions…") : resolving ? p("Применяем выбор…", "Applying your choice…") : null;
  const errorLine = error !== "" && (
    <div className="sync-message tone-error" role="alert">
      {error}
    </div>
  );
  if (detail === null) {
    return (
      <section className="sync-compare">
        {status && <div role="status">{status}</div>}
        {errorLine}
        {!loading && (
          <div className="row">
            <button type="button" onClick={() => dialog.back()}>
              {p("Назад", "Back")}
            </button>
            <button type="button" className="primary" onClick={() => void dialog.compare(conflict)}>
              {p("Загрузить версии заново", "Reload versions")}
            </button>
          </div>
        )}
      </section>
    );
  }
  const missingA = detail.original_hash === "";
  const missingB = detail.copy_hash === "";
  if (missingA || missingB) {
    return (
      <section className="sync-compare">
        {missingA && <div>{p("Файл A не найден.", "File A is missing.")}</div>}
        {missingB && <div>{p("Файл B не найден.", "File B is missing.")}</div>}
        <div className="sync-note">
          {p("Можно убрать запись из списка конфликтов. Содержимое хранилища не изменится.", "You can dismiss this conflict without changing any files in your vault.")}
        </div>
        {status && <div role="status">{status}</div>}
        {errorLine}
        <div className="row">
          <button type="button" className="primary" disabled={resolving} onClick={() => void dialog.resolve("both")}>
            {p("Закрыть конфликт без изменений", "Dismiss without changes")}
          </button>
        </div>
      </section>
    );
  }
  if (chosen !== null) {
    const choice = chosen === "A" ? "original" : "copy";
    return (
      <section className="sync-compare">
        {chosen === "A" ? (
          <>
            <div>
              {p("A останется в файле ", "A will stay in ")}
              {conflict.original}
            </div>
            <div>
              {p("B отправится в корзину ", "B will move to the trash ")}({conflict.copy}).
            </div>
          </>
        ) : (
          <>
            <div>
              {p("B заменит A в файле ", "B will replace A in ")}
              {conflict.original}
            </div>
            <div>{p("A отправится в корзину. Отдельной копии B не останется.", "A will move to the trash. B will no longer be a separate file.")}</div>
          </>
        )}
        <div className="sync-note">{p("Изменения попадут на другие устройства при синхронизации.", "The changes will reach your other devices when they sync.")}</div>
        {status && <div role="status">{status}</div>}
        {errorLine}
        <div className="row">
          <button type="button" disabled={resolving} onClick={() => dialog.choose(null)}>
            {p("Назад", "Back")}
          </button>
          <button type="button" className="primary" data-autofocus disabled={resolving} onClick={() => void dialog.resolve(choice)}>
            {p("Оставить только ", "Keep only ")}
            {chosen}
          </button>
        </div>
      </section>
    );
  }
  return (
    <section className="sync-compare">
      <div className="sync-versions">
        {(
          [
            ["A", p("Основная версия", "Original"), conflict.original],
            ["B", p("Копия", "Copy"), conflict.copy],
          ] as const
        ).map(([letter, name, path]) => (
          <div key={letter} className="sync-version">
            <div>
              <strong>{letter}</strong> · {name}
            </div>
            <div className="sync-path">{path}</div>
            <button type="button" disabled={resolving} onClick={() => dialog.choose(letter)}>
              {p("Выбрать ", "Select ")}
              {letter}
            </button>
          </div>
        ))}
      </div>
      <LineTable controller={controller} comparison={comparison} language={language} />
      <div className="sync-note">
        {p("Выберите A или B для замены. Можно сохранить оба файла под их текущими именами.", "Select A or B to keep just one version, or keep both files with their current names.")}
      </div>
      {status && <div role="status">{status}</div>}
      {errorLine}
      <div className="row">
        <button type="button" disabled={resolving} onClick={() => dialog.back()}>
          {p("Отложить", "Decide later")}
        </button>
        <button type="button" disabled={resolving} onClick={() => void dialog.resolve("both")}>
          {p("Оставить обе", "Keep both")}
        </button>
      </div>
    </section>
  );
}

function LineTable({ controller, comparison, language }: { controller: Controller; comparison: ComparisonState; language: string }) {
  const dialog = controller.sync.dialog;
  const p = (russian: string, english: string) => pick(language, russian, english);
  const { detail, diff, diffView, page } = comparison;
  if (!detail) return null;
  if (diff === null) {
    return (
      <div className="sync-note">
        {detail.original_hash === detail.copy_hash
          ? p("Файлы идентичны.", "The files are identical.")
          : p("Файлы различаются. Для этих файлов построчное сравнение недоступно.", "The files differ. A line comparison is unavailable for these files.")}
      </div>
    );
  }
  if (diff.changedRows === 0) return <div className="sync-note">{p("Текст обеих версий совпадает.", "The two texts are identical.")}</div>;
  const rows = visibleRows(diff, diffView);
  const pages = pageCount(rows.length);
  const current = Math.min(page, pages - 1);
  const blank = p("пустая строка", "blank line");
  const cell = (letter: "A" | "B", line: number | null, lines: string[]) =>
    line === null ? (
      <td className="sync-cell empty" />
    ) : (
      <td className="sync-cell">
        <span className="sync-line-no">
          {letter} {line + 1}
        </span>{" "}
        <span className={lines[line] === "" ? "sync-blank" : undefined}>{shownLine(lines[line], blank)}</span>
      </td>
    );
  const views: Array<[DiffView, string]> = [
    ["changes", p("Только различия", "Differences only")],
    ["context", p("С контекстом", "With context")],
    ["full", p("Весь текст", "Full text")],
  ];
  return (
    <div className="sync-diff">
      <div className="sync-diff-head">
        <span>
          {p("Различий", "Differences")} · {diff.changedRows}
        </span>
        <select value={diffView} aria-label={p("Различий", "Differences")} onChange={(event) => dialog.setDiffView(event.target.value as DiffView)}>
          {views.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </div>
      {diff.large && <div className="sync-note">{p("Изменений много. Строки в изменённом фрагменте сопоставлены по порядку.", "Large edit. Lines in the changed section are paired by position.")}</div>}
      <table className="sync-lines">
        <tbody>
          {pageOf(rows, current).map((row, at) => (
            <tr key={`${current}-${at}`} className={row.changed ? "changed" : undefined}>
              {cell("A", row.a, diff.aLines)}
              {cell("B", row.b, diff.bLines)}
            </tr>
          ))}
        </tbody>
      </table>
      {pages > 1 && (
        <div className="row sync-pages">
          <button type="button" disabled={current === 0} onClick={() => dialog.setPage(current - 1)}>
            {p("Назад", "Previous")}
          </button>
          <span>
            {current + 1} / {pages}
          </span>
          <button type="button" disabled={current >= pages - 1} onClick={() => dialog.setPage(current + 1)}>
            {p("Далее", "Next")}
          </button>
        </div>
      )}
    </div>
  );
}
