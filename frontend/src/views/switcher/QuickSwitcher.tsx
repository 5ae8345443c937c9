// The quick switcher dialog (Ctrl+O, or "Quick switcher" in the palette and the "More" panel).
//
// Mounting: the workspace renders <QuickSwitcher> while the switcher is open and unmounts it to close
// it (Escape closes it through `onClose`; the workspace's back action may close it too). Props:
// - `language`: the interface language.
// - `notes`: the note index (`NoteMeta` list in index order); `recentNotes` and `bookmarks` of the
//   workspace; `activePath`: the path of the focused pane's active note, or null.
// - `onOpen(path, inSplit)`: opens the note (`openNoteInPane`, with `inSplit` for Shift+Enter).
// - `onCreate(title, inSplit)`: creates a note with that title (creating a note by title).
// - `onClose()`: closes the dialog; called after every open or create as well.

import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import type { NoteMeta } from "../../api/types";
import { pick, translate } from "../../i18n";
import { folderOf } from "../../lib/paths";
import {
  SWITCHER_PAGE,
  baseOrder,
  matchingAlias,
  moreNotesLabel,
  nextRow,
  prepare,
  rankNotes,
} from "./switcherModel";
import "./switcher.css";

export interface QuickSwitcherProps {
  language: string;
  notes: readonly NoteMeta[];
  recentNotes: readonly string[];
  bookmarks: readonly string[];
  activePath: string | null;
  onOpen: (path: string, inSplit: boolean) => void;
  onCreate: (title: string, inSplit: boolean) => void;
  onClose: () => void;
}

type Row = { kind: "note"; note: NoteMeta } | { kind: "more"; remaining: number } | { kind: "create"; title: string };

export function QuickSwitcher(props: QuickSwitcherProps) {
  const { language, notes, recentNotes, bookmarks, activePath, onOpen, onCreate, onClose } = props;
  const [query, setQuery] = useState("");
  const [limit, setLimit] = useState(SWITCHER_PAGE);
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const tr = (ru: string, en: string) => pick(language, ru, en);

  const ordered = useMemo(
    () => baseOrder({ notes, recentNotes, bookmarks, activePath }).map(prepare),
    [notes, recentNotes, bookmarks, activePath],
  );
  const ranked = useMemo(() => rankNotes(ordered, query), [ordered, query]);
  const recentSet = useMemo(() => new Set(recentNotes), [recentNotes]);
  const bookmarkSet = useMemo(() => new Set(bookmarks), [bookmarks]);

  const rows = useMemo(() => {
    const list: Row[] = ranked.notes.slice(0, limit).map((note) => ({ kind: "note", note }));
    if (ranked.notes.length > limit) list.push({ kind: "more", remaining: ranked.notes.length - limit });
    const title = query.trim();
    if (title !== "" && !ranked.exact) list.push({ kind: "create", title });
    return list;
  }, [ranked, limit, query]);

  useEffect(() => inputRef.current?.focus(), []);
  useEffect(() => {
    setSelected(0);
    setLimit(SWITCHER_PAGE);
  }, [query]);
  useEffect(() => {
    listRef.current?.querySelector<HTMLElement>(`[data-row="${selected}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const run = (row: Row | undefined, inSplit: boolean) => {
    if (!row) return;
    if (row.kind === "more") {
      setLimit((n) => n + SWITCHER_PAGE);
      return;
    }
    if (row.kind === "note") onOpen(row.note.path, inSplit);
    else onCreate(row.title, inSplit);
    onClose();
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    const next = nextRow(event.key, selected, rows.length);
    if (next !== null) {
      event.preventDefault();
      setSelected(next);
    } else if (event.key === "Enter") {
      event.preventDefault();
      // The hint line names Ctrl+Enter; Shift+Enter is the documented shortcut. Both open beside.
      run(rows[selected], event.shiftKey || event.ctrlKey);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    }
  };

  const badge = (note: NoteMeta, index: number): string | null => {
    if (note.path === activePath) return tr("Открыта", "Current");
    if (index === 0 && query.trim() === "" && recentSet.has(note.path)) return tr("Предыдущая", "Previous");
    return null;
  };

  const label = tr("Быстрый переход к заметке", "Quick switcher");
  return (
    <div className="switcher-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="switcher" role="dialog" aria-modal="true" aria-label={label}>
        <input
          ref={inputRef}
          className="switcher-input"
          value={query}
          placeholder={label}
          aria-label={label}
          role="combobox"
          aria-expanded="true"
          aria-controls="quick-switcher-rows"
          aria-activedescendant={rows.length > 0 ? `quick-switcher-row-${selected}` : undefined}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={onKey}
        />
        {rows.length === 0 ? (
          <p className="switcher-empty">{tr("Введите название, чтобы создать заметку", "Type a title to create a note")}</p>
        ) : (
          <ul className="switcher-rows" id="quick-switcher-rows" role="listbox" ref={listRef}>
            {rows.map((row, index) => {
              const key = row.kind === "note" ? row.note.path : row.kind;
              const common = {
                id: `quick-switcher-row-${index}`,
                "data-row": index,
                role: "option",
                "aria-selected": index === selected,
                className: `switcher-row switcher-${row.kind}${index === selected ? " selected" : ""}`,
                onMouseMove: () => setSelected(index),
                onClick: (event: MouseEvent) => run(row, event.shiftKey || event.ctrlKey),
              };
              if (row.kind === "more") return <li key={key} {...common}>{moreNotesLabel(language, row.remaining)}</li>;
              if (row.kind === "create")
                return <li key={key} {...common}>{translate(language, "createNoteNamed", { name: row.title })}</li>;
              const note = row.note;
              const bookmarked = bookmarkSet.has(note.path);
              const recent = !bookmarked && recentSet.has(note.path);
              const detail = [matchingAlias(note, query), folderOf(note.path)].filter((part) => part).join(" · ");
              const tag = badge(note, index);
              return (
                <li key={key} {...common}>
                  <span
                    className={`switcher-icon${bookmarked ? " bookmarked" : recent ? " recent" : ""}`}
                    title={bookmarked ? tr("В закладках", "Bookmarked") : recent ? tr("Недавняя", "Recent") : undefined}
                    aria-label={bookmarked ? tr("В закладках", "Bookmarked") : recent ? tr("Недавняя", "Recent") : undefined}
                  >
                    {bookmarked ? "★" : recent ? "◷" : "▤"}
                  </span>
                  <span className="switcher-text">
                    <span className="switcher-title">{note.title}</span>
                    {detail !== "" && <span className="switcher-detail">{detail}</span>}
                  </span>
                  {tag !== null && <span className="switcher-badge">{tag}</span>}
                </li>
              );
            })}
          </ul>
        )}
        <p className="switcher-hint">{translate(language, "quickSwitcherHint")}</p>
      </div>
    </div>
  );
}
