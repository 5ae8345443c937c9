// The notes table's model: what it shows of the note index, derived once per index snapshot so
// that a keystroke in the search field or a click on a header only filters or orders what is
// already prepared. Everything here is pure; the view runs the long sort in slices.

import type { NoteMeta } from "../api/types";
import { folderOf } from "./paths";
import { parseFrontMatter, removeField, setField, type EditResult } from "./frontmatterEditor";
import { CHECK_EVERY, runNow, sortSliced, type SlicedTask } from "./sliced";

export const PROPERTY_COLUMNS = 6;

export interface BaseRow {
  note: NoteMeta;
  // The note's position in the index, which equal rows keep.
  order: number;
  folder: string;
  // Lower-cased title, path, keys and values, joined by a character none of them holds.
  haystack: string;
}

export interface BasesModel {
  rows: BaseRow[];
  // The most used front-matter keys, at most six, as written.
  properties: string[];
  // Every tag of every note, once, in locale order.
  tagChoices: string[];
}

// A property key "title" must not be taken for the title column, so columns are told apart by kind.
export type SortKey = { kind: "title" } | { kind: "folder" } | { kind: "modified" } | { kind: "property"; key: string };

export interface SortState {
  key: SortKey;
  ascending: boolean;
}

export const DEFAULT_SORT: SortState = { key: { kind: "modified" }, ascending: false };

const SEPARATOR = "\u0000";

function isLeftOutKey(key: string): boolean {
  const lower = key.toLowerCase();
  return lower === "tags" || lower === "tag" || lower === "aliases";
}

export function topProperties(notes: readonly NoteMeta[], collator: Intl.Collator, count = PROPERTY_COLUMNS): string[] {
  const counts = new Map<string, number>();
  for (const note of notes) countKeys(note, counts);
  return mostUsed(counts, collator, count);
}

function countKeys(note: NoteMeta, counts: Map<string, number>): void {
  for (const [key] of note.frontmatter) {
    if (!isLeftOutKey(key)) counts.set(key, (counts.get(key) ?? 0) + 1);
  }
}

function mostUsed(counts: ReadonlyMap<string, number>, collator: Intl.Collator, count: number): string[] {
  return [...counts]
    .sort((a, b) => b[1] - a[1] || localeOrder(collator)(a[0], b[0]))
    .slice(0, count)
    .map(([key]) => key);
}

