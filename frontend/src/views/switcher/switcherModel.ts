// The quick switcher's order and ranks, apart from the dialog that shows them.

import type { NoteMeta } from "../../api/types";
import { countLabel } from "../../i18n";
import { NOTE_WORDS } from "../search/searchModel";

export const SWITCHER_PAGE = 25;
export const PAGE_JUMP = 8;

export interface SwitcherSource {
  notes: readonly NoteMeta[];
  recentNotes: readonly string[];
  bookmarks: readonly string[];
  activePath: string | null;
}

// With an empty query: the most recent note other than the active one, the bookmarks, the other
// recent notes (each only when indexed and not the active note), then the active note, then every
// other note in index order; each note once.
export function baseOrder(source: SwitcherSource): NoteMeta[] {
  const byPath = new Map(source.notes.map((note) => [note.path, note] as const));
  const order: NoteMeta[] = [];
  const placed = new Set<string>();
  const place = (path: string | null | undefined) => {
    if (!path || placed.has(path)) return;
    const note = byPath.get(path);
    if (!note) return;
    placed.add(path);
    order.push(note);
  };
  const others = (paths: readonly string[]) => paths.filter((path) => path !== source.activePath && byPath.has(path));
  const recent = others(source.recentNotes);
  place(recent[0]);
  for (const path of others(source.bookmarks)) place(path);
  for (const path of recent) place(path);
  place(source.activePath);
  for (const note of source.notes) place(note.path);
  return order;
}

// Lower-cased fields of a note, made once per index snapshot rather than once per key press.
export interface Prepared {
  note: NoteMeta;
  title: string;
  path: string;
  pathWithoutMd: string;
  aliases: string[];
}

export function prepare(note: NoteMeta): Prepared {
  const path = note.path.toLowerCase();
  return {
    note,
    title: note.title.toLowerCase(),
    path,
    pathWithoutMd: path.endsWith(".md") ? path.slice(0, -3) : path,
    aliases: note.aliases.map((alias) => alias.toLowerCase()),
  };
}

// The rank of a note for a trimmed, lower-cased query, or null when it does not match at all:
// 0 exact title or path, 1 exact alias, 2 title prefix, 3 title part, 4 alias part, 5 path part.
export function rankOf(entry: Prepared, query: string): number | null {
  if (entry.title === query || entry.path === query || entry.pathWithoutMd === query) return 0;
  if (entry.aliases.includes(query)) return 1;
  if (entry.title.startsWith(query)) return 2;
  if (entry.title.includes(query)) return 3;
  if (entry.aliases.some((alias) => alias.includes(query))) return 4;
  if (entry.path.includes(query)) return 5;
  return null;
}

export interface Ranked {
  notes: NoteMeta[];
  // Whether some note has exactly the query as title or path; otherwise a note may be created.
  exact: boolean;
}

// The notes for a query: in base order when it is blank, else ranked with ties in base order.
export function rankNotes(ordered: readonly Prepared[], rawQuery: string): Ranked {
  const query = rawQuery.trim().toLowerCase();
  if (query === "") return { notes: ordered.map((entry) => entry.note), exact: false };
  const buckets: NoteMeta[][] = [[], [], [], [], [], []];
  for (const entry of ordered) {
    const rank = rankOf(entry, query);
    if (rank !== null) buckets[rank].push(entry.note);
  }
  return { notes: buckets.flat(), exact: buckets[0].length > 0 };
}

// The first alias that contains the query, for the detail line of a row.
export function matchingAlias(note: NoteMeta, rawQuery: string): string | null {
  const query = rawQuery.trim().toLowerCase();
  if (query === "") return null;
  return note.aliases.find((alias) => alias.toLowerCase().includes(query)) ?? null;
}

// "Ещё 25 заметок" / "Show 25 notes".
export function moreNotesLabel(language: string, remaining: number): string {
  const label = countLabel(language, Math.min(SWITCHER_PAGE, remaining), NOTE_WORDS);
  return language === "en" ? `Show ${label}` : `Ещё ${label}`;
}

// The next row for a navigation key in a list of `count` rows: the arrows wrap, the page keys jump
// eight rows and stop at the ends. Null for any other key.
export function nextRow(key: string, current: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return (current + 1) % count;
    case "ArrowUp":
      return (current - 1 + count) % count;
    case "PageDown":
      return Math.min(count - 1, current + PAGE_JUMP);
    case "PageUp":
      return Math.max(0, current - PAGE_JUMP);
    default:
      return null;
  }
}
