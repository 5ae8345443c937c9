// Wiki-link resolution of the interface: which note a link target names. A target is looked up by
// its key; keys are claimed in three passes over the notes in the order of lower-cased paths — every
// note's path, then every title, then every alias — and a key keeps the first note that claimed it.
// So a path-like target beats a title, a title beats an alias, and among equal titles the note first
// in path order wins, whatever order the index happened to list the notes in. The graph, the panels
// and the vault check all resolve links through this module.
//
// With tens of thousands of notes the map is built in slices (see sliced.ts), and it is kept across
// index snapshots that differ only in what links do not depend on (the text of a note, its headings,
// its word count).

import type { NoteMeta, WikiLinkItem } from "../api/types";
import { CHECK_EVERY, runNow, runSliced, sortSliced, type SliceOptions, type SlicedTask } from "./sliced";

// What resolution needs to know of an indexed note; the index's own entries fit this shape.
export interface EditorNote {
  path: string;
  title: string;
  aliases?: readonly string[];
  tags?: readonly string[];
  modified_ms?: number;
}

// A note whose outgoing links are known, as the index holds it.
export interface LinkedNote extends EditorNote {
  wikilinks?: readonly WikiLinkItem[];
}

const FINAL_MD = /\.md$/i;
// The links view checks the clock more often: its steps resolve whole links, not single keys.
export const INCOMING_CHECK_EVERY = 256;

function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    // A malformed escape is kept as written: the target then simply matches nothing that was encoded.
    return text;
  }
}

// The key a target is looked up under. "./" followed by percent escapes is the encoded form the editor
// writes for names that contain link syntax; it is decoded without the "./". Then the target is
// trimmed, a final ".md" in any case is dropped, and the rest is lower-cased.
export function linkTargetKey(target: string): string {
  let text = target;
  if (text.startsWith("./") && text.includes("%")) text = percentDecode(text.slice(2));
  return text.trim().replace(FINAL_MD, "").toLowerCase();
}

interface Decorated<N> {
  note: N;
  lower: string;
}

function compareDecorated<N extends EditorNote>(a: Decorated<N>, b: Decorated<N>): number {
  if (a.lower !== b.lower) return a.lower < b.lower ? -1 : 1;
  if (a.note.path !== b.note.path) return a.note.path < b.note.path ? -1 : 1;
  // The same path twice (an index caught mid-change): the newer entry comes first and stays.
  return (b.note.modified_ms ?? 0) - (a.note.modified_ms ?? 0);
}

// The built map. Keys point at slots of `ordered` rather than at notes, so that a map can be carried
// over to a newer snapshot by swapping the notes in their slots.
export interface LinkMapParts<N> {
  ordered: N[];
  slotByKey: Map<string, number>;
  slotByPath: Map<string, number>;
  // Every tag of the notes once, in the order of `localeCompare`: collected with the map, so that a
  // large vault's tags cost no pass of their own in one go.
  tags: readonly string[];
}

const tagOrder = new Intl.Collator();

export function* linkMapTask<N extends EditorNote>(notes: readonly N[]): SlicedTask<LinkMapParts<N>> {
  const decorated: Decorated<N>[] = new Array(notes.length);
  for (let i = 0; i < notes.length; i += 1) {
    decorated[i] = { note: notes[i], lower: notes[i].path.toLowerCase() };
    if ((i + 1) % CHECK_EVERY === 0) yield;
  }
  const sorted = yield* sortSliced(decorated, compareDecorated);
  const ordered: N[] = [];
  const slotByPath = new Map<string, number>();
  for (let i = 0; i < sorted.length; i += 1) {
    const note = sorted[i].note;
    if (!slotByPath.has(note.path)) {
      slotByPath.set(note.path, ordered.length);
      ordered.push(note);
    }
    if ((i + 1) % CHECK_EVERY === 0) yield;
  }
  const slotByKey = new Map<string, number>();
  const claim = (key: string, slot: number) => {
    if (key !== "" && !slotByKey.has(key)) slotByKey.set(key, slot);
  };
  for (let slot = 0; slot < ordered.length; slot += 1) {
    claim(linkTargetKey(ordered[slot].path), slot);
    if ((slot + 1) % CHECK_EVERY === 0) yield;
  }
  for (let slot = 0; slot < ordered.length; slot += 1) {
    claim(ordered[slot].title.toLowerCase(), slot);
    if ((slot + 1) % CHECK_EVERY === 0) yield;
  }
  let sinceCheck = 0;
  for (let slot = 0; slot < ordered.length; slot += 1) {
    for (const alias of ordered[slot].aliases ?? []) {
      claim(alias.toLowerCase(), slot);
      sinceCheck += 1;
    }
    if (sinceCheck >= CHECK_EVERY) {
      sinceCheck = 0;
      yield;
    }
  }
  const seen = new Set<string>();
  for (let slot = 0; slot < ordered.length; slot += 1) {
    for (const tag of ordered[slot].tags ?? []) {
      seen.add(tag);
      sinceCheck += 1;
    }
    if (sinceCheck >= CHECK_EVERY) {
      sinceCheck = 0;
      yield;
    }
  }
  // The collator compares as `localeCompare` does without arguments, without building one per call.
  const tags = yield* sortSliced([...seen], tagOrder.compare);
  return { ordered, slotByKey, slotByPath, tags };
}