// Equal to the collator ("a" and "A"), texts still need one repeatable order.
function localeOrder(collator: Intl.Collator): (a: string, b: string) => number {
  return (a, b) => collator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

// The model as sliced work: a large vault is prepared between frames, not in one long task.
export function* basesModelTask(notes: readonly NoteMeta[], collator: Intl.Collator): SlicedTask<BasesModel> {
  // The date formatter loads the system's locale data when first made: here, in a step of its own,
  // rather than in the table's first render.
  modifiedText(1);
  yield;
  const tags = new Set<string>();
  const counts = new Map<string, number>();
  const rows: BaseRow[] = new Array(notes.length);
  for (let order = 0; order < notes.length; order += 1) {
    const note = notes[order];
    for (const tag of note.tags) tags.add(tag);
    countKeys(note, counts);
    let haystack = `${note.title}${SEPARATOR}${note.path}`;
    for (const [key, value] of note.frontmatter) haystack += `${SEPARATOR}${key}${SEPARATOR}${value}`;
    rows[order] = { note, order, folder: folderOf(note.path), haystack: haystack.toLowerCase() };
    if (order % CHECK_EVERY === CHECK_EVERY - 1) yield;
  }
  const properties = mostUsed(counts, collator, PROPERTY_COLUMNS);
  yield;
  return { rows, properties, tagChoices: [...tags].sort(localeOrder(collator)) };
}

export function basesModel(notes: readonly NoteMeta[], collator: Intl.Collator): BasesModel {
  return runNow(basesModelTask(notes, collator));
}

export function hasTag(note: NoteMeta, tag: string): boolean {
  return tagTest(tag)(note);
}

// The test of one tag choice, its "tag/" prefix made once rather than for every tag of every note.
function tagTest(tag: string): (note: NoteMeta) => boolean {
  const prefix = `${tag}/`;
  return (note) => {
    for (const t of note.tags) if (t === tag || t.startsWith(prefix)) return true;
    return false;
  };
}

// The rows that pass the search text and the tag filter, in the order given.
export function filterRows(rows: readonly BaseRow[], search: string, tag: string): BaseRow[] {
  const needle = search.trim().toLowerCase();
  if (needle === "" && tag === "") return rows.slice();
  const tagged = tag === "" ? null : tagTest(tag);
  const out: BaseRow[] = [];
  for (const row of rows) {
    if ((tagged === null || tagged(row.note)) && (needle === "" || row.haystack.includes(needle))) out.push(row);
  }
  return out;
}

// The index's value of a key, the empty text when the note lacks it.
export function indexValue(note: NoteMeta, key: string): string {
  for (const [k, v] of note.frontmatter) if (k === key) return v;
  return "";
}

export function sameSortKey(a: SortKey, b: SortKey): boolean {
  return a.kind === b.kind && (a.kind !== "property" || a.key === (b as { key: string }).key);
}

// A click on a header: the sorted column turns round, another one sorts ascending.
export function clickHeader(state: SortState, key: SortKey): SortState {
  return sameSortKey(state.key, key) ? { key: state.key, ascending: !state.ascending } : { key, ascending: true };
}

// The arrow a header shows: up ascending, down descending, none when another column is sorted.
export function headerArrow(state: SortState, key: SortKey): "up" | "down" | null {
  if (!sameSortKey(state.key, key)) return null;
  return state.ascending ? "up" : "down";
}

export function rowComparator(state: SortState, collator: Intl.Collator): (a: BaseRow, b: BaseRow) => number {
  const sign = state.ascending ? 1 : -1;
  const key = state.key;
  switch (key.kind) {
    case "title":
      return (a, b) => sign * collator.compare(a.note.title, b.note.title);
    case "folder":
      return (a, b) => sign * collator.compare(a.folder, b.folder);
    case "modified":
      return (a, b) => sign * (a.note.modified_ms - b.note.modified_ms);
    case "property": {
      // The values are looked up once per sort, not at every comparison.
      const values = new Map<BaseRow, string>();
      const value = (row: BaseRow) => {
        let v = values.get(row);
        if (v === undefined) values.set(row, (v = indexValue(row.note, key.key)));
        return v;
      };
      return (a, b) => sign * collator.compare(value(a), value(b));
    }
  }
}

// The whole model's rows in the given order, as sliced work; the sort is stable, so equal rows keep
// index order in either direction. Filtering the sorted rows keeps that order too, which is why the
// view sorts once per snapshot and column and filters afterwards.
export function sortRows(rows: readonly BaseRow[], state: SortState, collator: Intl.Collator): SlicedTask<BaseRow[]> {
  // Collator comparisons cost about a microsecond each, so the natively sorted blocks stay small
  // enough that one block is a fraction of a frame even on a slow or busy machine.
  return sortSliced(rows, rowComparator(state, collator), ROW_SORT_BLOCK);
}

const ROW_SORT_BLOCK = 256;

// The last order carried over to a new snapshot's rows while that snapshot is being sorted: notes
// keep their places, new notes follow at the end, and notes gone from the index are dropped. An edit
// in a cell thus never makes the table jump to index order and back.
export function carryOrder(previous: readonly BaseRow[], rows: readonly BaseRow[]): BaseRow[] {
  const byPath = new Map<string, BaseRow>();
  for (const row of rows) byPath.set(row.note.path, row);
  const out: BaseRow[] = [];
  for (const old of previous) {
    const row = byPath.get(old.note.path);
    if (row) {
      out.push(row);
      byPath.delete(old.note.path);
    }
  }
  for (const row of byPath.values()) out.push(row);
  return out;
}

// What a property cell shows and does.
export type CellKind = "button" | "input" | "locked";

export interface CellFacts {
  // The note's text is among the open texts (or was just loaded for this cell).
  textAtHand: boolean;
  safe: boolean;
  locked: boolean;
  present: boolean;
  // The value the cell shows is empty.
  emptyValue: boolean;
}

export function cellKind(facts: CellFacts): CellKind {
  if (!facts.textAtHand) return "button";
  if (facts.safe && !facts.locked && (facts.present || facts.emptyValue)) return "input";
  return "locked";
}

export interface CellView {
  kind: CellKind;
  value: string;
}

// The cell of note `note` and key `key`, given the note's text when it is at hand.
export function propertyCell(note: NoteMeta, key: string, text: string | undefined): CellView {
  if (text === undefined) return { kind: "button", value: indexValue(note, key) };
  const fm = parseFrontMatter(text);
  const field = fm.fields.find((f) => f.key === key);
  const value = field ? field.value : indexValue(note, key);
  const kind = cellKind({ textAtHand: true, safe: fm.safe, locked: field?.locked ?? false, present: field !== undefined, emptyValue: value === "" });
  return { kind, value };
}

// The update when the user leaves a property input: an emptied value removes the field (and the
// front matter with it when it was the only field), a new value sets or adds the field, the same
// value changes nothing.
export function commitCell(text: string, key: string, value: string): EditResult {
  const fm = parseFrontMatter(text);
  const field = fm.fields.find((f) => f.key === key);
  if (field && !field.locked && field.value === value) return { ok: true, text, changed: false };
  if (value === "") return field ? removeField(text, key) : { ok: true, text, changed: false };
  return setField(text, key, value);
}

// The modified column: the system's own date format (what toLocaleDateString() gives with no
// locale), "—" when the date is unknown. One formatter serves every row; making one per call costs
// more than the rest of a row.
let dateFormat: Intl.DateTimeFormat | null = null;
export function modifiedText(ms: number): string {
  if (!(ms > 0)) return "—";
  dateFormat ??= new Intl.DateTimeFormat();
  return dateFormat.format(ms);
}

export function folderText(folder: string): string {
  return folder === "" ? "—" : folder;
}
