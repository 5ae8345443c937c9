// The graph view's filters and the colours chosen around them: the filter key that tells the
// engine a new set of filters applies, the search debounce, the custom tint of a node, the tag
// choices of the filter panel and the colour groups of the appearance section.

import type { NoteMeta } from "../../api/types";
import { tagGroupColor, type GraphNode } from "./model";

export interface ViewFilters {
  search: string;
  tag: string;
  showOrphans: boolean;
  showUnresolved: boolean;
}

export const NO_FILTERS: ViewFilters = { search: "", tag: "", showOrphans: true, showUnresolved: true };

export function normaliseSearch(text: string): string {
  return text.trim().toLowerCase();
}

// The JSON text of the filters that decide which nodes are drawn; a change re-fits the camera.
export function filterKey(center: string | null, depth: number, filters: ViewFilters): string {
  return JSON.stringify([center, depth, normaliseSearch(filters.search), filters.tag, filters.showOrphans, filters.showUnresolved]);
}

// Small vaults filter as the user types; a big one waits for a pause, so that each keystroke does
// not start a layout over thousands of notes.
export function searchDelay(noteCount: number): number {
  return noteCount < 1000 ? 0 : 160;
}

export function filtersSet(filters: ViewFilters): boolean {
  return normaliseSearch(filters.search) !== "" || filters.tag !== "" || !filters.showOrphans || !filters.showUnresolved;
}

// The camera is remembered only for the whole, unfiltered graph: a filtered view is a passing look.
export function remembersCamera(local: boolean, filters: ViewFilters): boolean {
  return !local && !filtersSet(filters);
}

export const groupOf = (tags: readonly string[]): string | null => (tags.length > 0 ? tags[0].split("/")[0] : null);

// A node's custom colour: with groups off only the base colour; otherwise the colour stored for
// its first tag's group, else its own group colour, else the base colour.
export function customTint(tags: readonly string[], groupColour: string, colors: Readonly<Record<string, string>>, groupsOn: boolean): string | null {
  const base = colors[""] ?? null;
  if (!groupsOn) return base;
  const group = groupOf(tags);
  if (group !== null && colors[group]) return colors[group];
  return groupColour || base;
}

// The engine is given a tint only when the user stored a colour: otherwise it keeps its own
// palette for the theme.
export function engineTint(colors: Readonly<Record<string, string>>, groupsOn: boolean): ((node: GraphNode) => string | null) | null {
  if (Object.keys(colors).length === 0) return null;
  return (node) => (node.unresolved ? null : customTint(node.tags, node.color, colors, groupsOn));
}

export const TAG_SELECT_LIMIT = 500;
export const TAG_SUGGESTIONS = 100;

export type TagChoices = { kind: "select"; tags: string[] } | { kind: "search"; tags: string[] };

// Every tag and every prefix of it that ends before a "/".
export function allTagChoices(notes: readonly NoteMeta[]): string[] {
  const seen = new Set<string>();
  for (const note of notes) {
    for (const tag of note.tags) {
      seen.add(tag);
      for (let at = tag.indexOf("/"); at > 0; at = tag.indexOf("/", at + 1)) seen.add(tag.slice(0, at));
    }
  }
  return [...seen];
}

export function tagChoices(notes: readonly NoteMeta[], language: string): TagChoices {
  const tags = allTagChoices(notes);
  if (tags.length > TAG_SELECT_LIMIT) return { kind: "search", tags };
  const collator = new Intl.Collator(language === "en" ? "en" : "ru");
  return { kind: "select", tags: tags.sort(collator.compare) };
}

// The select's options: the tags, and the current value when no note carries it any more.
export function selectOptions(tags: readonly string[], current: string): string[] {
  return current !== "" && !tags.includes(current) ? [current, ...tags] : [...tags];
}

export function tagSuggestions(tags: readonly string[], typed: string): string[] {
  const text = typed.trim().replace(/^#/, "").toLowerCase();
  const found: string[] = [];
  for (const tag of tags) {
    if (found.length >= TAG_SUGGESTIONS) break;
    if (tag.toLowerCase().includes(text)) found.push(tag);
  }
  return found;
}

// The distinct groups (first tag's part before "/") in note order.
export function colourGroups(notes: readonly NoteMeta[]): string[] {
  const seen = new Set<string>();
  for (const note of notes) {
    const group = groupOf(note.tags);
    if (group !== null && group !== "") seen.add(group);
  }
  return [...seen];
}

export interface TagChip {
  group: string;
  colour: string;
}

// The summary's chips: the first six groups in note order, in the stored colour or the colour of
// the first note's tags that made the group.
export function tagChips(notes: readonly NoteMeta[], colors: Readonly<Record<string, string>>, limit = 6): TagChip[] {
  const chips: TagChip[] = [];
  const seen = new Set<string>();
  for (const note of notes) {
    if (chips.length >= limit) break;
    const group = groupOf(note.tags);
    if (group === null || group === "" || seen.has(group)) continue;
    seen.add(group);
    chips.push({ group, colour: colors[group] ?? tagGroupColor(note.tags) });
  }
  return chips;
}

const COLOUR = /^#[0-9a-fA-F]{6}$/;

// Only a "#rrggbb" value reaches a canvas or a style: anything else falls back.
export function safeColour(value: string | null | undefined, fallback: string): string {
  return typeof value === "string" && COLOUR.test(value) ? value : fallback;
}

export const BASE_COLOUR = "#ae94ff";
