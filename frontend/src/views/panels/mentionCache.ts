// Unlinked-mention results kept while the tree stays the same: per tree snapshot, under the key of
// vault, note path, title and write clock, at most MENTION_KEYS_PER_SNAPSHOT keys (the oldest leaves
// first). A new tree snapshot starts empty; the old one is dropped with it.

import type { UnlinkedMention } from "../../api/types";

export const MENTION_KEYS_PER_SNAPSHOT = 12;

export interface MentionKey {
  vault: string;
  path: string;
  title: string;
  clock: number;
}

export function mentionKey(key: MentionKey): string {
  return JSON.stringify([key.vault, key.path, key.title, key.clock]);
}

export class MentionCache {
  private readonly bySnapshot = new WeakMap<object, Map<string, UnlinkedMention[]>>();

  get(snapshot: object, key: string): UnlinkedMention[] | undefined {
    return this.bySnapshot.get(snapshot)?.get(key);
  }

  set(snapshot: object, key: string, results: UnlinkedMention[]): void {
    let entries = this.bySnapshot.get(snapshot);
    if (!entries) {
      entries = new Map();
      this.bySnapshot.set(snapshot, entries);
    }
    // A key set again moves to the newest place.
    entries.delete(key);
    entries.set(key, results);
    while (entries.size > MENTION_KEYS_PER_SNAPSHOT) entries.delete(entries.keys().next().value as string);
  }
}

export const mentionCache = new MentionCache();
