// The finder of the global graph: which nodes it offers for the typed text, and what its field
// and caption say in each of its states.

import { pick } from "../../i18n";
import type { GraphLayout, GraphNode } from "./model";

export const FINDER_ROWS = 6;

export interface FinderQuery {
  text: string;
  // A path's start is focused and its end is being chosen.
  choosingEnd: boolean;
  focused: string | null;
}

export function finderResults(layout: GraphLayout, query: FinderQuery): GraphNode[] {
  const text = query.text.trim().toLowerCase();
  const allowed = (node: GraphNode) => !query.choosingEnd || (!node.unresolved && node.id !== query.focused);
  if (text !== "") {
    const found: GraphNode[] = [];
    for (const node of layout.nodes) {
      if (found.length >= FINDER_ROWS) break;
      if (!allowed(node)) continue;
      if (node.title.toLowerCase().includes(text) || (node.path ?? "").toLowerCase().includes(text)) found.push(node);
    }
    return found;
  }
  // The most connected nodes; ties keep layout order.
  const top: GraphNode[] = [];
  for (const node of layout.nodes) {
    if (!allowed(node)) continue;
    let at = top.length;
    while (at > 0 && top[at - 1].degree < node.degree) at -= 1;
    if (at < FINDER_ROWS) {
      top.splice(at, 0, node);
      if (top.length > FINDER_ROWS) top.pop();
    }
  }
  return top;
}

// Arrow keys move the selection round the list.
export function cycle(index: number, delta: number, count: number): number {
  if (count <= 0) return -1;
  if (index < 0) return delta > 0 ? 0 : count - 1;
  return (((index + delta) % count) + count) % count;
}

export function finderPlaceholder(language: string, picking: boolean, focused: boolean): string {
  if (picking && focused) return pick(language, "Куда перейти?", "Destination note");
  if (picking) return pick(language, "Начальная заметка", "Starting note");
  return pick(language, "Найти в графе", "Locate in graph");
}

export function finderCaption(language: string, choosingEnd: boolean, text: string, count: number): string {
  if (count === 0) return pick(language, "Нет совпадений", "No matches");
  if (choosingEnd) return pick(language, "По ссылкам в обе стороны", "Links in either direction");
  if (text.trim() !== "") return pick(language, "Показать связи", "Show connections");
  return pick(language, "Больше всего связей", "Most connected");
}

export function folderOf(path: string | null): string {
  if (!path) return "";
  const at = path.lastIndexOf("/");
  return at > 0 ? path.slice(0, at) : "";
}
