// The shortest path between two notes of the drawn graph: a breadth-first search from both ends
// over links in either direction, through notes only, and the window of stops the route panel and
// the engine show.

import type { SlicedTask } from "../../lib/sliced";
import type { GraphLayout } from "./model";
import type { RouteStop } from "./draw";

const CHECK = 512;

function neighbourIds(layout: GraphLayout, id: string): string[] {
  const index = layout.indexOf.get(id);
  if (index === undefined) return [];
  const out: string[] = [];
  for (const link of layout.incidence[index] ?? []) {
    const { source, target } = layout.links[link];
    const other = source.id === id ? target : source;
    if (!other.unresolved) out.push(other.id);
  }
  return out;
}

// The ids from `from` to `to` inclusive, or null when no path joins them. The search grows the
// smaller frontier first, so that two far-apart notes of a big vault meet in the middle.
export function* shortestPathTask(layout: GraphLayout, from: string, to: string): SlicedTask<string[] | null> {
  const start = layout.byId.get(from);
  const end = layout.byId.get(to);
  if (!start || !end || start.unresolved || end.unresolved) return null;
  if (from === to) return [from];
  const fromStart = new Map<string, string | null>([[from, null]]);
  const fromEnd = new Map<string, string | null>([[to, null]]);
  let frontA = [from];
  let frontB = [to];
  let visits = 0;
  const join = (meet: string): string[] => {
    const path: string[] = [];
    for (let at: string | null = meet; at !== null; at = fromStart.get(at) ?? null) path.unshift(at);
    for (let at = fromEnd.get(meet) ?? null; at !== null; at = fromEnd.get(at) ?? null) path.push(at);
    return path;
  };
  while (frontA.length > 0 && frontB.length > 0) {
    const forward = frontA.length <= frontB.length;
    const front = forward ? frontA : frontB;
    const mine = forward ? fromStart : fromEnd;
    const theirs = forward ? fromEnd : fromStart;
    const next: string[] = [];
    let meet: string | null = null;
    for (const id of front) {
      for (const other of neighbourIds(layout, id)) {
        visits += 1;
        if (visits % CHECK === 0) yield;
        if (mine.has(other)) continue;
        mine.set(other, id);
        if (theirs.has(other)) {
          meet = other;
          break;
        }
        next.push(other);
      }
      if (meet !== null) break;
    }
    if (meet !== null) return join(meet);
    if (forward) frontA = next;
    else frontB = next;
  }
  return null;
}

export const ROUTE_WINDOW = 7;

export function stopHue(i: number, n: number): number {
  return Math.round(171 + (151 * i) / Math.max(1, n - 1));
}

export function windowStart(stops: number, step: number): number {
  return Math.min(Math.max(0, stops - ROUTE_WINDOW), Math.floor(step / 6) * 6);
}

// The stops shown for the current step, numbered from 1, with their hues over the whole route.
export function routeWindow(path: readonly string[], step: number): RouteStop[] {
  const start = windowStart(path.length, step);
  return path.slice(start, start + ROUTE_WINDOW).map((id, k) => ({ id, number: start + k + 1, hue: stopHue(start + k, path.length) }));
}
