import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import {
  basesModelTask,
  carryOrder,
  clickHeader,
  DEFAULT_SORT,
  filterRows,
  folderText,
  headerArrow,
  modifiedText,
  sortRows,
  type BaseRow,
  type BasesModel,
  type SortKey,
  type SortState,
} from "../../lib/bases";
import { isAbortError, runSliced } from "../../lib/sliced";
import { useController, useOpenTexts, useView } from "../app/context";
import { Icon } from "../common/icons";
import { DEFAULT_ROW_HEIGHT, rowsToDraw, type Viewport } from "../tree/virtualRows";
import { PropertyCell, type PendingState } from "./PropertyCell";
import "./bases.css";

interface Pending {
  path: string;
  field: string;
  state: PendingState;
}

const ROW_HEIGHT = DEFAULT_ROW_HEIGHT;

function sortKeyId(key: SortKey): string {
  return key.kind === "property" ? `property:${key.key}` : key.kind;
}

// Work derived from the index in slices; a newer input abandons the older run.
function useSliced<I, T>(input: I | null, run: (input: I, signal: AbortSignal) => Promise<T>): { input: I; value: T } | null {
  const [result, setResult] = useState<{ input: I; value: T } | null>(null);
  useEffect(() => {
    if (input === null) return;
    const controller = new AbortController();
    run(input, controller.signal).then(
      (value) => !controller.signal.aborted && setResult({ input, value }),
      (error) => {
        if (!isAbortError(error)) throw error;
      },
    );
    return () => controller.abort();
  }, [input]);
  return result;
}

