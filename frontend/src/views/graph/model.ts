// The link graph of a vault: vertices made from the note index through the shared link resolution,
// the graph data a view asks for (the whole vault or the walk around one note, with its filters), and
// the layout the canvas draws. Everything here is pure and deterministic: the same index and the
// same requests give the same positions, whatever slices the work was cut into.

import type { NoteMeta } from "../../api/types";
import { linkTargetKey, type LinkIndex } from "../../lib/links";
import { runNow, type SlicedTask } from "../../lib/sliced";
import type { Bounds } from "./camera";

export const UNRESOLVED_PREFIX = "unresolved:";

export interface GraphVertex {
  id: string;
  path: string | null;
  title: string;
  tags: readonly string[];
  // Distinct ids this note links to, itself excluded, in plain character order.
  outgoing: string[];
  // Paths of the notes linking here, in resolution order.
  incoming: string[];
}

export interface GraphVertices {
  list: GraphVertex[];
  byId: Map<string, GraphVertex>;
}

export interface GraphNode {
  id: string;
  path: string | null;
  title: string;
  tags: readonly string[];
  color: string;
  degree: number;
  unresolved: boolean;
  x: number;
  y: number;
  vx: number;
  vy: number;
}

export interface GraphLink {
  source: GraphNode;
  target: GraphNode;
}

export interface GraphData {
  nodes: GraphNode[];
  links: Array<[string, string]>;
}

export interface GraphFilters {
  search: string;
  tag: string;
  showOrphans: boolean;
  showUnresolved: boolean;
  center?: string | null;
  depth?: number;
}

export const DEFAULT_FILTERS: GraphFilters = { search: "", tag: "", showOrphans: true, showUnresolved: true, center: null, depth: 1 };

export interface Point {
  x: number;
  y: number;
}

export interface GraphLayout {
  nodes: GraphNode[];
  byId: Map<string, GraphNode>;
  links: GraphLink[];
  // The indices of each node's links, by node index.
  incidence: number[][];
  indexOf: Map<string, number>;
  center: string | null;
  stepsLeft: number;
  anchors: Map<string, Point>;
  neighbours(id: string): ReadonlySet<string>;
  // The nodes' bounding box as the builders and the steps left it, so that fitting a big graph
  // needs no walk over every node; null (or absent) when something else has moved a node since.
  bounds?: Bounds | null;
}

const CHECK = 512;

function* boundsTask(nodes: readonly GraphNode[]): SlicedTask<Bounds> {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (let i = 0; i < nodes.length; i += 1) {
    const { x, y } = nodes[i];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
    if ((i + 1) % CHECK === 0) yield;
  }
  return { minX, minY, maxX, maxY };
}
const FINAL_MD = /\.md$/i;

// ---- Tag-group colours ----

const NAMED_GROUPS: Record<string, string> = {
  проекты: "#38d6ae",
  project: "#38d6ae",
  журнал: "#ffb352",
  daily: "#ffb352",
  математика: "#36c6fa",
  latex: "#36c6fa",
  markdown: "#ff77ae",
  справка: "#ff77ae",
  граф: "#a688ff",
  знания: "#a688ff",
  дизайн: "#718ffa",
  design: "#718ffa",
};
export const HASH_PALETTE = ["#10b981", "#f59e0b", "#06b6d4", "#ec4899", "#3b82f6", "#f97316"];

// The hash of the palette: signed 32-bit arithmetic over UTF-16 code units, as the stored colours
// and legends of earlier versions were made with.
export function groupHash(word: string): number {
  let hash = 0;
  for (let i = 0; i < word.length; i += 1) hash = (Math.imul(hash, 31) + word.charCodeAt(i)) | 0;
  return hash;
}

export function tagGroupColor(tags: readonly string[]): string {
  if (tags.length === 0) return "";
  const word = tags[0].split("/")[0].toLowerCase();
  const named = NAMED_GROUPS[word];
  if (named) return named;
  return HASH_PALETTE[Math.abs(groupHash(word)) % 6];
}

function nodeColor(path: string | null, tags: readonly string[]): string {
  if (path === null) return "";
  if (tags.length > 0) return tagGroupColor(tags);
  const slash = path.indexOf("/");
  return slash > 0 ? tagGroupColor([path.slice(0, slash)]) : "";
}

