// The explore view's model: a note's neighbours grouped by their tag or folder, the paging of
// groups and neighbours, the vertical places of a column's buttons and the history of steps.

import { pick } from "../../i18n";
import { SORT_BLOCK, type SlicedTask } from "../../lib/sliced";
import { groupOf } from "./filters";
import type { GraphLayout, GraphNode } from "./model";

const CHECK = 512;
export const OUTGOING = 1;
export const INCOMING = 2;

export interface Neighbour {
  node: GraphNode;
  // OUTGOING, INCOMING or both bits.
  direction: number;
}

export interface ExploreGroup {
  key: string;
  label: string;
  colour: string;
  items: Neighbour[];
}

export function groupKey(node: GraphNode): string {
  const group = groupOf(node.tags);
  if (group !== null) return `tag:${group}`;
  const path = node.path ?? "";
  const slash = path.indexOf("/");
  return `folder:${slash > 0 ? path.slice(0, slash) : ""}`;
}

export function groupLabel(key: string, language: string): string {
  if (key.startsWith("tag:")) return `#${key.slice(4)}`;
  const folder = key.slice("folder:".length);
  return folder !== "" ? folder : pick(language, "Без тега", "Untagged");
}

export function* neighbourGroupsTask(layout: GraphLayout, id: string, language: string): SlicedTask<ExploreGroup[]> {
  const index = layout.indexOf.get(id);
  const found = new Map<string, Neighbour>();
  let seen = 0;
  for (const link of index === undefined ? [] : (layout.incidence[index] ?? [])) {
    seen += 1;
    if (seen % CHECK === 0) yield;
    const { source, target } = layout.links[link];
    const outgoing = source.id === id;
    const other = outgoing ? target : source;
    if (other.unresolved || other.id === id) continue;
    const bit = outgoing ? OUTGOING : INCOMING;
    const known = found.get(other.id);
    if (known) known.direction |= bit;
    else found.set(other.id, { node: other, direction: bit });
  }
  const byKey = new Map<string, ExploreGroup>();
  for (const neighbour of found.values()) {
    const key = groupKey(neighbour.node);
    let group = byKey.get(key);
    if (!group) {
      group = { key, label: groupLabel(key, language), colour: neighbour.node.color, items: [] };
      byKey.set(key, group);
    }
    group.items.push(neighbour);
  }
  const groups = [...byKey.values()];
  // A locale comparison per pair is slow; for very many groups the size order alone is kept.
  const collator = new Intl.Collator(language === "en" ? "en" : "ru");
  groups.sort((a, b) => b.items.length - a.items.length || (groups.length < SORT_BLOCK ? collator.compare(a.key, b.key) : 0));
  for (const group of groups) {
    group.items.reverse();
    group.colour = group.items[0]?.node.color ?? group.colour;
  }
  return groups;
}

export const GROUPS_PER_PAGE = 6;
export const ITEMS_PER_PAGE = 7;

export interface Page<T> {
  items: T[];
  page: number;
  pages: number;
}

export function pageOf<T>(list: readonly T[], page: number, size: number): Page<T> {
  const pages = Math.max(1, Math.ceil(list.length / size));
  const at = Math.min(Math.max(0, page), pages - 1);
  return { items: list.slice(at * size, at * size + size), page: at, pages };
}

// The vertical place, in percent of the column, of item i of k.
export function columnPosition(i: number, k: number): number {
  return 50 + (i - (k - 1) / 2) * Math.min(18, 84 / Math.max(1, k - 1));
}

export function directionText(direction: number, language: string): string {
  if (direction === (OUTGOING | INCOMING)) return pick(language, "Взаимная", "Both directions");
  return direction === OUTGOING ? pick(language, "Исходящая", "Outgoing") : pick(language, "Входящая", "Incoming");
}

export interface ExploreState {
  node: string;
  group: string | null;
  page: number;
  groupPage: number;
  closed: boolean;
}

export const HISTORY_LIMIT = 100;

// Steps of the explore view with the earlier states to go back to.
export class ExploreHistory {
  readonly earlier: ExploreState[] = [];
  constructor(public current: ExploreState) {}

  go(next: ExploreState): void {
    this.earlier.push(this.current);
    if (this.earlier.length > HISTORY_LIMIT) this.earlier.shift();
    this.current = next;
  }

  // The previous state, or the first node when there is none.
  back(first: string): ExploreState {
    this.current = this.earlier.pop() ?? { node: first, group: null, page: 0, groupPage: 0, closed: false };
    return this.current;
  }
}
