// The vault search panel of the left sidebar.
//
// Mounting: the workspace renders <SearchView> inside the left sidebar and keeps it mounted while the
// vault is open, passing `visible` true while the sidebar shows the search view (hiding it clears
// the results; showing it again searches again). Props:
// - `language`: the interface language ("ru" or "en").
// - `vaultPath` and `session`: the open vault and the write queue's session number; answers that
//   arrive after either changed are dropped.
// - `search`: `appApi.searchVault`.
// - `onOpenNote(path, line)`: opens the note at that line (`openNoteInPane` with `line`).
// - `focusRequest`: a number the workspace increases for "Open search" (Ctrl+Shift+F, the rail); each
//   new value focuses and selects the query field.

import { Icon } from "../common/icons";
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import type { SearchHit, SearchPage } from "../../api/types";
import { errorText } from "../../api/appApi";
import { pick, translate } from "../../i18n";
import { folderOf } from "../../lib/paths";
import {
  AUTO_PAGE_DELAY_MS,
  LINE_WORDS,
  NOTE_WORDS,
  SEARCH_DEBOUNCE_MS,
  autoPage,
  filterHits,
  highlightPieces,
  matchInContext,
  mergePage,
  moreLinesPage,
  nextHitsPage,
  searchTotals,
  showMoreLabel,
  shownHits,
  statusText,
} from "./searchModel";
import "./search.css";

export type SearchFn = (
  vaultPath: string,
  query: string,
  caseSensitive: boolean,
  useRegex: boolean,
  page?: SearchPage,
) => Promise<SearchHit[]>;

export interface SearchViewProps {
  language: string;
  vaultPath: string;
  session: number;
  visible: boolean;
  search: SearchFn;
  onOpenNote: (path: string, line: number) => void;
  focusRequest?: number;
}

interface Query {
  text: string;
  caseSensitive: boolean;
  useRegex: boolean;
}

// Where focus goes once the lines of a "show more" have been drawn.
interface FocusTarget {
  path: string;
  index: number;
}

const END_KEY = "\u0000end";

// A result line shown from a little before its first match, with the matches marked.
function contextPieces(line: string, ranges: ReadonlyArray<readonly [number, number]>) {
  const shown = matchInContext(line, ranges);
  return highlightPieces(shown.text, shown.ranges);
}