// ---- Budgets ----

export function stepBudget(n: number): number {
  return Math.min(96, Math.max(6, Math.floor(160000 / Math.max(1, n))));
}

export const SIMULATION_MAX_NODES = 720;
export const SIMULATION_MAX_LINKS = 5000;

// ---- Vertices ----

export function* verticesTask(index: LinkIndex<NoteMeta>): SlicedTask<GraphVertices> {
  const list: GraphVertex[] = [];
  const byId = new Map<string, GraphVertex>();
  const unresolved = new Map<string, GraphVertex>();
  let since = 0;
  for (const note of index.notes) {
    const vertex: GraphVertex = { id: note.path, path: note.path, title: note.title, tags: note.tags ?? [], outgoing: [], incoming: [] };
    list.push(vertex);
    byId.set(vertex.id, vertex);
    if (list.length % CHECK === 0) yield;
  }
  yield;
  for (const note of index.notes) {
    const out = new Set<string>();
    for (const link of note.wikilinks ?? []) {
      since += 1;
      if (since >= CHECK) {
        since = 0;
        yield;
      }
      const key = linkTargetKey(link.target);
      if (key === "") continue;
      const resolved = index.resolve(link.target);
      let id: string;
      if (resolved) id = resolved.path;
      else {
        id = UNRESOLVED_PREFIX + key;
        if (!unresolved.has(id)) {
          unresolved.set(id, { id, path: null, title: link.target.trim().replace(FINAL_MD, ""), tags: [], outgoing: [], incoming: [] });
        }
      }
      if (id === note.path) continue;
      out.add(id);
    }
    const vertex = byId.get(note.path)!;
    vertex.outgoing = [...out].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  }
  const missing = [...unresolved.values()].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  for (const vertex of missing) {
    list.push(vertex);
    byId.set(vertex.id, vertex);
  }
  // Incoming lists follow the notes' resolution order because the notes are walked in it.
  for (let i = 0; i < list.length; i += 1) {
    const source = list[i];
    if (source.path === null) break;
    for (const id of source.outgoing) byId.get(id)!.incoming.push(source.path);
    if ((i + 1) % CHECK === 0) yield;
  }
  return { list, byId };
}

// Vertices depend on links alone, so every map carried over from one build shares them.
const verticesByShape = new WeakMap<object, GraphVertices>();

export function cachedVertices(index: LinkIndex<NoteMeta>): GraphVertices | null {
  return verticesByShape.get(index.shape) ?? null;
}

export function* verticesFor(index: LinkIndex<NoteMeta>): SlicedTask<GraphVertices> {
  const known = verticesByShape.get(index.shape);
  if (known) return known;
  const built = yield* verticesTask(index);
  verticesByShape.set(index.shape, built);
  return built;
}

// ---- Graph data ----

export function spiralSeed(k: number): Point {
  const angle = k * Math.PI * (3 - Math.sqrt(5));
  const radius = 32 * Math.sqrt(k);
  return { x: radius * Math.cos(angle), y: radius * Math.sin(angle) };
}

function searchPasses(vertex: GraphVertex, search: string): boolean {
  if (search === "") return true;
  return vertex.title.toLowerCase().includes(search) || (vertex.path ?? "").toLowerCase().includes(search);
}

function tagPasses(vertex: GraphVertex, tag: string): boolean {
  if (tag === "") return true;
  return vertex.tags.some((item) => {
    const lower = item.toLowerCase();
    return lower === tag || lower.startsWith(tag + "/");
  });
}