function sameList<T>(a: readonly T[] | undefined, b: readonly T[] | undefined, same: (x: T, y: T) => boolean): boolean {
  const left = a ?? [];
  const right = b ?? [];
  if (left === right) return true;
  if (left.length !== right.length) return false;
  for (let i = 0; i < left.length; i += 1) if (!same(left[i], right[i])) return false;
  return true;
}

const sameText = (x: string, y: string) => x === y;

function sameLink(x: WikiLinkItem, y: WikiLinkItem): boolean {
  return x.target === y.target && x.line === y.line && x.context === y.context && x.alias === y.alias && x.heading === y.heading;
}

// Whether two entries of the same note agree on everything that links and tags are made of.
export function sameLinkFields(a: LinkedNote, b: LinkedNote): boolean {
  return (
    a.path === b.path &&
    a.title === b.title &&
    sameList(a.aliases, b.aliases, sameText) &&
    sameList(a.tags, b.tags, sameText) &&
    sameList(a.wikilinks, b.wikilinks, sameLink)
  );
}

export class LinkIndex<N extends EditorNote = EditorNote> {
  // The notes in resolution order: lower-cased path, each path once.
  readonly notes: readonly N[];
  // The index snapshot this map was made for.
  readonly source: readonly N[];
  // Shared by every map carried over from one build: results derived from links alone (the incoming
  // links) may be kept as long as it stays the same.
  readonly shape: object;
  // The tags of the notes once each, sorted (see LinkMapParts).
  readonly tags: readonly string[];
  private readonly slotByKey: Map<string, number>;
  private readonly slotByPath: Map<string, number>;

  constructor(notes: readonly N[], parts?: LinkMapParts<N>, shape?: object) {
    const built = parts ?? runNow(linkMapTask(notes));
    this.source = notes;
    this.notes = built.ordered;
    this.slotByKey = built.slotByKey;
    this.slotByPath = built.slotByPath;
    this.tags = built.tags;
    this.shape = shape ?? {};
  }

  resolve(target: string): N | null {
    const key = linkTargetKey(target);
    if (key === "") return null;
    const slot = this.slotByKey.get(key);
    return slot === undefined ? null : this.notes[slot];
  }

  // The note with exactly this path, if the snapshot holds it.
  byPath(path: string): N | null {
    const slot = this.slotByPath.get(path);
    return slot === undefined ? null : this.notes[slot];
  }

  // The same map for a newer snapshot, when that snapshot lists the same notes in the same order and
  // no note changed its title, aliases, links or tags; otherwise null and the map must be rebuilt.
  carriedTo(notes: readonly N[]): LinkIndex<N> | null {
    if (notes === this.source) return this;
    const old = this.source;
    if (notes.length !== old.length) return null;
    // With a path listed twice the winner depends on modification times; such a snapshot is rebuilt.
    if (this.slotByPath.size !== old.length) return null;
    let ordered: N[] | null = null;
    for (let i = 0; i < notes.length; i += 1) {
      const next = notes[i];
      if (next === old[i]) continue;
      if (!sameLinkFields(next as LinkedNote, old[i] as LinkedNote)) return null;
      const slot = this.slotByPath.get(next.path);
      if (slot === undefined) return null;
      if (ordered === null) ordered = this.notes.slice();
      ordered[slot] = next;
    }
    return new LinkIndex(
      notes,
      // Tags are among the fields compared above, so the carried map knows the same tags.
      { ordered: ordered ?? (this.notes as N[]), slotByKey: this.slotByKey, slotByPath: this.slotByPath, tags: this.tags },
      this.shape,
    );
  }
}

export async function buildLinkIndex<N extends EditorNote>(notes: readonly N[], options?: SliceOptions): Promise<LinkIndex<N>> {
  const parts = await runSliced(linkMapTask(notes), options);
  return new LinkIndex(notes, parts);
}

// Keeps the map of the latest index snapshot: an equal snapshot gets the same map, a snapshot that
// differs only outside links gets it carried over, and anything else is built again in slices.
export class LinkMapStore<N extends EditorNote = EditorNote> {
  private current: LinkIndex<N> | null = null;
  private pending: { notes: readonly N[]; promise: Promise<LinkIndex<N>>; controller: AbortController } | null = null;

