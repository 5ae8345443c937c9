// The canvas file: reading and checking it, the editor's own view of its cards and arrows, and
// writing it back whole. Everything the editor does not use (keys at the top, in a card, in an
// arrow; the exact text of an untouched number) is carried in the parsed values and written back
// as it was read.

import { JsonNumber, JsonObject, readJson, writeJson, type JsonValue } from "./json";

export type RefusalReason = "syntax" | "structure" | "card" | "connection" | "unsupported";

export type CardType = "text" | "file";

export interface CanvasNode {
  readonly id: string;
  readonly type: CardType;
  readonly x: number;
  readonly y: number;
  // Absent in the file: drawn and resized from a default size, and not written until resized.
  readonly width: number | undefined;
  readonly height: number | undefined;
  readonly color: string | undefined;
  readonly text: string | undefined;
  readonly file: string | undefined;
  // The node as read (or as last changed), with every key the editor does not use.
  readonly raw: JsonObject;
}

export interface CanvasEdge {
  readonly id: string;
  readonly fromNode: string;
  readonly toNode: string;
  readonly raw: JsonObject;
}

export interface CanvasDoc {
  readonly root: JsonObject;
  readonly nodes: readonly CanvasNode[];
  readonly edges: readonly CanvasEdge[];
}

export type CheckResult = { ok: true; doc: CanvasDoc } | { ok: false; reason: RefusalReason };

export const DEFAULT_SIZE = { width: 220, height: 120 } as const;
export const CARD_COLORS = ["#8b5cf6", "#3b82f6", "#10b981", "#f59e0b", "#ec4899", "#71717a"] as const;
export const TEXT_CARD = { width: 240, height: 130, color: "#8b5cf6" } as const;
export const NOTE_CARD = { width: 250, height: 130, color: "#3b82f6" } as const;

export function withoutBom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

const isText = (value: JsonValue | undefined): value is string => typeof value === "string";
const isBlank = (value: string) => value.trim() === "";
const finite = (value: JsonValue | undefined): number | undefined =>
  value instanceof JsonNumber && Number.isFinite(value.value) ? value.value : undefined;

// A node as the editor uses it, or null when it breaks a rule of a card.
function readNode(value: JsonValue): CanvasNode | null {
  if (!(value instanceof JsonObject)) return null;
  const id = value.get("id");
  const type = value.get("type");
  if (!isText(id) || isBlank(id) || (type !== "text" && type !== "file")) return null;
  const x = finite(value.get("x"));
  const y = finite(value.get("y"));
  if (x === undefined || y === undefined) return null;
  const size = (key: string): number | undefined | null => {
    if (!value.has(key)) return undefined;
    const n = finite(value.get(key));
    return n !== undefined && n > 0 ? n : null;
  };
  const width = size("width");
  const height = size("height");
  if (width === null || height === null) return null;
  const color = value.get("color");
  if (color !== undefined && !isText(color)) return null;
  let text: string | undefined;
  let file: string | undefined;
  if (type === "text") {
    const raw = value.get("text");
    if (raw !== undefined && !isText(raw)) return null;
    text = raw;
  } else {
    const raw = value.get("file");
    if (!isText(raw) || isBlank(raw)) return null;
    file = raw;
  }
  return { id, type, x, y, width, height, color, text, file, raw: value };
}

function readEdge(value: JsonValue, nodeIds: Set<string>): CanvasEdge | null {
  if (!(value instanceof JsonObject)) return null;
  const { id, fromNode, toNode } = { id: value.get("id"), fromNode: value.get("fromNode"), toNode: value.get("toNode") };
  if (!isText(id) || isBlank(id) || !isText(fromNode) || !isText(toNode)) return null;
  if (!nodeIds.has(fromNode) || !nodeIds.has(toNode)) return null;
  return { id, fromNode, toNode, raw: value };
}

