// The tags view's list: every tag of the index with the notes that carry it.

import type { NoteMeta } from "../../api/types";

export interface TagGroup {
  // The spelling shown: the first one met in index order. A note's own tags already treat letter
  // case alike, so "Idea" and "idea" in two notes are one tag here too.
  name: string;
  key: string;
  notes: NoteMeta[];
}

export type TagSort = "count" | "alpha";

export function collectTags(notes: readonly NoteMeta[]): TagGroup[] {
  const groups = new Map<string, TagGroup>();
  for (const note of notes) {
    const seen = new Set<string>();
    for (const tag of note.tags) {
      const key = tag.toLowerCase();
      if (seen.has(key)) continue;
      seen.add(key);
      let group = groups.get(key);
      if (!group) {
        group = { name: tag, key, notes: [] };
        groups.set(key, group);
      }
      group.notes.push(note);
    }
  }
  return [...groups.values()];
}

// By count: more notes first, then by name; alphabetical: by name in the interface language's order.
export function sortTags(groups: readonly TagGroup[], sort: TagSort, language: string): TagGroup[] {
  const collator = new Intl.Collator(language === "en" ? "en" : "ru");
  return [...groups].sort((a, b) =>
    sort === "count" && a.notes.length !== b.notes.length ? b.notes.length - a.notes.length : collator.compare(a.name, b.name),
  );
}

export function notesByTitle(notes: readonly NoteMeta[], language: string): NoteMeta[] {
  const collator = new Intl.Collator(language === "en" ? "en" : "ru");
  return [...notes].sort((a, b) => collator.compare(a.title, b.title) || (a.path < b.path ? -1 : 1));
}
