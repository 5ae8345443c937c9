// A page of its own for the end-to-end tests of the graph view, built only by those tests (it is not
// part of the application's bundle). It opens the vault named in the query, indexes it through
// lumaret-serve and mounts the graph canvas when asked; `window.__graph` lets the test read the
// engine's state (positions, camera, hovered and focused nodes, the drawing style) and the long
// tasks the page has seen.

import { useSyncExternalStore } from "react";
import { createRoot } from "react-dom/client";
import { appApi, errorText } from "../../../api/appApi";
import type { NoteMeta } from "../../../api/types";
import { LinkIndex } from "../../../lib/links";
import { compareLowerPaths } from "../../../lib/paths";
import { runNow } from "../../../lib/sliced";
import { countCrossings, DEFAULT_FILTERS, layoutRequestTask, verticesTask } from "../model";
import { toScreen } from "../camera";
import type { GraphEngine } from "../engine";
import { paintChannelNow } from "../remotePaint";
import { GraphCanvas } from "../GraphCanvas";
import "../../../styles.css";

interface LongTask {
  start: number;
  duration: number;
}

const longTasks: LongTask[] = [];
if (typeof PerformanceObserver !== "undefined" && PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
}

const query = new URLSearchParams(location.search);
const vaultPath = query.get("vault") ?? "";
const language = query.get("lang") ?? "ru";

interface State {
  shown: boolean;
  notes: NoteMeta[];
  pending: boolean;
}

let state: State = { shown: false, notes: [], pending: true };
const listeners = new Set<() => void>();
const setState = (change: Partial<State>) => {
  state = { ...state, ...change };
  for (const listener of listeners) listener();
};
const subscribe = (listener: () => void) => {
  listeners.add(listener);
  return () => void listeners.delete(listener);
};

const events: unknown[] = [];
let engine: GraphEngine | null = null;

function Harness() {
  const current = useSyncExternalStore(subscribe, () => state);
  if (!current.shown) return null;
  return (
    <div id="graph-host" style={{ position: "fixed", inset: 0 }}>
      <GraphCanvas
        notes={current.notes}
        pending={current.pending}
        language={language}
        scope={vaultPath}
        activePath={null}
        readNote={async (path) => (await appApi.readNote(vaultPath, path)).content}
        onOpen={(path) => events.push({ open: path })}
        onCreate={(title) => {
          events.push({ create: title });
          void appApi.createNote(vaultPath, `${title}.md`, null).then(
            () => events.push({ created: title }),
            (error) => events.push({ createFailed: errorText(error) }),
          );
        }}
        onEngine={(created) => (engine = created)}
      />
    </div>
  );
}

const host = document.getElementById("root")!;
createRoot(host).render(<Harness />);

function canvasOffset() {
  const rect = document.querySelector("canvas.graph-main")?.getBoundingClientRect();
  return { left: rect?.left ?? 0, top: rect?.top ?? 0 };
}