  // The map for this snapshot if it can be had without building.
  peek(notes: readonly N[]): LinkIndex<N> | null {
    const carried = this.current?.carriedTo(notes) ?? null;
    if (carried) this.current = carried;
    return carried;
  }

  // A build for an older snapshot is abandoned when a newer one is asked for (its promise rejects
  // with an AbortError), so that edits in quick succession do not pile up builds.
  get(notes: readonly N[], options?: Omit<SliceOptions, "signal">): Promise<LinkIndex<N>> {
    const ready = this.peek(notes);
    if (ready) return Promise.resolve(ready);
    if (this.pending?.notes === notes) return this.pending.promise;
    this.pending?.controller.abort();
    const controller = new AbortController();
    const promise = buildLinkIndex(notes, { ...options, signal: controller.signal }).then((index) => {
      if (this.pending?.notes === notes) {
        this.current = index;
        this.pending = null;
      }
      return index;
    });
    promise.catch(() => {
      if (this.pending?.notes === notes) this.pending = null;
    });
    this.pending = { notes, promise, controller };
    return promise;
  }
}

// The map of the open vault's index, shared by the views that resolve links.
export const noteLinkMaps = new LinkMapStore<NoteMeta>();

// One link that points at a note: where it stands and what the line around it says.
export interface IncomingLink {
  sourcePath: string;
  sourceTitle: string;
  line: number;
  context: string;
  target: string;
}

export class IncomingLinks {
  constructor(private readonly byTarget: Map<string, IncomingLink[]>) {}

  // The links that point at the note, in resolution order of their sources, at most one per line.
  of(path: string): readonly IncomingLink[] {
    return this.byTarget.get(path) ?? [];
  }
}

// For every note, the links of other notes that resolve to it. A note's links to itself are left out,
// and of several links on one line to the same note only the first is listed.
export function* incomingLinksTask<N extends LinkedNote>(index: LinkIndex<N>): SlicedTask<IncomingLinks> {
  const byTarget = new Map<string, IncomingLink[]>();
  let sinceCheck = 0;
  for (const source of index.notes) {
    let lastLine = -1;
    let onLine = new Set<string>();
    for (const link of source.wikilinks ?? []) {
      sinceCheck += 1;
      if (sinceCheck >= INCOMING_CHECK_EVERY) {
        sinceCheck = 0;
        yield;
      }
      const target = index.resolve(link.target);
      if (target === null || target.path === source.path) continue;
      if (link.line !== lastLine) {
        lastLine = link.line;
        onLine = new Set();
      }
      if (onLine.has(target.path)) continue;
      onLine.add(target.path);
      let list = byTarget.get(target.path);
      if (list === undefined) {
        list = [];
        byTarget.set(target.path, list);
      }
      list.push({ sourcePath: source.path, sourceTitle: source.title, line: link.line, context: link.context, target: link.target });
    }
  }
  return new IncomingLinks(byTarget);
}

// Incoming links depend on nothing but the map's links, so one list serves every map carried over
// from the same build.
const incomingByShape = new WeakMap<object, Promise<IncomingLinks>>();

// The build is shared, so no single caller may abort it; a caller that lost interest ignores the answer.
export function incomingLinksFor<N extends LinkedNote>(
  index: LinkIndex<N>,
  options?: Omit<SliceOptions, "signal">,
): Promise<IncomingLinks> {
  const known = incomingByShape.get(index.shape);
  if (known) return known;
  const promise = runSliced(incomingLinksTask(index), { ...options, signal: undefined });
  incomingByShape.set(index.shape, promise);
  // A cancelled or failed build must not stay in the way of the next one.
  promise.catch(() => {
    if (incomingByShape.get(index.shape) === promise) incomingByShape.delete(index.shape);
  });
  return promise;
}

// Small conveniences over a map built at once, for callers with few notes.
export interface LinkResolver<N extends EditorNote = EditorNote> {
  resolve(target: string): N | undefined;
}

export function linkResolver<N extends EditorNote>(notes: readonly N[]): LinkResolver<N> {
  const index = new LinkIndex(notes);
  return { resolve: (target) => index.resolve(target) ?? undefined };
}

// The notes that link to `path`, each once, in resolution order.
export function backlinkSources<N extends LinkedNote>(notes: readonly N[], path: string): N[] {
  const index = new LinkIndex(notes);
  const incoming = runNow(incomingLinksTask(index)).of(path);
  const seen = new Set<string>();
  const sources: N[] = [];
  for (const link of incoming) {
    if (seen.has(link.sourcePath)) continue;
    seen.add(link.sourcePath);
    const note = index.byPath(link.sourcePath);
    if (note) sources.push(note);
  }
  return sources;
}