export function SearchView(props: SearchViewProps) {
  const { language, vaultPath, session, visible, search, onOpenNote, focusRequest } = props;
  const [text, setText] = useState("");
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [useRegex, setUseRegex] = useState(false);
  const [filter, setFilter] = useState("");
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [loadingMore, setLoadingMore] = useState<ReadonlySet<string>>(new Set());

  const queryRef = useRef<HTMLInputElement>(null);
  const resultsRef = useRef<HTMLDivElement>(null);
  // Every change of the query, the toggles, the vault or the visibility starts a new request; only
  // answers (and pages) of the newest request are applied.
  const requestRef = useRef(0);
  // The query the current hits answer, for the pages that extend them.
  const answeredRef = useRef<Query | null>(null);
  const focusRef = useRef<FocusTarget | null>(null);
  const autoPagedRef = useRef<string | null>(null);

  const tr = useCallback((ru: string, en: string) => pick(language, ru, en), [language]);

  useEffect(() => {
    if (focusRequest === undefined || focusRequest === 0) return;
    queryRef.current?.focus();
    queryRef.current?.select();
  }, [focusRequest]);

  // The search itself, 180 ms after the last change.
  useEffect(() => {
    const request = ++requestRef.current;
    setLoadingMore(new Set());
    autoPagedRef.current = null;
    if (!visible || text.trim() === "") {
      setHits(null);
      setError(null);
      setSearching(false);
      answeredRef.current = null;
      return;
    }
    setSearching(true);
    const query: Query = { text, caseSensitive, useRegex };
    const timer = setTimeout(() => {
      search(vaultPath, text, caseSensitive, useRegex).then(
        (answer) => {
          if (request !== requestRef.current) return;
          answeredRef.current = query;
          setHits(answer);
          setError(null);
          setSearching(false);
        },
        (failure) => {
          if (request !== requestRef.current) return;
          answeredRef.current = null;
          setHits(null);
          setError(errorText(failure));
          setSearching(false);
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [text, caseSensitive, useRegex, visible, vaultPath, session, search]);

  const filtered = useMemo(() => (hits === null ? [] : filterHits(hits, filter)), [hits, filter]);
  const shown = useMemo(() => shownHits(filtered), [filtered]);

  // Runs a page of the current request and merges it; `key` marks what shows "Loading…".
  const runPage = useCallback(
    (page: SearchPage, key: string | null, focus: FocusTarget | null) => {
      const query = answeredRef.current;
      if (query === null) return;
      const request = requestRef.current;
      if (key !== null) setLoadingMore((keys) => new Set(keys).add(key));
      const done = () => {
        if (key !== null)
          setLoadingMore((keys) => {
            const next = new Set(keys);
            next.delete(key);
            return next;
          });
      };
      search(vaultPath, query.text, query.caseSensitive, query.useRegex, page).then(
        (answer) => {
          if (request !== requestRef.current) return;
          done();
          focusRef.current = focus;
          setHits((current) => (current === null ? current : mergePage(current, page, answer)));
        },
        (failure) => {
          if (request !== requestRef.current) return;
          done();
          setHits(null);
          setError(errorText(failure));
        },
      );
    },
    [search, vaultPath],
  );

  // A filter that leaves a first hit without lines fetches the lines of the first filtered hits.
  useEffect(() => {
    const page = autoPage(filtered);
    if (page === null) return;
    const marker = `${requestRef.current}\u0000${page.paths.join("\u0000")}`;
    if (autoPagedRef.current === marker) return;
    const timer = setTimeout(() => {
      autoPagedRef.current = marker;
      runPage(page, END_KEY, null);
    }, AUTO_PAGE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [filtered, runPage]);

  // Focus moves to the first line a "show more" brought.
  useEffect(() => {
    const target = focusRef.current;
    if (target === null) return;
    focusRef.current = null;
    const buttons = resultsRef.current?.querySelectorAll<HTMLButtonElement>("button[data-line-of]");
    for (const button of buttons ?? []) {
      if (button.dataset.lineOf === target.path && Number(button.dataset.index) === target.index) {
        button.focus();
        return;
      }
    }
  }, [hits]);

  const resultButtons = () => [...(resultsRef.current?.querySelectorAll<HTMLButtonElement>("button[data-result]") ?? [])];

  const openFirst = () => {
    const first = shown[0];
    if (first) onOpenNote(first.path, first.matches[0]?.line ?? 1);
  };

  const onQueryKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      openFirst();
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      const buttons = resultButtons();
      if (buttons.length === 0) return;
      event.preventDefault();
      (event.key === "ArrowDown" ? buttons[0] : buttons[buttons.length - 1]).focus();
    }
  };

  const onResultsKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const buttons = resultButtons();
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    let next: HTMLButtonElement | undefined;
    switch (event.key) {
      case "ArrowDown":
        next = buttons[Math.min(at + 1, buttons.length - 1)];
        break;
      case "ArrowUp":
        if (at <= 0) {
          event.preventDefault();
          queryRef.current?.focus();
          return;
        }
        next = buttons[at - 1];
        break;
      case "Home":
        next = buttons[0];
        break;
      case "End":
        next = buttons[buttons.length - 1];
        break;
      case "Escape":
        event.preventDefault();
        event.stopPropagation();
        queryRef.current?.focus();
        return;
      default:
        return;
    }
    event.preventDefault();
    next?.focus();
  };

  const onFilterKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape" && filter !== "") {
      event.preventDefault();
      event.stopPropagation();
      setFilter("");
    }
  };

  let status: string | null = null;
  if (searching) status = tr("Поиск…", "Searching…");
  else if (hits !== null && filtered.length === 0) status = translate(language, "noSearchResults");
  else if (hits !== null) status = statusText(language, searchTotals(filtered));

  const moreAtEnd = filtered.length > shown.length ? nextHitsPage(filtered) : null;

  return (
    <section className="search-view" aria-label={tr("Поиск", "Search")}>
      <div className="search-field">
        <input
          ref={queryRef}
          type="search"
          className="search-query"
          value={text}
          placeholder={tr("Поиск в тексте", "Search text")}
          aria-label={tr("Поиск в тексте", "Search text")}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={onQueryKey}
        />
        {text !== "" && (
          <button
            type="button"
            className="search-clear"
            title={tr("Очистить", "Clear")}
            aria-label={tr("Очистить", "Clear")}
            onClick={() => {
              setText("");
              queryRef.current?.focus();
            }}
          >
            <Icon name="close" size={14} />
          </button>
        )}
        <button
          type="button"
          className="search-toggle"
          aria-pressed={caseSensitive}
          title={tr("Учитывать регистр", "Match case")}
          onClick={() => setCaseSensitive((on) => !on)}
        >
          Aa
        </button>
        <button
          type="button"
          className="search-toggle"
          aria-pressed={useRegex}
          title={tr("Регулярное выражение", "Regular expression")}
          onClick={() => setUseRegex((on) => !on)}
        >
          .*
        </button>
      </div>
      <div className="search-field">
        <input
          type="text"
          className="search-filter"
          value={filter}
          placeholder={tr("Папка или имя файла", "Folder or filename")}
          aria-label={tr("Папка или имя файла", "Folder or filename")}
          onChange={(event) => setFilter(event.target.value)}
          onKeyDown={onFilterKey}
        />
        {filter !== "" && (
          <button
            type="button"
            className="search-clear"
            title={tr("Убрать фильтр", "Clear filter")}
            aria-label={tr("Убрать фильтр", "Clear filter")}
            onClick={() => setFilter("")}
          >
            <Icon name="close" size={14} />
          </button>
        )}
      </div>
      {error !== null ? (
        <p className="search-error" role="alert">
          {error}
        </p>
      ) : (
        status !== null && (
          <p className="search-status" role="status">
            {status}
          </p>
        )
      )}
      {error === null && hits !== null && (
        <div className="search-results" ref={resultsRef} onKeyDown={onResultsKey}>
          {shown.map((hit) => {
            const morePage = moreLinesPage(hit);
            const firstLine = hit.matches[0]?.line ?? 1;
            return (
              <div className="search-group" key={hit.path} data-path={hit.path}>
                <button
                  type="button"
                  className="search-note"
                  data-result=""
                  title={hit.path}
                  onClick={() => onOpenNote(hit.path, firstLine)}
                >
                  <span className="search-note-title">{hit.title}</span>
                  <span className="search-note-count">{hit.occurrence_count}</span>
                  {folderOf(hit.path) !== "" && <span className="search-note-folder">{folderOf(hit.path)}</span>}
                </button>
                {hit.matches.map((match, index) => (
                  <button
                    type="button"
                    className="search-line"
                    key={`${match.line}:${index}`}
                    data-result=""
                    data-line-of={hit.path}
                    data-index={index}
                    onClick={() => onOpenNote(hit.path, match.line)}
                  >
                    <span className="search-line-number">{match.line}</span>
                    <span className="search-line-text">
                      {contextPieces(match.line_text, match.ranges).map((piece, i) =>
                        piece.marked ? <mark key={i}>{piece.text}</mark> : <span key={i}>{piece.text}</span>,
                      )}
                    </span>
                  </button>
                ))}
                {morePage !== null && (
                  <button
                    type="button"
                    className="search-more"
                    data-result=""
                    disabled={loadingMore.has(hit.path)}
                    onClick={() => runPage(morePage, hit.path, { path: hit.path, index: morePage.offset })}
                  >
                    {loadingMore.has(hit.path)
                      ? tr("Загрузка…", "Loading…")
                      : showMoreLabel(language, hit.line_count - hit.matches.length, LINE_WORDS)}
                  </button>
                )}
              </div>
            );
          })}
          {moreAtEnd !== null && (
            <button
              type="button"
              className="search-more search-more-notes"
              data-result=""
              disabled={loadingMore.has(END_KEY)}
              onClick={() => runPage(moreAtEnd, END_KEY, { path: moreAtEnd.paths[0], index: 0 })}
            >
              {loadingMore.has(END_KEY)
                ? tr("Загрузка…", "Loading…")
                : showMoreLabel(language, filtered.length - shown.length, NOTE_WORDS)}
            </button>
          )}
        </div>
      )}
    </section>
  );
}
