// Planning the batch actions on a selection of files before anything on disk changes.

import { baseName, joinPath, parentOf } from "./treeModel";

export interface PlannedMove {
  from: string;
  to: string;
}

export type MovePlan = { ok: true; moves: PlannedMove[] } | { ok: false; collision: string };

// Every file's new path in `targetFolder` ("" for the root). Files already there are left out. A
// new path that an entry of the vault already has, or that two files would both take, is a
// collision, compared without case because a move must not depend on the file system telling
// "Plan.md" and "plan.md" apart; the whole batch is then refused so that nothing moves halfway.
export function planBatchMove(paths: readonly string[], targetFolder: string, existingLowerPaths: ReadonlySet<string>): MovePlan {
  const moves: PlannedMove[] = [];
  const taken = new Set<string>();
  for (const from of paths) {
    if (parentOf(from) === targetFolder) continue;
    const to = joinPath(targetFolder, baseName(from));
    const key = to.toLowerCase();
    if (existingLowerPaths.has(key) || taken.has(key)) return { ok: false, collision: to };
    taken.add(key);
    moves.push({ from, to });
  }
  return { ok: true, moves };
}

const TAG = /^[\p{Alphabetic}\p{N}_/-]+$/u;

// The tag as it is stored (trimmed, without a leading "#"), or null when it is not a valid tag.
export function normalizeTag(input: string): string | null {
  let tag = input.trim();
  if (tag.startsWith("#")) tag = tag.slice(1);
  return TAG.test(tag) ? tag : null;
}

export function isMarkdownPath(path: string): boolean {
  return path.toLowerCase().endsWith(".md");
}