// The check of a file's text; the first failure decides the reason. A file that passes can be
// written back: it is written once here, so that a value too deep to write is refused on opening
// rather than on the user's first change.
export function checkCanvas(source: string): CheckResult {
  const read = readJson(withoutBom(source));
  if (!read.ok) return { ok: false, reason: "syntax" };
  const root = read.value;
  if (!(root instanceof JsonObject)) return { ok: false, reason: "structure" };
  const rawNodes = root.get("nodes");
  const rawEdges = root.get("edges");
  if (!Array.isArray(rawNodes) || (rawEdges !== undefined && !Array.isArray(rawEdges))) return { ok: false, reason: "structure" };

  // An unsupported card type decides the reason wherever it stands, even after a broken card.
  for (const value of rawNodes) {
    if (!(value instanceof JsonObject)) continue;
    const type = value.get("type");
    if (isText(type) && !isBlank(type) && type !== "text" && type !== "file") return { ok: false, reason: "unsupported" };
  }
  const nodes: CanvasNode[] = [];
  const nodeIds = new Set<string>();
  for (const value of rawNodes) {
    const node = readNode(value);
    if (!node || nodeIds.has(node.id)) return { ok: false, reason: "card" };
    nodeIds.add(node.id);
    nodes.push(node);
  }
  const edges: CanvasEdge[] = [];
  const edgeIds = new Set<string>();
  for (const value of rawEdges ?? []) {
    const edge = readEdge(value, nodeIds);
    if (!edge || edgeIds.has(edge.id)) return { ok: false, reason: "connection" };
    edgeIds.add(edge.id);
    edges.push(edge);
  }
  try {
    writeJson(root);
  } catch {
    return { ok: false, reason: "structure" };
  }
  return { ok: true, doc: { root, nodes, edges } };
}

// The whole file for `doc`: the top-level object as read, with its nodes and edges as they are now
// (an absent `edges` becomes an empty array), two-space indentation and no final line break.
// Null when it cannot be written (nesting deeper than the stack allows), so nothing half-built is
// ever saved.
export function serializeCanvas(doc: CanvasDoc): string | null {
  const root = doc.root.with("nodes", raws(doc.nodes)).with("edges", raws(doc.edges));
  try {
    return writeJson(root);
  } catch {
    return null;
  }
}

// The values written for a list of cards or arrows, the same array for the same list: the writer
// keeps the text of every array it wrote, so that a drag, which changes the cards and leaves the
// arrows as they are, writes the arrows' text once rather than at every frame.
const rawLists = new WeakMap<readonly (CanvasNode | CanvasEdge)[], JsonValue[]>();
function raws(items: readonly (CanvasNode | CanvasEdge)[]): JsonValue[] {
  let list = rawLists.get(items);
  if (!list) {
    list = items.map((item) => item.raw);
    rawLists.set(items, list);
  }
  return list;
}

// ---- Changes; each answers a new document and leaves the old one as it was ----

export type NodeChange = Partial<Pick<CanvasNode, "x" | "y" | "width" | "height" | "color" | "text">>;

export function changeNode(node: CanvasNode, change: NodeChange): CanvasNode {
  let raw = node.raw;
  for (const key of ["x", "y", "width", "height"] as const) {
    const value = change[key];
    if (value !== undefined && value !== node[key]) raw = raw.with(key, JsonNumber.of(value));
  }
  if (change.color !== undefined && change.color !== node.color) raw = raw.with("color", change.color);
  if (change.text !== undefined && change.text !== node.text) raw = raw.with("text", change.text);
  if (raw === node.raw) return node;
  return { ...node, ...change, raw };
}

export function updateNode(doc: CanvasDoc, id: string, change: NodeChange): CanvasDoc {
  const at = doc.nodes.findIndex((node) => node.id === id);
  if (at < 0) return doc;
  const next = changeNode(doc.nodes[at], change);
  if (next === doc.nodes[at]) return doc;
  const nodes = doc.nodes.slice();
  nodes[at] = next;
  return { ...doc, nodes };
}

// A card and every arrow from or to it.
export function removeNode(doc: CanvasDoc, id: string): CanvasDoc {
  if (!doc.nodes.some((node) => node.id === id)) return doc;
  return {
    ...doc,
    nodes: doc.nodes.filter((node) => node.id !== id),
    edges: doc.edges.filter((edge) => edge.fromNode !== id && edge.toNode !== id),
  };
}

