// The vault search panel's rules, apart from the component: which hits the path filter keeps, which
// of them are shown, how a paged answer is merged into the hits, and the texts of the counts.

import type { SearchHit, SearchPage } from "../../api/types";
import { countLabel, type CountWords } from "../../i18n";

export const SEARCH_DEBOUNCE_MS = 180;
export const AUTO_PAGE_DELAY_MS = 150;
// The back-end keeps match lines for at most this many notes of an answer and lines of a note.
export const PAGE_SIZE = 20;

export const MATCH_WORDS: CountWords = {
  ru: { one: "совпадение", few: "совпадения", many: "совпадений" },
  en: { one: "match", other: "matches" },
};
export const LINE_WORDS: CountWords = {
  ru: { one: "строка", few: "строки", many: "строк" },
  en: { one: "line", other: "lines" },
};
export const NOTE_WORDS: CountWords = {
  ru: { one: "заметка", few: "заметки", many: "заметок" },
  en: { one: "note", other: "notes" },
};

// Every blank-separated word of the lower-cased filter must occur in the lower-cased path.
export function filterHits(hits: readonly SearchHit[], filter: string): SearchHit[] {
  const words = filter.toLowerCase().split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return [...hits];
  return hits.filter((hit) => {
    const path = hit.path.toLowerCase();
    return words.every((word) => path.includes(word));
  });
}

// The hits shown: the leading run of filtered hits that carry match lines.
export function shownHits(filtered: readonly SearchHit[]): SearchHit[] {
  const end = filtered.findIndex((hit) => hit.matches.length === 0);
  return end < 0 ? [...filtered] : filtered.slice(0, end);
}

// When the filter leaves a first hit without match lines, its lines (and those of the next filtered
// hits) are fetched with a page of the first PAGE_SIZE filtered paths.
export function autoPage(filtered: readonly SearchHit[]): SearchPage | null {
  if (filtered.length === 0 || filtered[0].matches.length > 0) return null;
  return { paths: filtered.slice(0, PAGE_SIZE).map((hit) => hit.path), offset: 0 };
}

// "Show more" at the end of the list: the next hits without lines, from their first line.
export function nextHitsPage(filtered: readonly SearchHit[]): SearchPage | null {
  const shown = shownHits(filtered).length;
  const rest = filtered.slice(shown).filter((hit) => hit.matches.length === 0);
  if (rest.length === 0) return null;
  return { paths: rest.slice(0, PAGE_SIZE).map((hit) => hit.path), offset: 0 };
}

// "Show more" under a note: its lines after the ones shown.
export function moreLinesPage(hit: SearchHit): SearchPage | null {
  if (hit.line_count <= hit.matches.length) return null;
  return { paths: [hit.path], offset: hit.matches.length };
}

// Merges a paged answer: hits outside the page stay; a paged note that no longer matches leaves;
// otherwise the first lines already shown are kept (no more than the note now has, since the note may
// have lost lines since the first answer) and the page's lines follow, with the page's counts.
export function mergePage(hits: readonly SearchHit[], page: SearchPage, answer: readonly SearchHit[]): SearchHit[] {
  const inPage = new Set(page.paths);
  const answered = new Map(answer.map((hit) => [hit.path, hit]));
  const merged: SearchHit[] = [];
  for (const hit of hits) {
    if (!inPage.has(hit.path)) {
      merged.push(hit);
      continue;
    }
    const fresh = answered.get(hit.path);
    if (!fresh) continue;
    const kept = hit.matches.slice(0, Math.min(fresh.line_count, page.offset));
    merged.push({ ...fresh, matches: [...kept, ...fresh.matches] });
  }
  return merged;
}

export interface SearchTotals {
  matches: number;
  lines: number;
  notes: number;
}

export function searchTotals(hits: readonly SearchHit[]): SearchTotals {
  let matches = 0;
  let lines = 0;
  for (const hit of hits) {
    matches += hit.occurrence_count;
    lines += hit.line_count;
  }
  return { matches, lines, notes: hits.length };
}

export function statusText(language: string, totals: SearchTotals): string {
  return [
    countLabel(language, totals.matches, MATCH_WORDS),
    countLabel(language, totals.lines, LINE_WORDS),
    countLabel(language, totals.notes, NOTE_WORDS),
  ].join(" · ");
}

// "Ещё 20 строк" / "Show 20 more lines": the number is at most one page of what remains.
export function showMoreLabel(language: string, remaining: number, words: CountWords): string {
  const n = Math.min(PAGE_SIZE, remaining);
  if (language === "en") {
    const label = countLabel(language, n, words);
    const blank = label.indexOf(" ");
    return `Show ${label.slice(0, blank)} more${label.slice(blank)}`;
  }
  return `Ещё ${countLabel(language, n, words)}`;
}

export interface TextPiece {
  text: string;
  marked: boolean;
}

// Splits a line into plain and highlighted pieces by the UTF-16 ranges of its occurrences; ranges
// outside the line, empty or overlapping ones are clipped rather than trusted.
export function highlightPieces(line: string, ranges: ReadonlyArray<readonly [number, number]>): TextPiece[] {
  const sorted = ranges
    .map(([start, end]) => [Math.max(0, Math.min(start, line.length)), Math.max(0, Math.min(end, line.length))] as const)
    .filter(([start, end]) => end > start)
    .sort((a, b) => a[0] - b[0]);
  const pieces: TextPiece[] = [];
  let at = 0;
  for (const [start, end] of sorted) {
    if (end <= at) continue;
    const from = Math.max(start, at);
    if (from > at) pieces.push({ text: line.slice(at, from), marked: false });
    pieces.push({ text: line.slice(from, end), marked: true });
    at = end;
  }
  if (at < line.length || pieces.length === 0) pieces.push({ text: line.slice(at), marked: false });
  return pieces;
}

// How much of a line is kept before its first match: the line is cut there (at a blank when one is
// near) and starts with "…", so that the match is never hidden behind the ellipsis at the end.
export const CONTEXT_BEFORE_MATCH = 24;

export function matchInContext(
  line: string,
  ranges: ReadonlyArray<readonly [number, number]>,
  before = CONTEXT_BEFORE_MATCH,
): { text: string; ranges: Array<[number, number]> } {
  const first = ranges.reduce((least, [start]) => Math.min(least, start), Infinity);
  if (!Number.isFinite(first) || first <= before) return { text: line, ranges: ranges.map(([a, b]) => [a, b]) };
  let cut = first - before;
  const blank = line.indexOf(" ", cut);
  if (blank >= 0 && blank < first - 4) cut = blank + 1;
  const prefix = "…";
  const shift = prefix.length - cut;
  return { text: prefix + line.slice(cut), ranges: ranges.map(([a, b]) => [a + shift, b + shift]) };
}
