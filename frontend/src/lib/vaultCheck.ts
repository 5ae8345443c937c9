// The vault check: from the list of a vault's files and a way to read them, the references whose
// target was not found, the notes with identical text, the notes sharing a title, the media and
// document files that nothing links to, and the files that could not be read or parsed. It only
// reads: nothing in the vault changes.
//
// Notes and canvases are read six at a time from a pool: as soon as one read finishes the next one
// starts, so the back-end always has six requests to answer and one slow file holds back nothing
// but itself. The work yields to the interface after every sixty reads and whenever it has held the
// thread for a few milliseconds, so that a large vault neither floods the back-end nor freezes the
// page. An abort signal stops it; no read starts after the abort.

import MarkdownIt from "markdown-it";
import { noteTitleFromPath, parseNoteMeta } from "./noteParser";
import { clock, macrotask } from "./sliced";

export interface MissingReference {
  from: string;
  target: string;
  line?: number;
}

export interface CheckReport {
  notes: number;
  missing: MissingReference[];
  duplicates: string[][];
  names: string[][];
  unused: string[];
  unreadable: string[];
}

export interface CheckDeps {
  files: readonly string[];
  read: (path: string) => Promise<string>;
  signal?: AbortSignal;
  // Gives the interface a turn; a test passes its own.
  yieldToUi?: () => Promise<void>;
  // The clock that decides when a slice of work has run long enough; a test passes its own.
  now?: () => number;
  // The hash of the content key; a test passes one that collides.
  hash?: (text: string) => number;
}

export const READS_AT_ONCE = 6;
// The work between two turns, counted in steps of resolving one reference: sixty reads (each with
// its parse) or a few thousand resolutions.
const TURN_BUDGET = 3840;
const READ_COST = TURN_BUDGET / (READS_AT_ONCE * 10);
const RESOLVE_COST = 1;
// Longer than this without a turn for the interface and the work yields, whatever the count; well
// under the 50 ms at which a task is felt as a stall.
const SLICE_MS = 8;

const ATTACHMENT_EXTENSIONS = new Set(
  "png jpg jpeg gif bmp webp svg avif ico heic tif tiff pdf mp3 mp4 mov ogg webm wav flac m4a odt doc docx ppt pptx xls xlsx zip".split(
    " ",
  ),
);

const SCHEME = /^[A-Za-z0-9+.-]+:/;

// Names compare in NFC, then lower case: "é" typed precomposed or decomposed is one name.
export function normalizeName(text: string): string {
  return text.normalize("NFC").toLowerCase();
}

// 32-bit FNV-1a over the UTF-16 code units.
export function fnv1a(text: string): number {
  let hash = 2166136261;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash >>> 0;
}