export function* graphDataTask(vertices: GraphVertices, filters: GraphFilters): SlicedTask<GraphData> {
  const search = filters.search.trim().toLowerCase();
  const tag = filters.tag.trim().replace(/^#/, "").toLowerCase();
  const center = filters.center ?? null;
  let walk: GraphVertex[];
  if (center !== null) {
    walk = [];
    const start = vertices.byId.get(center);
    if (start) {
      const seen = new Set<string>([start.id]);
      walk.push(start);
      let level = [start];
      const depth = Math.max(1, Math.min(3, Math.round(filters.depth ?? 1)));
      for (let d = 0; d < depth; d += 1) {
        const next: GraphVertex[] = [];
        for (const vertex of level) {
          for (const id of [...vertex.incoming, ...vertex.outgoing]) {
            if (seen.has(id)) continue;
            const found = vertices.byId.get(id);
            if (!found || (found.path === null && !filters.showUnresolved)) continue;
            seen.add(id);
            next.push(found);
            walk.push(found);
          }
        }
        level = next;
        yield;
      }
    }
  } else walk = vertices.list;

  const kept: GraphVertex[] = [];
  const keptIds = new Set<string>();
  for (let i = 0; i < walk.length; i += 1) {
    const vertex = walk[i];
    const isCenter = vertex.id === center;
    const drop =
      (vertex.path === null && !filters.showUnresolved) || (!isCenter && (!searchPasses(vertex, search) || !tagPasses(vertex, tag)));
    if (!drop) {
      kept.push(vertex);
      keptIds.add(vertex.id);
    }
    if ((i + 1) % CHECK === 0) yield;
  }
  const degree = new Map<string, number>();
  const links: Array<[string, string]> = [];
  let since = 0;
  for (const vertex of kept) {
    for (const id of vertex.outgoing) {
      if (!keptIds.has(id)) continue;
      links.push([vertex.id, id]);
      degree.set(vertex.id, (degree.get(vertex.id) ?? 0) + 1);
      degree.set(id, (degree.get(id) ?? 0) + 1);
    }
    since += 1 + vertex.outgoing.length;
    if (since >= CHECK) {
      since = 0;
      yield;
    }
  }
  const nodes: GraphNode[] = [];
  for (let i = 0; i < kept.length; i += 1) {
    const vertex = kept[i];
    const d = degree.get(vertex.id) ?? 0;
    if (!filters.showOrphans && d === 0 && vertex.id !== center) continue;
    const seed = spiralSeed(nodes.length);
    nodes.push({
      id: vertex.id,
      path: vertex.path,
      title: vertex.title,
      tags: vertex.tags,
      color: nodeColor(vertex.path, vertex.tags),
      degree: d,
      unresolved: vertex.path === null,
      x: seed.x,
      y: seed.y,
      vx: 0,
      vy: 0,
    });
    if ((i + 1) % CHECK === 0) yield;
  }
  // Links to dropped orphans cannot exist (an orphan has none), so the links stand as built.
  return { nodes, links };
}

// ---- Layout ----

const finite = (value: number) => (Number.isFinite(value) ? value : 0);

function* makeLayout(
  nodes: GraphNode[],
  links: GraphLink[],
  center: string | null,
  stepsLeft: number,
  anchors: Map<string, Point>,
): SlicedTask<GraphLayout> {
  const byId = new Map<string, GraphNode>();
  const indexOf = new Map<string, number>();
  const incidence: number[][] = new Array(nodes.length);
  for (let i = 0; i < nodes.length; i += 1) {
    byId.set(nodes[i].id, nodes[i]);
    indexOf.set(nodes[i].id, i);
    incidence[i] = [];
    if ((i + 1) % CHECK === 0) yield;
  }
  for (let i = 0; i < links.length; i += 1) {
    incidence[indexOf.get(links[i].source.id)!].push(i);
    incidence[indexOf.get(links[i].target.id)!].push(i);
    if ((i + 1) % CHECK === 0) yield;
  }
  let lastId: string | null = null;
  let lastAnswer: ReadonlySet<string> = new Set();
  const layout: GraphLayout = {
    nodes,
    byId,
    links,
    incidence,
    indexOf,
    center,
    stepsLeft,
    anchors,
    neighbours(id: string) {
      if (id === lastId) return lastAnswer;
      const at = indexOf.get(id);
      const set = new Set<string>();
      if (at !== undefined) {
        for (const li of incidence[at]) {
          const link = links[li];
          set.add(link.source.id === id ? link.target.id : link.source.id);
        }
      }
      lastId = id;
      lastAnswer = set;
      return set;
    },
  };
  return layout;
}

export function emptyLayout(): GraphLayout {
  return runNow(makeLayout([], [], null, 0, new Map()));
}

function sameShape(previous: GraphLayout, nodes: GraphNode[], links: GraphLink[]): boolean {
  if (previous.nodes.length !== nodes.length || previous.links.length !== links.length) return false;
  for (let i = 0; i < nodes.length; i += 1) if (previous.nodes[i].id !== nodes[i].id) return false;
  for (let i = 0; i < links.length; i += 1) {
    if (previous.links[i].source.id !== links[i].source.id || previous.links[i].target.id !== links[i].target.id) return false;
  }
  return true;
}

export function* buildLayoutTask(
  data: GraphData,
  center: string | null,
  previous: GraphLayout | null,
  anchors: Map<string, Point> = new Map(),
): SlicedTask<GraphLayout> {
  const carry = previous !== null && previous.center === center ? previous : null;
  const nodes: GraphNode[] = new Array(data.nodes.length);
  for (let i = 0; i < data.nodes.length; i += 1) {
    const source = data.nodes[i];
    const old = carry?.byId.get(source.id);
    const from = old ?? source;
    nodes[i] = { ...source, x: finite(from.x), y: finite(from.y), vx: finite(from.vx), vy: finite(from.vy) };
    if ((i + 1) % CHECK === 0) yield;
  }
  const byId = new Map<string, GraphNode>();
  for (let i = 0; i < nodes.length; i += 1) {
    byId.set(nodes[i].id, nodes[i]);
    if ((i + 1) % CHECK === 0) yield;
  }
  const links: GraphLink[] = [];
  for (let i = 0; i < data.links.length; i += 1) {
    const [a, b] = data.links[i];
    const source = byId.get(a);
    const target = byId.get(b);
    if (source && target && source !== target) links.push({ source, target });
    if ((i + 1) % CHECK === 0) yield;
  }
  let steps = stepBudget(nodes.length);
  if (previous && sameShape(previous, nodes, links)) steps = previous.stepsLeft;
  if (nodes.length === 0) steps = 0;
  return yield* makeLayout(nodes, links, center, steps, center === null ? new Map(anchors) : new Map());
}

export function resetSteps(layout: GraphLayout): void {
  layout.stepsLeft = layout.nodes.length === 0 ? 0 : stepBudget(layout.nodes.length);
}

// ---- Simulation ----

const CELL = 108;
const CELL_CAP = 32;

export interface StepOptions {
  repel: number;
  distance: number;
  dragged?: string | null;
}

function cellKey(cx: number, cy: number): number {
  // Cells are addressed by a single number; the offsets keep the coordinates apart for any graph a
  // vault can hold.
  return (cx + 32768) * 65536 + (cy + 32768);
}

export function* simulationStep(layout: GraphLayout, options: StepOptions): SlicedTask<void> {
  const { nodes, links } = layout;
  const n = nodes.length;
  if (n === 0) return;
  const F = options.repel;
  const D = options.distance;
  const cooling = Math.min(1, layout.stepsLeft / Math.min(40, stepBudget(n) * 0.5));
  const gravity = 0.005 / Math.sqrt(Math.max(1, n / 30));
  const grid = new Map<number, number[]>();
  const collide = n <= SIMULATION_MAX_NODES;
  for (let i = 0; i < n; i += 1) {
    const node = nodes[i];
    const cx = Math.floor(node.x / CELL);
    const cy = Math.floor(node.y / CELL);
    for (let ox = -1; ox <= 1; ox += 1) {
      for (let oy = -1; oy <= 1; oy += 1) {
        const cell = grid.get(cellKey(cx + ox, cy + oy));
        if (!cell) continue;
        for (const j of cell) {
          const other = nodes[j];
          let dx = node.x - other.x;
          let dy = node.y - other.y;
          const q = dx * dx + dy * dy;
          if (q >= CELL * CELL) continue;
          let d: number;
          if (q < 0.0001) {
            dx = Math.cos(2.4 * i);
            dy = Math.sin(2.4 * i);
            d = 1;
          } else {
            d = Math.sqrt(q);
            dx /= d;
            dy /= d;
          }
          let push = ((F * 3) / (q + 144)) * (1 - d / CELL);
          if (collide) push += Math.max(0, 27 + Math.min(14, 0.6 * (node.degree + other.degree)) - d) * 0.12;
          node.vx += dx * push;
          node.vy += dy * push;
          other.vx -= dx * push;
          other.vy -= dy * push;
        }
      }
    }
    const own = cellKey(cx, cy);
    const cell = grid.get(own);
    if (!cell) grid.set(own, [i]);
    else if (cell.length < CELL_CAP) cell.push(i);
    if ((i + 1) % 256 === 0) yield;
  }
  for (let i = 0; i < links.length; i += 1) {
    const { source, target } = links[i];
    const dx = target.x - source.x;
    const dy = target.y - source.y;
    let length = Math.sqrt(dx * dx + dy * dy);
    if (length === 0) length = 1;
    const rest = n <= 180 && source.degree >= 4 && target.degree >= 4 ? 1.68 * D : D;
    const pull = Math.min(6, (length - rest) * 0.035);
    const ux = dx / length;
    const uy = dy / length;
    const ps = pull / Math.max(1, source.degree);
    const pt = pull / Math.max(1, target.degree);
    source.vx += ux * ps;
    source.vy += uy * ps;
    target.vx -= ux * pt;
    target.vy -= uy * pt;
    if ((i + 1) % 1024 === 0) yield;
  }
  let fastest = 0;
  const bounds: Bounds = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
  const extend = (node: GraphNode) => {
    if (node.x < bounds.minX) bounds.minX = node.x;
    if (node.x > bounds.maxX) bounds.maxX = node.x;
    if (node.y < bounds.minY) bounds.minY = node.y;
    if (node.y > bounds.maxY) bounds.maxY = node.y;
  };
  for (let i = 0; i < n; i += 1) {
    const node = nodes[i];
    if ((i + 1) % 1024 === 0) yield;
    if (node.id === options.dragged || node.id === layout.center || layout.anchors.has(node.id)) {
      node.vx = 0;
      node.vy = 0;
      extend(node);
      continue;
    }
    let vx = (node.vx - node.x * gravity) * 0.72;
    let vy = (node.vy - node.y * gravity) * 0.72;
    const speed = Math.sqrt(vx * vx + vy * vy);
    if (speed > 8) {
      vx = (vx / speed) * 8;
      vy = (vy / speed) * 8;
    }
    vx *= cooling;
    vy *= cooling;
    node.vx = vx;
    node.vy = vy;
    node.x += vx;
    node.y += vy;
    extend(node);
    fastest = Math.max(fastest, Math.sqrt(vx * vx + vy * vy));
  }
  layout.bounds = bounds;
  layout.stepsLeft = fastest < 0.015 ? 0 : Math.max(0, layout.stepsLeft - 1);
  if (layout.stepsLeft === 0) {
    for (const node of nodes) {
      node.vx = 0;
      node.vy = 0;
    }
  }
}

// ---- Seeding ----

interface TreeNode {
  node: GraphNode;
  depth: number;
  mass: number;
  start: number;
  span: number;
  children: TreeNode[];
}

export function radialSeed(layout: GraphLayout, distance: number): void {
  const { nodes } = layout;
  if (nodes.length === 0) return;
  const order = nodes
    .map((node, i) => ({ node, i }))
    .sort((a, b) => b.node.degree - a.node.degree || a.i - b.i)
    .map((entry) => entry.node);
  if (layout.center !== null) {
    const at = order.findIndex((node) => node.id === layout.center);
    if (at > 0) order.unshift(...order.splice(at, 1));
  }
  if (order[0].degree === 0) return;
  const placed = new Set<string>();
  let firstRadius = 0;
  let treeNumber = 0;
  for (const root of order) {
    if (placed.has(root.id)) continue;
    placed.add(root.id);
    const top: TreeNode = { node: root, depth: 0, mass: 1, start: -0.4, span: 2 * Math.PI, children: [] };
    const bfs: TreeNode[] = [top];
    for (let at = 0; at < bfs.length; at += 1) {
      const parent = bfs[at];
      for (const id of layout.neighbours(parent.node.id)) {
        if (placed.has(id)) continue;
        placed.add(id);
        const child: TreeNode = { node: layout.byId.get(id)!, depth: parent.depth + 1, mass: 1, start: 0, span: 0, children: [] };
        parent.children.push(child);
        bfs.push(child);
      }
    }
    for (let at = bfs.length - 1; at >= 0; at -= 1) {
      const item = bfs[at];
      if (item.children.length > 0) item.mass = Math.max(1, item.children.reduce((sum, child) => sum + child.mass, 0));
    }
    const branches = top.children.filter((child) => child.children.length > 0);
    const leaves = top.children.filter((child) => child.children.length === 0);
    if (branches.length > 0 && leaves.length > 0) {
      const reordered: TreeNode[] = [];
      let used = 0;
      branches.forEach((branch, b) => {
        reordered.push(branch);
        const until = Math.floor(((b + 1) * leaves.length) / branches.length + 0.5);
        while (used < until && used < leaves.length) reordered.push(leaves[used++]);
      });
      while (used < leaves.length) reordered.push(leaves[used++]);
      top.children = reordered;
    }
    const t = treeNumber;
    const centreRadius = t === 0 ? 0 : firstRadius + distance * (0.6 + 0.39 * Math.sqrt(t));
    const cx = centreRadius * Math.cos(t * 2.399963);
    const cy = centreRadius * Math.sin(t * 2.399963);
    // Spans are handed down in breadth-first order, so every parent has its share before its children.
    const queue: TreeNode[] = [top];
    for (let at = 0; at < queue.length; at += 1) {
      const item = queue[at];
      const a = item.start + item.span / 2;
      const radius = distance * Math.min(item.depth, 2 + Math.sqrt(item.depth)) * (1 + 0.1 * Math.cos(5 * a));
      if (t === 0) firstRadius = Math.max(firstRadius, radius);
      item.node.x = (cx + radius * Math.cos(a)) * 1.14;
      item.node.y = cy + radius * Math.sin(a);
      item.node.vx = 0;
      item.node.vy = 0;
      let start = item.start;
      for (const child of item.children) {
        child.start = start;
        child.span = (item.span * child.mass) / item.mass;
        start += child.span;
        queue.push(child);
      }
    }
    treeNumber += 1;
  }
}

function bfsFrom(layout: GraphLayout, root: string): { order: string[]; parent: Map<string, string | null> } {
  const parent = new Map<string, string | null>([[root, null]]);
  const order = [root];
  for (let at = 0; at < order.length; at += 1) {
    for (const id of layout.neighbours(order[at])) {
      if (parent.has(id)) continue;
      parent.set(id, order[at]);
      order.push(id);
    }
  }
  return { order, parent };
}

// Whether the backbone seeding placed the nodes; false when the graph is not tree-like enough.
export function backboneSeed(layout: GraphLayout, distance: number): boolean {
  const { nodes } = layout;
  const n = nodes.length;
  if (n === 0) return false;
  const leaves = nodes.filter((node) => node.degree === 1).length;
  if (leaves < 0.36 * n) return false;
  let hub = nodes[0];
  for (const node of nodes) if (node.degree > hub.degree) hub = node;
  const first = bfsFrom(layout, hub.id);
  if (first.order.length < 0.8 * n) return false;
  const end = first.order[first.order.length - 1];
  const second = bfsFrom(layout, end);
  const path: string[] = [];
  for (let at: string | null = second.order[second.order.length - 1]; at !== null; at = second.parent.get(at) ?? null) path.push(at);
  if (path.length > 17) return false;
  const rootId = layout.center ?? path[Math.floor(path.length / 2)];
  const walk = bfsFrom(layout, rootId);
  const children = new Map<string, string[]>();
  for (const id of walk.order) children.set(id, []);
  for (const id of walk.order) {
    const up = walk.parent.get(id);
    if (up !== null && up !== undefined) children.get(up)!.push(id);
  }
  const weight = new Map<string, number>();
  for (let at = walk.order.length - 1; at >= 0; at -= 1) {
    const id = walk.order[at];
    const kids = children.get(id)!;
    weight.set(id, kids.length === 0 ? 1 : kids.reduce((sum, kid) => sum + weight.get(kid)!, 0));
  }
  const angle = new Map<string, number>([[rootId, -0.36]]);
  const root = layout.byId.get(rootId)!;
  root.x = 0;
  root.y = 0;
  for (const id of walk.order) {
    const node = layout.byId.get(id)!;
    node.vx = 0;
    node.vy = 0;
    const kids = children.get(id)!;
    if (kids.length === 0) continue;
    const own = angle.get(id)!;
    const arc = id === rootId ? 2 * Math.PI : kids.length > 7 ? Math.PI * 1.77 : Math.PI * 1.55;
    const W = weight.get(id)!;
    let start = own - arc / 2;
    kids.forEach((kid, j) => {
      const w = weight.get(kid)!;
      const share = (arc * w) / W;
      const a = start + share * (0.5 + 0.12 * Math.sin(2.4 * j + W));
      start += share;
      angle.set(kid, a);
      const isLeaf = children.get(kid)!.length === 0;
      const s =
        isLeaf && kids.length > 14
          ? Math.sqrt(((0.35 + ((0.618034 * j) % 1)) * kids.length) / 14)
          : Math.max(1.05, 0.52 * (Math.sqrt(W) - Math.sqrt(w)));
      const reach = distance * s * (1 + 0.115 * Math.sin(2.4 * j + 3 * a));
      const child = layout.byId.get(kid)!;
      child.x = node.x + reach * Math.cos(a);
      child.y = node.y + reach * Math.sin(a);
    });
  }
  layout.stepsLeft = Math.min(layout.stepsLeft, 18);
  return true;
}

// ---- Untangling ----

function side(ax: number, ay: number, bx: number, by: number, px: number, py: number): number {
  return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

export function linksCross(a: GraphLink, b: GraphLink): boolean {
  const s1 = side(a.source.x, a.source.y, a.target.x, a.target.y, b.source.x, b.source.y);
  const s2 = side(a.source.x, a.source.y, a.target.x, a.target.y, b.target.x, b.target.y);
  if (!(s1 * s2 < 0)) return false;
  const s3 = side(b.source.x, b.source.y, b.target.x, b.target.y, a.source.x, a.source.y);
  const s4 = side(b.source.x, b.source.y, b.target.x, b.target.y, a.target.x, a.target.y);
  return s3 * s4 < 0;
}

export function countCrossings(links: readonly GraphLink[]): number {
  let count = 0;
  for (let i = 0; i < links.length; i += 1) for (let j = i + 1; j < links.length; j += 1) if (linksCross(links[i], links[j])) count += 1;
  return count;
}

export const UNTANGLE_MAX_LINKS = 760;
export const UNTANGLE_TRIES = 180;

function measure(layout: GraphLayout, a: number, b: number): { length: number; crossings: number } {
  const mine = new Set<number>([...layout.incidence[a], ...layout.incidence[b]]);
  let length = 0;
  let crossings = 0;
  for (const li of mine) {
    const link = layout.links[li];
    length += Math.hypot(link.target.x - link.source.x, link.target.y - link.source.y);
    for (let other = 0; other < layout.links.length; other += 1) {
      if (other === li || (mine.has(other) && other < li)) continue;
      if (linksCross(link, layout.links[other])) crossings += 1;
    }
  }
  return { length, crossings };
}

function swap(a: GraphNode, b: GraphNode): void {
  [a.x, b.x] = [b.x, a.x];
  [a.y, b.y] = [b.y, a.y];
}

export function* untangleTask(layout: GraphLayout): SlicedTask<number> {
  const { links } = layout;
  if (links.length > UNTANGLE_MAX_LINKS) return 0;
  let tries = 0;
  let kept = 0;
  const locked = (node: GraphNode) => node.id === layout.center || layout.anchors.has(node.id);
  for (let i = 0; i < links.length; i += 1) {
    if (i % 10 === 9) yield;
    for (let j = i + 1; j < links.length; j += 1) {
      if (!linksCross(links[i], links[j])) continue;
      const pairs: Array<[GraphNode, GraphNode]> = [
        [links[i].source, links[j].source],
        [links[i].source, links[j].target],
        [links[i].target, links[j].source],
        [links[i].target, links[j].target],
      ];
      const ordered = pairs
        .map((pair, k) => ({ pair, k, sum: pair[0].degree + pair[1].degree }))
        .sort((x, y) => x.sum - y.sum || x.k - y.k);
      for (const { pair, sum } of ordered) {
        const [a, b] = pair;
        if (a === b || locked(a) || locked(b) || sum > 12) continue;
        if (tries >= UNTANGLE_TRIES) return kept;
        tries += 1;
        if (tries % 4 === 0) yield;
        const ia = layout.indexOf.get(a.id)!;
        const ib = layout.indexOf.get(b.id)!;
        const before = measure(layout, ia, ib);
        swap(a, b);
        const after = measure(layout, ia, ib);
        if (after.crossings < before.crossings && after.length <= before.length * 1.04) {
          kept += 1;
          break;
        }
        swap(a, b);
      }
    }
  }
  return kept;
}

// ---- Settling ----

export interface SettleOptions {
  reseed: boolean;
  repel: number;
  distance: number;
}

export function simulationAllowed(layout: GraphLayout): boolean {
  return layout.stepsLeft > 0 && layout.nodes.length <= SIMULATION_MAX_NODES && layout.links.length <= SIMULATION_MAX_LINKS;
}

export function* settleTask(layout: GraphLayout, options: SettleOptions): SlicedTask<GraphLayout> {
  const allowed = simulationAllowed(layout);
  const n = layout.nodes.length;
  const reseeded = options.reseed && allowed;
  if (reseeded) {
    if (n <= 180 && layout.links.length >= 1) radialSeed(layout, options.distance);
    else if (n > 180 && layout.links.length <= 1800) backboneSeed(layout, options.distance);
    yield;
  }
  for (const [id, point] of layout.anchors) {
    const node = layout.byId.get(id);
    if (!node) continue;
    node.x = point.x;
    node.y = point.y;
    node.vx = 0;
    node.vy = 0;
  }
  if (allowed) {
    while (layout.stepsLeft > 0) {
      yield* simulationStep(layout, { repel: options.repel, distance: options.distance });
      yield;
    }
    if (reseeded) yield* untangleTask(layout);
  }
  layout.bounds = yield* boundsTask(layout.nodes);
  return layout;
}

// ---- Spatial index ----

export const SPATIAL_CELL = 160;
export const SPATIAL_MIN_NODES = 6000;

export interface SpatialIndex {
  // The nodes in the cells the rectangle covers, or null when it covers too many cells to be worth it.
  query(minX: number, minY: number, maxX: number, maxY: number): GraphNode[] | null;
}

export function* spatialIndexTask(nodes: readonly GraphNode[]): SlicedTask<SpatialIndex> {
  const cells = new Map<number, GraphNode[]>();
  for (let i = 0; i < nodes.length; i += 1) {
    const node = nodes[i];
    const key = cellKey(Math.floor(node.x / SPATIAL_CELL), Math.floor(node.y / SPATIAL_CELL));
    const cell = cells.get(key);
    if (cell) cell.push(node);
    else cells.set(key, [node]);
    if ((i + 1) % CHECK === 0) yield;
  }
  const limit = Math.min(800, Math.max(4, cells.size / 4));
  return {
    query(minX, minY, maxX, maxY) {
      const x0 = Math.floor(minX / SPATIAL_CELL);
      const x1 = Math.floor(maxX / SPATIAL_CELL);
      const y0 = Math.floor(minY / SPATIAL_CELL);
      const y1 = Math.floor(maxY / SPATIAL_CELL);
      const covered = (x1 - x0 + 1) * (y1 - y0 + 1);
      if (!Number.isFinite(covered) || covered > limit) return null;
      const found: GraphNode[] = [];
      for (let x = x0; x <= x1; x += 1) {
        for (let y = y0; y <= y1; y += 1) {
          const cell = cells.get(cellKey(x, y));
          if (cell) for (const node of cell) found.push(node);
        }
      }
      return found;
    },
  };
}

// ---- The whole request ----

export interface LayoutRequest {
  vertices: GraphVertices;
  filters: GraphFilters;
  previous: GraphLayout | null;
  anchors?: Map<string, Point>;
  repel: number;
  distance: number;
}

// Builds the graph data, the layout carried over from the previous one, and settles it; reseeding
// when the previous layout is empty or was made around another note.
export function* layoutRequestTask(request: LayoutRequest): SlicedTask<GraphLayout> {
  const center = request.filters.center ?? null;
  const data = yield* graphDataTask(request.vertices, request.filters);
  const previous = request.previous;
  const reseed = previous === null || previous.nodes.length === 0 || previous.center !== center;
  const layout = yield* buildLayoutTask(data, center, previous, request.anchors);
  return yield* settleTask(layout, { reseed, repel: request.repel, distance: request.distance });
}