export default function BasesView() {
  const controller = useController();
  const view = useView();
  const openTexts = useOpenTexts();
  const t = controller.t.bind(controller);
  const collator = useMemo(() => new Intl.Collator(view.language, { sensitivity: "accent" }), [view.language]);
  const notes = view.index.notes;

  const [search, setSearch] = useState("");
  const [tag, setTag] = useState("");
  const [sort, setSort] = useState<SortState>(DEFAULT_SORT);
  const [pending, setPending] = useState<Pending | null>(null);

  const modelInput = useMemo(() => ({ notes, collator }), [notes, collator]);
  const model = useSliced(modelInput, (input, signal) => runSliced(basesModelTask(input.notes, input.collator), { signal }))?.value ?? null;
  const sortInput = useMemo(() => (model ? { model, sort } : null), [model, sort]);
  const sorted = useSliced<{ model: BasesModel; sort: SortState }, BaseRow[]>(sortInput, (input, signal) =>
    runSliced(sortRows(input.model.rows, input.sort, collator), { signal }),
  );
  // Until the new order is ready the table keeps the last one, carried over to the new snapshot.
  const ordered = useMemo(() => {
    if (!model) return [];
    if (!sorted) return model.rows;
    return sorted.input.model === model ? sorted.value : carryOrder(sorted.value, model.rows);
  }, [model, sorted]);
  const rows = useMemo(() => filterRows(ordered, search, tag), [ordered, search, tag]);
  // While the model or the chosen order is still being worked out, the table says so to assistive
  // technology (and to tests that time it).
  const working = !model || !sorted || sorted.input.model !== model || sorted.input.sort !== sort;

  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(600);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    setHeight(el.clientHeight);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setHeight(el.clientHeight));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const properties = model?.properties ?? [];
  const viewport: Viewport = { scrollTop, height, rowHeight: ROW_HEIGHT, rowCount: rows.length };
  const pendingIndex = pending ? rows.findIndex((row) => row.note.path === pending.path) : -1;
  const drawn = rowsToDraw(viewport, [pendingIndex]);
  // Fixed widths: the rows are laid out without measuring their contents, which keeps a scroll or a
  // keystroke that brings new rows into the page cheap.
  const columns = `16rem 10rem 10rem ${properties.map(() => "10rem").join(" ")} 8rem`;

  const load = (path: string, field: string) => {
    setPending({ path, field, state: "loading" });
    controller.loadNote(path).then((text) => {
      setPending((current) =>
        current && current.path === path && current.field === field ? { path, field, state: text === undefined ? "failed" : "ready" } : current,
      );
    });
  };

  const header = (label: string, key: SortKey | null, className = "") => {
    const arrow = key ? headerArrow(sort, key) : null;
    return (
      <div role="columnheader" className={`bases-th ${className}`} aria-sort={arrow === "up" ? "ascending" : arrow === "down" ? "descending" : undefined}>
        {key ? (
          <button type="button" className="bases-sort" data-sort={sortKeyId(key)} onClick={() => setSort((state) => clickHeader(state, key))}>
            <span>{label}</span>
            {arrow && <Icon name={arrow === "up" ? "sortedUp" : "sortedDown"} size={12} />}
          </button>
        ) : (
          <span>{label}</span>
        )}
      </div>
    );
  };

  const cellTexts = { edit: (title: string, key: string) => t("basesEditCell", { title, key }), loading: t("loading"), retry: t("retry"), lockedHint: t("basesLockedHint") };

  return (
    <div className="bases-view">
      <div className="bases-header">
        <h2>
          {t("basesTitle")} <span className="bases-count muted">{rows.length}</span>
        </h2>
        <input
          type="search"
          className="bases-search"
          placeholder={t("basesSearchPlaceholder")}
          aria-label={t("basesSearchPlaceholder")}
          value={search}
          onChange={(event) => setSearch(event.target.value)}
        />
        <select className="bases-tag" aria-label={t("basesFilterTag")} value={tag} onChange={(event) => setTag(event.target.value)}>
          <option value="">{t("basesFilterTag")}</option>
          {(model?.tagChoices ?? []).map((choice) => (
            <option key={choice} value={choice}>
              #{choice}
            </option>
          ))}
        </select>
      </div>
      <div className="bases-table" role="table" aria-rowcount={rows.length + 1} aria-busy={working} style={{ ["--bases-columns" as string]: columns }}>
        <div className="bases-scroller" ref={scroller} onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}>
          <div role="row" className="bases-row bases-head">
            {header(t("basesColumnTitle"), { kind: "title" })}
            {header(t("basesColumnFolder"), { kind: "folder" })}
            {header(t("tagsTab"), null)}
            {properties.map((key) => (
              <div key={`p:${key}`} style={{ display: "contents" }}>
                {header(key, { kind: "property", key })}
              </div>
            ))}
            {header(t("basesColumnModified"), { kind: "modified" })}
          </div>
          {model && rows.length === 0 && <p className="bases-empty muted">{t("basesNoRows")}</p>}
          <div className="bases-body" style={{ height: rows.length * ROW_HEIGHT }}>
            {drawn.map((index) => {
              const row = rows[index];
              const { note } = row;
              const text = openTexts.get(note.path);
              return (
                <div role="row" className="bases-row" key={note.path} aria-rowindex={index + 2} style={{ top: index * ROW_HEIGHT, height: ROW_HEIGHT }} data-path={note.path}>
                  <div role="cell" className="bases-td">
                    <button type="button" className="bases-title" onClick={() => void controller.openNote(note.path)}>
                      {note.title}
                    </button>
                  </div>
                  <div role="cell" className="bases-td muted">
                    {folderText(row.folder)}
                  </div>
                  <div role="cell" className="bases-td bases-tags">
                    {note.tags.slice(0, 3).map((item) => (
                      <span key={item} className="bases-tagchip">
                        #{item}
                      </span>
                    ))}
                  </div>
                  {properties.map((field) => (
                    <div role="cell" className="bases-td bases-prop" key={`p:${field}`} data-field={field}>
                      <PropertyCell
                        note={note}
                        field={field}
                        text={text}
                        pending={pending && pending.path === note.path && pending.field === field ? pending.state : null}
                        texts={cellTexts}
                        onLoad={() => load(note.path, field)}
                        onSettle={() => setPending((current) => (current && current.path === note.path && current.field === field ? null : current))}
                        currentText={() => controller.getSnapshot().texts.get(note.path)}
                        onEdit={(next) => controller.editNote(note.path, next)}
                      />
                    </div>
                  ))}
                  <div role="cell" className="bases-td muted">
                    {modifiedText(note.modified_ms)}
                  </div>
                </div>
              );
            })}
          </div>
        </div>
      </div>
    </div>
  );
}
