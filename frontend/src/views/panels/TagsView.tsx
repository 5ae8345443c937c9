// The tags view of the left sidebar.
//
// Mounting: the workspace renders <TagsView> while the left sidebar shows "tags". Props:
// - `language`; `notes` (the note index) and `indexStatus` ("pending", "ready" or "failed").
// - `onOpenNote(path)`: opens a note of a tag.
// - `expandRequest`: { tag, n } — "open the tag view with a tag" (Ctrl+click on a tag in the editor,
//   a click in reading mode); each new `n` expands that tag and scrolls to it.

import { useEffect, useMemo, useRef, useState } from "react";
import type { NoteMeta } from "../../api/types";
import { pick, translate } from "../../i18n";
import type { IndexStatus } from "../../state/noteIndex";
import { collectTags, notesByTitle, sortTags, type TagSort } from "./tagsModel";
import "./panels.css";

export interface TagsViewProps {
  language: string;
  notes: readonly NoteMeta[];
  indexStatus: IndexStatus;
  onOpenNote: (path: string) => void;
  expandRequest?: { tag: string; n: number } | null;
}

export function TagsView({ language, notes, indexStatus, onOpenNote, expandRequest }: TagsViewProps) {
  const [sort, setSort] = useState<TagSort>("count");
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const listRef = useRef<HTMLUListElement>(null);
  const tags = useMemo(() => sortTags(collectTags(notes), sort, language), [notes, sort, language]);

  useEffect(() => {
    if (!expandRequest) return;
    const key = expandRequest.tag.replace(/^#+/, "").toLowerCase();
    setExpanded((current) => new Set(current).add(key));
    requestAnimationFrame(() =>
      listRef.current?.querySelector<HTMLElement>(`[data-tag="${CSS.escape(key)}"]`)?.scrollIntoView?.({ block: "nearest" }),
    );
  }, [expandRequest?.n, expandRequest?.tag]);

  const toggle = (key: string) =>
    setExpanded((current) => {
      const next = new Set(current);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });

  let message: JSX.Element | null = null;
  if (indexStatus === "pending" && tags.length === 0) {
    message = <p className="panel-empty">{pick(language, "Собираю теги…", "Loading tags…")}</p>;
  } else if (indexStatus === "failed") {
    message = (
      <p className="panel-empty panel-error" role="alert">
        {pick(
          language,
          "Не удалось обновить теги. Повторите индексацию в строке состояния.",
          "Tags could not be refreshed. Retry indexing in the status bar.",
        )}
      </p>
    );
  } else if (tags.length === 0) {
    message = (
      <div className="panel-empty">
        <p>{translate(language, "noTags")}</p>
        <p className="panel-hint">{translate(language, "tagHint")}</p>
      </div>
    );
  }

  return (
    <section className="panel tags-view" aria-label={translate(language, "tagsTab")}>
      <div className="panel-toolbar">
        <button
          type="button"
          className="panel-button"
          disabled={tags.length < 2}
          onClick={() => setSort((current) => (current === "count" ? "alpha" : "count"))}
        >
          {translate(language, sort === "count" ? "sortAlpha" : "sortByCount")}
        </button>
      </div>
      {message}
      {tags.length > 0 && (
        <ul className="panel-list" ref={listRef}>
          {tags.map((tag) => {
            const open = expanded.has(tag.key);
            return (
              <li key={tag.key} data-tag={tag.key}>
                <button type="button" className="panel-row tag-row" aria-expanded={open} onClick={() => toggle(tag.key)}>
                  <span className="tag-name">#{tag.name}</span>
                  <span className="panel-count">{tag.notes.length}</span>
                </button>
                {open && (
                  <ul className="panel-list panel-nested">
                    {notesByTitle(tag.notes, language).map((note) => (
                      <li key={note.path}>
                        <button type="button" className="panel-row" title={note.path} onClick={() => onOpenNote(note.path)}>
                          {note.title}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
