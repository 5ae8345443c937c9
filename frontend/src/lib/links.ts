// Wiki-link resolution of the interface: a target names a note by path, then by title, then by
// alias, without regard to letter case; among several candidates the note first in the order of
// lower-cased paths wins.

import type { NoteMeta } from "../api/types";
import { compareLowerPaths } from "./paths";

export interface LinkResolver {
  resolve(target: string): NoteMeta | undefined;
}

export function linkResolver(notes: NoteMeta[]): LinkResolver {
  const sorted = [...notes].sort((a, b) => compareLowerPaths(a.path, b.path));
  const byPath = new Map<string, NoteMeta>();
  const byTitle = new Map<string, NoteMeta>();
  const byAlias = new Map<string, NoteMeta>();
  const first = (map: Map<string, NoteMeta>, key: string, note: NoteMeta) => {
    if (!map.has(key)) map.set(key, note);
  };
  for (const note of sorted) {
    const path = note.path.toLowerCase();
    first(byPath, path, note);
    if (path.endsWith(".md")) first(byPath, path.slice(0, -3), note);
    first(byTitle, note.title.toLowerCase(), note);
    for (const alias of note.aliases) first(byAlias, alias.toLowerCase(), note);
  }
  return {
    resolve(target) {
      const key = target.trim().toLowerCase();
      return byPath.get(key) ?? byTitle.get(key) ?? byAlias.get(key);
    },
  };
}

// The notes that link to `path`, each once.
export function backlinkSources(notes: NoteMeta[], path: string): NoteMeta[] {
  const resolver = linkResolver(notes);
  return notes.filter(
    (note) => note.path !== path && note.wikilinks.some((link) => resolver.resolve(link.target)?.path === path),
  );
}