export function removeEdge(doc: CanvasDoc, id: string): CanvasDoc {
  if (!doc.edges.some((edge) => edge.id === id)) return doc;
  return { ...doc, edges: doc.edges.filter((edge) => edge.id !== id) };
}

// "n-" or "e-" and the time in milliseconds, as other programs reading these files expect; two
// items made in one millisecond would share it, so a taken id gets "-1", "-2", … appended.
export function freshId(prefix: "n-" | "e-", now: number, taken: ReadonlySet<string>): string {
  const base = `${prefix}${Math.floor(now)}`;
  if (!taken.has(base)) return base;
  for (let n = 1; ; n += 1) {
    const id = `${base}-${n}`;
    if (!taken.has(id)) return id;
  }
}

function nodeObject(fields: Array<[string, JsonValue]>): JsonObject {
  return new JsonObject(new Map(fields));
}

export function addTextCard(doc: CanvasDoc, at: { x: number; y: number }, now: number): { doc: CanvasDoc; id: string } {
  const id = freshId("n-", now, new Set(doc.nodes.map((node) => node.id)));
  const x = Math.round(at.x);
  const y = Math.round(at.y);
  const raw = nodeObject([
    ["id", id],
    ["type", "text"],
    ["x", JsonNumber.of(x)],
    ["y", JsonNumber.of(y)],
    ["width", JsonNumber.of(TEXT_CARD.width)],
    ["height", JsonNumber.of(TEXT_CARD.height)],
    ["text", ""],
    ["color", TEXT_CARD.color],
  ]);
  const node: CanvasNode = { id, type: "text", x, y, width: TEXT_CARD.width, height: TEXT_CARD.height, color: TEXT_CARD.color, text: "", file: undefined, raw };
  return { doc: { ...doc, nodes: [...doc.nodes, node] }, id };
}

export function addNoteCard(doc: CanvasDoc, at: { x: number; y: number }, file: string, now: number): { doc: CanvasDoc; id: string } {
  const id = freshId("n-", now, new Set(doc.nodes.map((node) => node.id)));
  const x = Math.round(at.x);
  const y = Math.round(at.y);
  const raw = nodeObject([
    ["id", id],
    ["type", "file"],
    ["file", file],
    ["x", JsonNumber.of(x)],
    ["y", JsonNumber.of(y)],
    ["width", JsonNumber.of(NOTE_CARD.width)],
    ["height", JsonNumber.of(NOTE_CARD.height)],
    ["color", NOTE_CARD.color],
  ]);
  const node: CanvasNode = { id, type: "file", x, y, width: NOTE_CARD.width, height: NOTE_CARD.height, color: NOTE_CARD.color, text: undefined, file, raw };
  return { doc: { ...doc, nodes: [...doc.nodes, node] }, id };
}

// Whether an arrow from `from` to `to` may be added: not onto its own card, not twice.
export function canConnect(doc: CanvasDoc, from: string, to: string): boolean {
  if (from === to) return false;
  const ids = new Set(doc.nodes.map((node) => node.id));
  if (!ids.has(from) || !ids.has(to)) return false;
  return !doc.edges.some((edge) => edge.fromNode === from && edge.toNode === to);
}

export function addEdge(doc: CanvasDoc, from: string, to: string, now: number): CanvasDoc {
  if (!canConnect(doc, from, to)) return doc;
  const id = freshId("e-", now, new Set(doc.edges.map((edge) => edge.id)));
  const raw = nodeObject([
    ["id", id],
    ["fromNode", from],
    ["toNode", to],
  ]);
  return { ...doc, edges: [...doc.edges, { id, fromNode: from, toNode: to, raw }] };
}

// The size a card is drawn and resized from.
export function cardSize(node: CanvasNode): { width: number; height: number } {
  return { width: node.width ?? DEFAULT_SIZE.width, height: node.height ?? DEFAULT_SIZE.height };
}