const api = {
  events,
  longTasks,
  status: "loading",
  async load() {
    await appApi.openVault(vaultPath);
    const scan = await appApi.scanVaultIndex(vaultPath);
    const notes = [...scan.notes].sort((a, b) => compareLowerPaths(a.path, b.path));
    setState({ notes, pending: false });
    api.status = "ready";
    return notes.length;
  },
  // Scans the vault again, as the application does after a change on disk.
  async refresh() {
    const scan = await appApi.scanVaultIndex(vaultPath);
    setState({ notes: [...scan.notes].sort((a, b) => compareLowerPaths(a.path, b.path)) });
    return scan.notes.length;
  },
  show() {
    setState({ shown: true });
  },
  hide() {
    setState({ shown: false });
  },
  ready: () => engine !== null,
  anchors: () => Object.fromEntries([...(engine?.currentLayout().anchors ?? new Map())].map(([id, p]) => [id, { x: p.x, y: p.y }])),
  route: () => engine?.currentLayout() && (engine as unknown as { options: { route: unknown } }).options.route,
  nodeCount: () => engine?.currentLayout().nodes.length ?? 0,
  linkCount: () => engine?.currentLayout().links.length ?? 0,
  stepsLeft: () => engine?.currentLayout().stepsLeft ?? -1,
  revision: () => engine?.revision ?? -1,
  // A node's place in page coordinates, as the pointer would reach it.
  screenOf(id: string) {
    const node = engine?.currentLayout().byId.get(id);
    if (!engine || !node) return null;
    const offset = canvasOffset();
    const p = toScreen(engine.camera, node.x, node.y);
    return { x: p.x + offset.left, y: p.y + offset.top };
  },
  graphAt(x: number, y: number) {
    if (!engine) return null;
    const offset = canvasOffset();
    const c = engine.camera;
    return { x: (x - offset.left - c.x) / (c.zoom * (c.aspectX ?? 1)), y: (y - offset.top - c.y) / (c.zoom * (c.aspectY ?? 1)) };
  },
  nodeAtPage(x: number, y: number) {
    const offset = canvasOffset();
    return engine?.nodeAt(x - offset.left, y - offset.top, 4)?.id ?? null;
  },
  // Resolves after the next two frames, when whatever was scheduled has been drawn.
  frames: () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))),
  // Lays out a given graph at once, for the benchmark: the time of the layout request alone and the
  // crossings of its links afterwards.
  settle(count: number, links: Array<[number, number]>) {
    const targets: string[][] = Array.from({ length: count }, () => []);
    for (const [a, b] of links) targets[a].push(`v${b}`);
    const notes: NoteMeta[] = targets.map((list, i) => ({
      path: `v${i}.md`,
      title: `v${i}`,
      headings: [],
      wikilinks: list.map((target, line) => ({ target, alias: null, heading: null, line, context: "" })),
      tags: [],
      aliases: [],
      frontmatter: [],
      modified_ms: 0,
      word_count: 0,
    }));
    const vertices = runNow(verticesTask(new LinkIndex(notes)));
    const started = performance.now();
    const layout = runNow(layoutRequestTask({ vertices, filters: DEFAULT_FILTERS, previous: null, repel: 240, distance: 105 }));
    const ms = performance.now() - started;
    return { ms, crossings: countCrossings(layout.links), links: layout.links.length };
  },
  positions() {
    return Object.fromEntries((engine?.currentLayout().nodes ?? []).map((node) => [node.id, { x: node.x, y: node.y }]));
  },
  camera: () => (engine ? { ...engine.camera } : null),
  hovered: () => engine?.hovered ?? null,
  focused: () => engine?.focused ?? null,
  style: () => engine?.style ?? null,
  animating: () => engine?.isAnimating() ?? false,
  // Whether the drawing is complete: no layer or labels left for later frames, no steps left.
  drawn: () => !!engine && !engine.drawingPending() && engine.currentLayout().stepsLeft === 0,
  floating: () => engine?.floating.size ?? 0,
  // Who draws the canvas: the worker, or the page itself where the browser has no worker to draw.
  painter: () => (paintChannelNow() ? "worker" : "page"),
  // The times at which the worker finished drawing a batch, from the call with `true` on.
  paints: [] as number[],
  recordPaints(on: boolean) {
    const channel = paintChannelNow();
    if (!channel) return;
    if (on) api.paints = [];
    channel.onDrawn = on ? (time) => api.paints.push(time) : null;
  },
  canvasSize() {
    const main = document.querySelector<HTMLCanvasElement>("canvas.graph-main");
    const overlay = document.querySelector<HTMLCanvasElement>("canvas.graph-overlay");
    return {
      width: main?.width ?? 0,
      height: main?.height ?? 0,
      cssWidth: main?.clientWidth ?? 0,
      cssHeight: main?.clientHeight ?? 0,
      overlayWidth: overlay?.width ?? 0,
      overlayHeight: overlay?.height ?? 0,
    };
  },
  statusText: () => document.querySelector(".graph-view [role=status]")?.textContent ?? null,
};

(window as unknown as { __graph: typeof api }).__graph = api;
api.load().catch((error) => {
  api.status = "failed: " + errorText(error);
});