function extension(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

// "." and ".." segments collapsed; a ".." above the vault's root leads nowhere.
function collapse(path: string): string | null {
  const out: string[] = [];
  for (const segment of path.split("/")) {
    if (segment === "" || segment === ".") continue;
    if (segment === "..") {
      if (out.length === 0) return null;
      out.pop();
    } else {
      out.push(segment);
    }
  }
  return out.join("/");
}

function decodePercent(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function skipped(target: string): boolean {
  return target === "" || SCHEME.test(target) || target.startsWith("//") || target.startsWith("#");
}

function add(map: Map<string, string[]>, key: string, path: string): void {
  const list = map.get(key);
  if (list) {
    if (!list.includes(path)) list.push(path);
  } else {
    map.set(key, [path]);
  }
}

interface Reference {
  from: string;
  target: string;
  line?: number;
}

const markdown = new MarkdownIt({ html: false, linkify: false });

// The addresses of Markdown links and images with their lines (1-based), the query and fragment cut.
function markdownAddresses(text: string): Array<{ target: string; line: number }> {
  const found: Array<{ target: string; line: number }> = [];
  for (const block of markdown.parse(text, {})) {
    if (block.type !== "inline" || !block.children) continue;
    let line = (block.map?.[0] ?? 0) + 1;
    for (const child of block.children) {
      if (child.type === "softbreak" || child.type === "hardbreak") line += 1;
      const address = child.type === "link_open" ? child.attrGet("href") : child.type === "image" ? child.attrGet("src") : null;
      if (address === null) continue;
      const trimmed = String(address).trim();
      if (skipped(trimmed)) continue;
      const cut = trimmed.search(/[?#]/);
      found.push({ target: cut < 0 ? trimmed : trimmed.slice(0, cut), line });
    }
  }
  return found;
}

export const CHECK_ABORTED = "Vault check aborted";

function stopIfAborted(signal: AbortSignal | undefined): void {
  if (signal?.aborted) throw new Error(CHECK_ABORTED);
}

// Hands the thread back to the interface at regular points: after every sixty reads (or the like
// amount of other work), or once the work has run for a slice since the last turn. Workers of one
// pool that reach a point while a turn is pending share it.
class Turns {
  private readonly yieldToUi: () => Promise<void>;
  private readonly now: () => number;
  private spent = 0;
  private since: number;
  private pending: Promise<void> | null = null;

  constructor(deps: CheckDeps) {
    this.yieldToUi = deps.yieldToUi ?? macrotask;
    this.now = deps.now ?? clock;
    this.since = this.now();
  }

  // A step of the given cost done: true when the budget or the slice says it is time for a turn.
  due(cost: number): boolean {
    this.spent += cost;
    return this.pending !== null || this.spent >= TURN_BUDGET || this.now() - this.since >= SLICE_MS;
  }

  take(): Promise<void> {
    this.pending ??= this.yieldToUi().then(() => {
      this.pending = null;
      this.spent = 0;
      this.since = this.now();
    });
    return this.pending;
  }
}

// Runs `work` over `items` with six of them in flight at all times, yielding at the turns; stops at
// the abort, which every worker looks at before it starts a read.
async function inPool<T>(items: readonly T[], deps: CheckDeps, turns: Turns, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      stopIfAborted(deps.signal);
      const item = items[next];
      next += 1;
      await work(item);
      if (turns.due(READ_COST)) await turns.take();
    }
  };
  await Promise.all(Array.from({ length: Math.min(READS_AT_ONCE, items.length) }, worker));
  stopIfAborted(deps.signal);
}

export async function checkVault(deps: CheckDeps): Promise<CheckReport> {
  const hash = deps.hash ?? fnv1a;
  const turns = new Turns(deps);
  const byPath = new Map<string, string[]>();
  const byName = new Map<string, string[]>();
  const byTitle = new Map<string, string[]>();
  const byAlias = new Map<string, string[]>();
  for (const path of deps.files) {
    add(byPath, normalizeName(path), path);
    add(byName, normalizeName(fileName(path)), path);
    if (extension(path) === "md") add(byTitle, normalizeName(noteTitleFromPath(fileName(path))), path);
    if (turns.due(RESOLVE_COST)) await turns.take();
  }

  const references: Reference[] = [];
  const unreadable = new Set<string>();
  const keys = new Map<string, string[]>();
  let notes = 0;

  const scanText = (from: string, text: string, withLines: boolean) => {
    const meta = parseNoteMeta(from, text, 0);
    for (const link of meta.wikilinks) references.push({ from, target: link.target, line: withLines ? link.line : undefined });
    for (const address of markdownAddresses(text)) {
      references.push({ from, target: address.target, line: withLines ? address.line : undefined });
    }
    return meta;
  };

  const readable = deps.files.filter((path) => extension(path) === "md" || extension(path) === "canvas");
  await inPool(readable, deps, turns, async (path) => {
    try {
      const text = await deps.read(path);
      if (extension(path) === "canvas") {
        const parsed: unknown = JSON.parse(text);
        const nodes = (parsed as { nodes?: unknown } | null)?.nodes;
        if (!Array.isArray(nodes)) throw new Error("canvas without nodes");
        for (const node of nodes as Array<Record<string, unknown>>) {
          if (typeof node?.file === "string") references.push({ from: path, target: node.file });
          if (typeof node?.text === "string") scanText(path, node.text, false);
        }
        return;
      }
      const meta = scanText(path, text, true);
      notes += 1;
      for (const alias of meta.aliases) add(byAlias, normalizeName(alias), path);
      if (text.trim() !== "") add(keys, `${text.length}-${hash(text)}`, path);
    } catch {
      unreadable.add(path);
    }
  });

  // Notes whose keys collide are read again, all through one pool, and grouped by their exact text.
  const colliding = [...keys.values()].filter((paths) => paths.length > 1);
  const texts = new Map<string, string>();
  await inPool(colliding.flat(), deps, turns, async (path) => {
    try {
      texts.set(path, await deps.read(path));
    } catch {
      unreadable.add(path);
    }
  });
  const duplicates: string[][] = [];
  for (const paths of colliding) {
    const byText = new Map<string, string[]>();
    for (const path of paths) {
      const text = texts.get(path);
      if (text !== undefined) add(byText, text, path);
    }
    for (const group of byText.values()) if (group.length > 1) duplicates.push([...group].sort());
  }
  texts.clear();

  const used = new Set<string>();
  const missing: MissingReference[] = [];
  const lookup = (path: string | null) => (path === null ? undefined : (byPath.get(path) ?? byPath.get(`${path}.md`)));
  for (const reference of references) {
    const raw = reference.target.trim().replace(/\\/g, "/");
    if (skipped(raw)) continue;
    const target = normalizeName(decodePercent(raw));
    const hits =
      lookup(collapse(target)) ??
      (target.startsWith("/") ? undefined : lookup(collapse(`${normalizeName(folderOf(reference.from))}/${target}`))) ??
      byName.get(target) ??
      byTitle.get(target.endsWith(".md") ? target.slice(0, -3) : target) ??
      byAlias.get(target);
    if (hits) for (const hit of hits) used.add(hit);
    else if (!raw.endsWith("/")) missing.push({ from: reference.from, target: reference.target, line: reference.line });
    // Resolving is cheap per reference but a large vault has tens of thousands of them.
    if (turns.due(RESOLVE_COST)) {
      await turns.take();
      stopIfAborted(deps.signal);
    }
  }

  missing.sort((a, b) =>
    a.from !== b.from ? (a.from < b.from ? -1 : 1) : (a.line ?? Number.MAX_SAFE_INTEGER) - (b.line ?? Number.MAX_SAFE_INTEGER),
  );
  duplicates.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const names = [...byTitle.values()].filter((paths) => paths.length > 1).map((paths) => [...paths].sort());
  names.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const unused = deps.files.filter((path) => ATTACHMENT_EXTENSIONS.has(extension(path)) && !used.has(path)).sort();
  return { notes, missing, duplicates, names, unused, unreadable: [...unreadable].sort() };
}
