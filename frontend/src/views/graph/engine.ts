// The graph canvas's engine: it holds the layout, the camera and the pointer state, runs the frame
// loop (the remaining simulation, camera moves, floating, the overlay's moving dots) and draws
// through draw.ts. The view gives it its options on every change; callbacks tell the view what the
// user asked for. Every time source and browser facility comes through `EngineHost`, so that tests
// can drive the loop frame by frame.

import {
  blendCamera,
  cameraFromSaved,
  fitBounds,
  fitCamera,
  fitRegion,
  nodeRadius,
  routeRegion,
  savedFromCamera,
  toGraph,
  toScreen,
  wheelFactor,
  zoomAbout,
  type Camera,
  type SavedCamera,
} from "./camera";
import { DEFAULT_LOOK, drawOverlay, drawScene, isDetailed, stopRadius, type DrawResult, type DrawStyle, type Look, type Paint, type Palette, type RouteView } from "./draw";
import { SIMULATION_MAX_NODES, simulationStep, spatialIndexTask, SPATIAL_MIN_NODES, emptyLayout, type GraphLayout, type GraphNode, type SpatialIndex } from "./model";
import { runSliced } from "../../lib/sliced";
import { browserSurface, LabelCache, LinkLayers, PixelSurface, type SurfaceFactory } from "./linkLayer";

export interface EngineOptions {
  layout: GraphLayout;
  center: string | null;
  active: string | null;
  showLabels: boolean;
  showArrows: boolean;
  colorGroups: boolean;
  look: Look;
  tint: ((node: GraphNode) => string | null) | null;
  repel: number;
  distance: number;
  panel: HTMLElement | null;
  onOpen: (path: string) => void;
  onCreate: (title: string) => void;
  onFocus?: (id: string | null) => void;
  // Shows (menu or hover card) or hides (null) the node card at a point of the view.
  onInspect?: (node: GraphNode | null, menu: boolean, at: { x: number; y: number }) => void;
  onMovePinned?: (id: string, x: number, y: number) => void;
  onPick?: (id: string) => void;
  filterKey: string;
  animate: boolean;
  overlay: HTMLCanvasElement | null;
  suspended: boolean;
  savedCamera: SavedCamera | null;
  onSaveCamera?: (camera: SavedCamera) => void;
  route: RouteView | null;
  picking: boolean;
}

export function defaultOptions(layout: GraphLayout = emptyLayout()): EngineOptions {
  return {
    layout,
    center: null,
    active: null,
    showLabels: true,
    showArrows: true,
    colorGroups: true,
    look: DEFAULT_LOOK,
    tint: null,
    repel: 240,
    distance: 105,
    panel: null,
    onOpen: () => undefined,
    onCreate: () => undefined,
    filterKey: "",
    animate: true,
    overlay: null,
    suspended: false,
    savedCamera: null,
    route: null,
    picking: false,
  };
}

// The engine's canvas as far as it goes: its size in device pixels. The page's canvas, or one drawn
// by a worker (remotePaint.ts).
export interface CanvasLike {
  width: number;
  height: number;
}

export interface EngineHost {
  now(): number;
  requestFrame(callback: (time: number) => void): number;
  cancelFrame(id: number): void;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(id: number): void;
  dpr(): number;
  visible(): boolean;
  coarse(): boolean;
  // The view's CSS size.
  size(): { width: number; height: number };
  palette(): Palette;
  context(canvas: CanvasLike): Paint | null;
  // Offscreen drawing surfaces for big graphs; without them every link is drawn in every frame.
  surface?: SurfaceFactory;
  // The canvas takes a new size in a task of its own, before the frame that draws at that size:
  // the browser allocates the pixels at the first drawing after a resize, which on a large view
  // takes milliseconds that a frame does not have to spare.
  sizeApart?: boolean;
  // The view's size arrives with resized(size), from a resize observer's reports, instead of
  // being read: reading it at mount or in a frame forces the page to lay itself out.
  sizeObserved?: boolean;
  // Whether the drawing of earlier frames is still on its way (drawn by a worker): a frame then
  // waits, as a frame waits for a display's buffer, so that drawings never pile up unseen.
  painterBusy?(): boolean;
  // How long a slice of a layer's drawing may take (6 ms unless told).
  layerSliceMs?: number;
}

function cssVariable(style: CSSStyleDeclaration, name: string): string {
  return style.getPropertyValue(name).trim();
}

export function browserHost(canvas: HTMLCanvasElement): EngineHost {
  return {
    now: () => performance.now(),
    requestFrame: (callback) => requestAnimationFrame(callback),
    cancelFrame: (id) => cancelAnimationFrame(id),
    setTimer: (callback, ms) => window.setTimeout(callback, ms),
    clearTimer: (id) => window.clearTimeout(id),
    dpr: () => window.devicePixelRatio || 1,
    visible: () => document.visibilityState !== "hidden",
    coarse: () => window.matchMedia?.("(pointer: coarse)").matches ?? false,
    size: () => ({ width: canvas.clientWidth, height: canvas.clientHeight }),
    palette: () => {
      const style = getComputedStyle(canvas);
      const scheme = style.colorScheme || getComputedStyle(document.documentElement).colorScheme || "";
      const light = scheme.includes("light") && !scheme.includes("dark");
      return {
        light,
        accent: cssVariable(style, "--accent") || "#8b5cf6",
        text: cssVariable(style, "--text-primary") || "#ececf1",
        muted: cssVariable(style, "--text-muted") || "#979bad",
        sky: cssVariable(style, "--graph-sky") || cssVariable(style, "--bg-primary") || (light ? "#f3f4f6" : "#1c1d20"),
      };
    },
    context: (target) => (target as HTMLCanvasElement).getContext("2d") as unknown as Paint | null,
    surface: browserSurface,
    sizeApart: true,
    sizeObserved: typeof ResizeObserver !== "undefined",
  };
}

interface Pointer {
  id: number;
  x: number;
  y: number;
  touch: boolean;
}

interface DragRecord {
  startX: number;
  startY: number;
  origin: Camera;
  node: GraphNode | null;
  moved: boolean;
  live: boolean;
  lastX: number;
  lastY: number;
  lastTime: number;
  vx: number;
  vy: number;
  touch: boolean;
  downTime: number;
  shift: boolean;
}

interface CameraAnimation {
  from: Camera;
  to: Camera;
  start: number;
  duration: number;
}

export interface PointerInput {
  id: number;
  x: number;
  y: number;
  button?: number;
  touch?: boolean;
  shift?: boolean;
}

export interface ViewReport {
  camera: Camera;
  width: number;
  height: number;
  revision: number;
}

const LIVE_RATE = 0.06;
const HOVER_CARD_MS = 420;
const LONG_TOUCH_MS = 450;
const SAVE_DELAY_MS = 180;
// A frame's share for drawing layers and label bitmaps, counted from the frame's start (the
// simulation's 5 ms included): what is left over continues in the next frame.
const FRAME_WORK_MS = 6;
const MAX_STEP_MOVE = 8;

export class GraphEngine {
  private options: EngineOptions;
  private readonly host: EngineHost;
  private readonly ctx: Paint | null;
  private overlayCtx: Paint | null = null;
  private layout: GraphLayout;
  revision = 0;
  camera: Camera = { x: 0, y: 0, zoom: 1 };
  private animation: CameraAnimation | null = null;
  autoFit = true;
  focused: string | null = null;
  hovered: string | null = null;
  private pointers = new Map<number, Pointer>();
  private drag: DragRecord | null = null;
  private pinch: { distance: number; camera: Camera; mid: { x: number; y: number } } | null = null;
  private live = false;
  private liveCredit = 0;
  private refreshing = false;
  floating = new Map<string, { dx: number; dy: number }>();
  private floatClock = 0;
  private lastFrame: number | null = null;
  private frameId: number | null = null;
  private pendingStep: Generator<void, void, void> | null = null;
  private timers = new Set<number>();
  private overlayTimer: number | null = null;
  private floatTimer: number | null = null;
  private saveTimer: number | null = null;
  private hoverTimer: number | null = null;
  private longTouchTimer: number | null = null;
  private wheelUntil = 0;
  private lastPointer: { x: number; y: number } | null = null;
  private spatial: SpatialIndex | null = null;
  private spatialFor = -1;
  private spatialAbort: AbortController | null = null;
  // The index stays in use while a big graph settles: each settling step moves a node by at most
  // MAX_STEP_MOVE graph units, so a query widened by that much per step since the index was built
  // still finds every node it should. A new layout or a dragged node makes it unusable.
  private settleSteps = 0;
  private spatialSteps = 0;
  private spatialEpoch = 0;
  private positionsVersion = 0;
  private dirty = true;
  private lastResult: DrawResult | null = null;
  style: DrawStyle = "detailed";
  private size = { width: 0, height: 0 };
  private dpr = 1;
  private listeners = new Set<(report: ViewReport) => void>();
  private lastReported = "";
  private disposed = false;
  private firstFitPending = true;
  private cleanups: Array<() => void> = [];
  private cardShown = false;
  private drawnCameraKey = "";
  private readonly layers: { links: LinkLayers; pixels: PixelSurface; labels: LabelCache; sprite?: SurfaceFactory } | null;
  private fitMemo: { key: string; camera: Camera } | null = null;
  private frameDeadline = Infinity;
  // The layer being drawn is behind the one on show, which stands in for it (see frame()).
  private layerBehind = false;
  // The positions as far as drawings kept across frames (layers, labels) go: raised by every move
  // but settling steps, which raise it once their moves add up to a pixel (settleDrift).
  private drawnPositions = 0;
  private settleDrift = 0;
  // What the hovered node was last found for: the pointer, the camera and the positions.
  private hoverKey = "";
  // The palette and the pointer kind are read from the page once and again after a change of
  // theme, size or visibility: reading computed styles and media queries in every frame is not free.
  private paletteMemo: Palette | null = null;
  private coarseMemo: boolean | null = null;
  private sizing = false;
  // A drawing is due but waits for the painter to catch up.
  private waitedForPainter = false;

  constructor(
    private readonly canvas: CanvasLike,
    options: EngineOptions,
    host?: EngineHost,
  ) {
    this.host = host ?? browserHost(canvas as HTMLCanvasElement);
    this.ctx = this.host.context(canvas);
    const surface = this.host.surface;
    this.layers = surface ? { links: new LinkLayers(surface, () => this.host.now(), this.host.layerSliceMs), pixels: new PixelSurface(surface), labels: new LabelCache(surface), sprite: surface } : null;
    this.options = options;
    this.layout = options.layout;
    // An observed size is unknown until the observer's first report, which comes before the first
    // paint; until then nothing is drawn.
    this.size = this.host.sizeObserved ? { width: 0, height: 0 } : this.host.size();
    this.dpr = this.host.dpr();
    this.overlayCtx = options.overlay ? this.host.context(options.overlay) : null;
    this.applyFilterKey(true);
    this.schedule();
  }

  // ---- Operations offered to the view ----

  update(next: EngineOptions): void {
    const previous = this.options;
    this.options = next;
    if (next.overlay !== previous.overlay) this.overlayCtx = next.overlay ? this.host.context(next.overlay) : null;
    if (next.layout !== this.layout) {
      this.layout = next.layout;
      this.pendingStep = null;
      this.live = false;
      this.revision += 1;
      this.positionsVersion += 1;
      this.drawnPositions += 1;
      this.dropSpatial();
      if (this.focused && !this.layout.byId.has(this.focused)) this.setFocus(null, false);
      if (this.hovered && !this.layout.byId.has(this.hovered)) this.hovered = null;
    }
    if (next.filterKey !== previous.filterKey) this.applyFilterKey(false);
    if (next.route !== previous.route && next.route && this.focused) {
      this.animateTo(this.fittedCamera(), 510);
    }
    this.dirty = true;
    this.schedule();
  }

  watchView(listener: (report: ViewReport) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  locate(gx: number, gy: number): void {
    this.userMoved();
    const { width, height } = this.size;
    this.setCamera({ ...this.camera, x: width / 2 - gx * this.camera.zoom * (this.camera.aspectX ?? 1), y: height / 2 - gy * this.camera.zoom * (this.camera.aspectY ?? 1) });
  }

  pan(dx: number, dy: number): void {
    this.userMoved();
    this.setCamera({ ...this.camera, x: this.camera.x - dx * 0.18 * this.size.width, y: this.camera.y - dy * 0.18 * this.size.height });
  }

  fit(): void {
    this.setFocus(null, false);
    this.autoFit = true;
    this.animateTo(this.fittedCamera(), 360);
  }

  focus(id: string | null): void {
    this.setFocus(id, true);
  }

  zoomBy(factor: number): void {
    this.userMoved();
    const target = zoomAbout(this.animation?.to ?? this.camera, this.size.width / 2, this.size.height / 2, factor);
    this.animateTo(target, 200);
  }

  invalidate(): void {
    this.paletteMemo = null;
    this.drawnPositions += 1;
    this.revision += 1;
    this.dirty = true;
    this.schedule();
  }

  setRefreshing(flag: boolean): void {
    this.refreshing = flag;
    this.dirty = true;
    this.schedule();
  }

  currentLayout(): GraphLayout {
    return this.layout;
  }

  dispose(): void {
    if (this.disposed) return;
    this.flushSave();
    this.disposed = true;
    if (this.frameId !== null) this.host.cancelFrame(this.frameId);
    for (const id of this.timers) this.host.clearTimer(id);
    this.timers.clear();
    this.spatialAbort?.abort();
    this.layers?.links.release();
    this.layers?.pixels.release();
    this.layers?.labels.release();
    for (const cleanup of this.cleanups) cleanup();
    this.cleanups = [];
    this.listeners.clear();
  }

  // Registered by the view's DOM wiring, run at disposal.
  onDispose(cleanup: () => void): void {
    this.cleanups.push(cleanup);
  }

  // ---- State read by the view and the test page ----

  get width(): number {
    return this.size.width;
  }

  get height(): number {
    return this.size.height;
  }

  get devicePixelRatio(): number {
    return this.dpr;
  }

  // Whether the camera moves or is about to: a layout not yet shown starts its first fit on the
  // next frame, and a point read before then is not where it will be drawn.
  isAnimating(): boolean {
    return this.animation !== null || (this.firstFitPending && this.layout.nodes.length > 0);
  }

  isLive(): boolean {
    return this.live;
  }

  // Whether the last drawing left work to the frames that follow (a layer or labels in progress).
  drawingPending(): boolean {
    return this.lastResult?.pending === true || this.layerBehind || this.waitedForPainter;
  }

  // ---- Environment changes ----

  // A new view size (from the resize observer, when the host observes it), a new device pixel
  // ratio, or a return to the page.
  resized(observed?: { width: number; height: number }): void {
    const next = observed ?? (this.host.sizeObserved ? this.size : this.host.size());
    const dpr = this.host.dpr();
    if (this.size.width > 0) {
      // The graph stays centred: the camera, and a camera animation's both ends, move by half the
      // change. Without moving the animation, a resize during the first zoom-in (the status bar
      // appearing, a sidebar opening) would end the animation at the old centre, and nothing would
      // draw again to re-fit it.
      const dx = (next.width - this.size.width) / 2;
      const dy = (next.height - this.size.height) / 2;
      const shift = (camera: Camera): Camera => ({ ...camera, x: camera.x + dx, y: camera.y + dy });
      if (!this.autoFit) this.camera = shift(this.camera);
      if (this.animation) this.animation = { ...this.animation, from: shift(this.animation.from), to: shift(this.animation.to) };
    }
    const unsized = this.size.width <= 0;
    this.size = next;
    this.dpr = dpr;
    if (unsized && next.width > 0 && this.autoFit && this.firstFitPending) this.applySavedCamera();
    this.paletteMemo = null;
    this.coarseMemo = null;
    this.dirty = true;
    this.schedule();
  }

  themeChanged(): void {
    this.paletteMemo = null;
    this.invalidate();
  }

  private palette(): Palette {
    this.paletteMemo ??= this.host.palette();
    return this.paletteMemo;
  }

  private coarse(): boolean {
    this.coarseMemo ??= this.host.coarse();
    return this.coarseMemo;
  }

  visibilityChanged(): void {
    if (!this.host.visible()) {
      this.drag = null;
      this.pointers.clear();
      this.pinch = null;
      for (const id of [this.hoverTimer, this.longTouchTimer, this.overlayTimer, this.floatTimer]) if (id !== null) this.clearTimer(id);
      this.hoverTimer = this.longTouchTimer = this.overlayTimer = this.floatTimer = null;
      this.hideCard();
      if (this.frameId !== null) this.host.cancelFrame(this.frameId);
      this.frameId = null;
      return;
    }
    this.lastFrame = null;
    this.resized();
  }

  // ---- Camera ----

  private region() {
    const panel = this.options.panel?.offsetWidth ?? null;
    return fitRegion(this.size.width, this.size.height, panel);
  }

  // Fitting walks every node; a big graph is refitted often while it settles, so the answer is kept
  // for as long as nothing it depends on changed.
  fittedCamera(): Camera {
    const key = `${this.positionsVersion}|${this.size.width}|${this.size.height}|${this.options.panel?.offsetWidth ?? -1}|${this.focused}|${this.options.route?.stops.map((stop) => stop.id).join("\u0000") ?? ""}`;
    if (this.fitMemo?.key === key) return { ...this.fitMemo.camera };
    const camera = this.computeFit();
    this.fitMemo = { key, camera };
    return { ...camera };
  }

  private computeFit(): Camera {
    const route = this.options.route;
    if (route && route.stops.length > 0 && this.focused) {
      const points = route.stops.map((stop) => this.layout.byId.get(stop.id)).filter((node): node is GraphNode => !!node);
      return fitCamera(points, routeRegion(this.size.width, this.size.height), false);
    }
    const { nodes, links, bounds } = this.layout;
    if (bounds && nodes.length >= SPATIAL_MIN_NODES) return fitBounds(bounds, nodes.length, this.region(), links.length <= 1800);
    return fitCamera(nodes, this.region(), links.length <= 1800);
  }

  private canAnimate(): boolean {
    return this.options.animate && this.layout.nodes.length < 4000 && this.host.visible();
  }

  private animateTo(target: Camera, duration: number): void {
    if (!this.canAnimate()) {
      this.animation = null;
      this.setCamera(target);
      return;
    }
    this.animation = { from: { ...this.camera }, to: target, start: this.host.now(), duration };
    this.dirty = true;
    this.schedule();
  }

  private setCamera(camera: Camera): void {
    this.camera = camera;
    this.dirty = true;
    this.queueSave();
    this.schedule();
  }

  private userMoved(): void {
    this.autoFit = false;
    this.animation = null;
  }

  private applyFilterKey(initial: boolean): void {
    this.autoFit = true;
    this.firstFitPending = true;
    if (this.applySavedCamera()) return;
    if (initial) this.camera = this.fittedCamera();
  }

  // Takes the saved camera when it shows at least one node; a view without a size yet takes it at
  // its first size.
  private applySavedCamera(): boolean {
    const saved = this.options.savedCamera;
    if (!saved || this.size.width <= 0) return false;
    const camera = cameraFromSaved(saved, this.size.width, this.size.height);
    const inside = this.layout.nodes.some((node) => {
      const p = toScreen(camera, node.x, node.y);
      return p.x >= 0 && p.y >= 0 && p.x <= this.size.width && p.y <= this.size.height;
    });
    if (!inside) return false;
    this.autoFit = false;
    this.firstFitPending = false;
    this.camera = camera;
    return true;
  }

  // The first display of a filter key zooms in from a little further out.
  private firstFit(): void {
    this.firstFitPending = false;
    const target = this.fittedCamera();
    const n = this.layout.nodes.length;
    if (this.options.animate && n >= 1 && n <= 480 && this.canAnimate()) {
      this.camera = zoomAbout(target, this.size.width / 2, this.size.height / 2, 0.78);
      this.animation = { from: { ...this.camera }, to: target, start: this.host.now(), duration: 720 };
    } else {
      this.animation = null;
      this.camera = target;
    }
  }

  private setFocus(id: string | null, animate: boolean): void {
    if (id === this.focused) return;
    this.focused = id;
    this.hideCard();
    this.options.onFocus?.(id);
    const node = id ? this.layout.byId.get(id) : null;
    if (node && animate) {
      this.autoFit = false;
      const { width, height } = this.size;
      const zoom = Math.min(3, Math.max(this.camera.zoom, Math.min(width, height) / 345, 0.8));
      const target: Camera = { ...this.camera, zoom };
      target.x = width / 2 - node.x * zoom * (this.camera.aspectX ?? 1);
      target.y = height / 2 - node.y * zoom * (this.camera.aspectY ?? 1);
      this.animateTo(target, 480);
    }
    this.dirty = true;
    this.schedule();
  }

  // ---- Saving the camera ----

  private saveAllowed(): boolean {
    return !this.focused && !this.refreshing && !this.options.route && !this.options.picking && !!this.options.onSaveCamera;
  }

  private queueSave(): void {
    if (!this.options.onSaveCamera) return;
    if (this.saveTimer !== null) this.clearTimer(this.saveTimer);
    this.saveTimer = this.timer(() => {
      this.saveTimer = null;
      this.flushSave();
    }, SAVE_DELAY_MS);
  }

  private flushSave(): void {
    if (this.saveTimer !== null) {
      this.clearTimer(this.saveTimer);
      this.saveTimer = null;
    }
    if (this.disposed || !this.saveAllowed() || this.size.width === 0) return;
    this.options.onSaveCamera!(savedFromCamera(this.camera, this.size.width, this.size.height));
  }

  // ---- Timers ----

  private timer(callback: () => void, ms: number): number {
    const id = this.host.setTimer(() => {
      this.timers.delete(id);
      if (!this.disposed) callback();
    }, ms);
    this.timers.add(id);
    return id;
  }

  private clearTimer(id: number): void {
    this.host.clearTimer(id);
    this.timers.delete(id);
  }

  // ---- Hit test ----

  nodeAt(x: number, y: number, slack: number): GraphNode | null {
    const route = this.options.route;
    if (route && route.stops.length > 0 && this.focused) {
      let best: GraphNode | null = null;
      let bestDistance = Infinity;
      route.stops.forEach((stop, k) => {
        const node = this.layout.byId.get(stop.id);
        if (!node) return;
        const p = toScreen(this.camera, node.x, node.y);
        const d = Math.hypot(p.x - x, p.y - y);
        if (d <= 14 + slack && d < bestDistance && d <= stopRadius(stop.number, k === route.current) + 14 + slack) {
          best = node;
          bestDistance = d;
        }
      });
      return best;
    }
    let pool: readonly GraphNode[] = this.layout.nodes;
    if (this.spatial) {
      const box = 36 + slack;
      const a = toGraph(this.camera, x - box, y - box);
      const b = toGraph(this.camera, x + box, y + box);
      const moved = this.spatialSlack();
      pool = this.spatial.query(Math.min(a.x, b.x) - moved, Math.min(a.y, b.y) - moved, Math.max(a.x, b.x) + moved, Math.max(a.y, b.y) + moved) ?? this.layout.nodes;
    }
    let best: GraphNode | null = null;
    let bestDistance = Infinity;
    for (const node of pool) {
      const p = toScreen(this.camera, node.x, node.y);
      const offset = this.floating.get(node.id);
      const d = Math.hypot(p.x + (offset?.dx ?? 0) - x, p.y + (offset?.dy ?? 0) - y);
      const reach = Math.max(7, nodeRadius(node.degree, this.camera.zoom, this.options.look.size)) + slack;
      if (d <= reach && d < bestDistance) {
        best = node;
        bestDistance = d;
      }
    }
    return best;
  }

  // ---- Pointer handling ----

  private liveAllowed(node: GraphNode): boolean {
    const n = this.layout.nodes.length;
    return (
      this.options.animate &&
      !this.refreshing &&
      !this.options.route &&
      n >= 2 &&
      n <= SIMULATION_MAX_NODES &&
      this.layout.links.length <= 4000 &&
      node.id !== this.layout.center &&
      !this.layout.anchors.has(node.id)
    );
  }

  pointerDown(input: PointerInput): void {
    if ((input.button ?? 0) !== 0 || this.pointers.size >= 2) return;
    this.pointers.set(input.id, { id: input.id, x: input.x, y: input.y, touch: !!input.touch });
    this.hideCard();
    if (this.pointers.size === 2) {
      // A second finger turns the drag into a pinch.
      const [a, b] = [...this.pointers.values()];
      this.drag = null;
      this.clearLongTouch();
      this.userMoved();
      this.pinch = { distance: Math.hypot(a.x - b.x, a.y - b.y) || 1, camera: { ...this.camera }, mid: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 } };
      return;
    }
    const node = this.nodeAt(input.x, input.y, input.touch ? 10 : 4);
    const now = this.host.now();
    // Live physics runs whole steps, so a drag that may go live first ends the step in progress.
    // Any other press leaves it to continue once the pointer is up: finishing a step of a big
    // graph at once would freeze the page for as long as the step takes.
    if (node && this.liveAllowed(node)) this.finishPendingStep();
    this.drag = {
      startX: input.x,
      startY: input.y,
      origin: { ...this.camera },
      node,
      moved: false,
      live: false,
      lastX: input.x,
      lastY: input.y,
      lastTime: now,
      vx: 0,
      vy: 0,
      touch: !!input.touch,
      downTime: now,
      shift: !!input.shift,
    };
    if (input.touch && node) {
      this.longTouchTimer = this.timer(() => {
        this.longTouchTimer = null;
        if (this.drag && !this.drag.moved && this.drag.node === node) {
          this.drag = null;
          this.showCard(node, true);
        }
      }, LONG_TOUCH_MS);
    }
  }

  pointerMove(input: PointerInput): void {
    this.lastPointer = { x: input.x, y: input.y };
    const pointer = this.pointers.get(input.id);
    if (!pointer) {
      // A hover: the frame finds the node under the pointer and draws again only when that changes
      // what is drawn.
      this.schedule();
      return;
    }
    pointer.x = input.x;
    pointer.y = input.y;
    if (this.pinch && this.pointers.size === 2) {
      const [a, b] = [...this.pointers.values()];
      const distance = Math.hypot(a.x - b.x, a.y - b.y) || 1;
      const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
      const zoomed = zoomAbout(this.pinch.camera, this.pinch.mid.x, this.pinch.mid.y, distance / this.pinch.distance);
      // The pan follows half the moved pointer's offset, which is the offset of the midpoint.
      this.setCamera({ ...zoomed, x: zoomed.x + (mid.x - this.pinch.mid.x), y: zoomed.y + (mid.y - this.pinch.mid.y) });
      return;
    }
    const drag = this.drag;
    if (!drag) return;
    const dx = input.x - drag.startX;
    const dy = input.y - drag.startY;
    if (!drag.moved && Math.hypot(dx, dy) < (drag.touch ? 7 : 4)) return;
    if (!drag.moved) {
      drag.moved = true;
      this.clearLongTouch();
      if (drag.node && this.liveAllowed(drag.node)) {
        drag.live = true;
        this.live = true;
        this.layout.stepsLeft = Math.max(this.layout.stepsLeft, 52);
      }
    }
    if (drag.node) {
      const g = toGraph(this.camera, input.x, input.y);
      const node = drag.node;
      node.x = g.x;
      node.y = g.y;
      node.vx = 0;
      node.vy = 0;
      if (this.layout.anchors.has(node.id)) this.layout.anchors.set(node.id, { x: g.x, y: g.y });
      if (this.spatial) this.dropSpatial();
      this.layout.bounds = null;
      const now = this.host.now();
      const elapsed = now - drag.lastTime;
      if (drag.live && elapsed >= 16) {
        const prior = toGraph(this.camera, drag.lastX, drag.lastY);
        let vx = ((g.x - prior.x) * 16) / elapsed;
        let vy = ((g.y - prior.y) * 16) / elapsed;
        const speed = Math.hypot(vx, vy);
        if (speed > 5) {
          vx = (vx / speed) * 5;
          vy = (vy / speed) * 5;
        }
        drag.vx = vx;
        drag.vy = vy;
        drag.lastX = input.x;
        drag.lastY = input.y;
        drag.lastTime = now;
      }
      this.revision += 1;
      this.positionsVersion += 1;
      this.drawnPositions += 1;
      this.dirty = true;
      this.schedule();
    } else {
      this.userMoved();
      this.setCamera({ ...drag.origin, x: drag.origin.x + dx, y: drag.origin.y + dy });
    }
  }

  pointerUp(input: PointerInput, inside = true): void {
    if (!this.pointers.has(input.id)) return;
    this.pointers.delete(input.id);
    this.clearLongTouch();
    if (this.pinch) {
      if (this.pointers.size < 2) this.pinch = null;
      this.pointers.clear();
      return;
    }
    const drag = this.drag;
    this.drag = null;
    if (!drag) return;
    if (drag.moved) {
      const node = drag.node;
      if (node && this.layout.anchors.has(node.id)) this.options.onMovePinned?.(node.id, node.x, node.y);
      if (node && drag.live) {
        if (this.host.now() - drag.lastTime <= 90 && (drag.vx !== 0 || drag.vy !== 0)) {
          node.vx = drag.vx;
          node.vy = drag.vy;
          this.layout.stepsLeft = Math.max(this.layout.stepsLeft, 84);
        }
      }
      this.dirty = true;
      this.schedule();
      return;
    }
    if (!inside || this.refreshing) return;
    this.click(drag.node, !!input.shift || drag.shift);
  }

  pointerCancel(input: PointerInput): void {
    this.pointers.delete(input.id);
    this.drag = null;
    this.pinch = null;
    this.clearLongTouch();
  }

  private click(node: GraphNode | null, shift: boolean): void {
    if (this.options.picking) {
      if (node && !node.unresolved && node.id !== this.focused) {
        if (this.focused) this.options.onPick?.(node.id);
        else this.setFocus(node.id, true);
      }
      return;
    }
    if (!node) {
      if (this.focused) this.fit();
      return;
    }
    if (shift) {
      this.setFocus(this.focused === node.id ? null : node.id, true);
      if (this.focused === null) this.fit();
      return;
    }
    if (node.path !== null) this.options.onOpen(node.path);
    else this.options.onCreate(node.title);
  }

  private clearLongTouch(): void {
    if (this.longTouchTimer !== null) this.clearTimer(this.longTouchTimer);
    this.longTouchTimer = null;
  }

  // Right click, the ContextMenu key or Shift+F10: the card of the node under the pointer, else of
  // the focused or hovered node, as a menu.
  contextMenu(at: { x: number; y: number } | null): boolean {
    const under = at ? this.nodeAt(at.x, at.y, 4) : null;
    const node = under ?? (this.focused ? this.layout.byId.get(this.focused) : null) ?? (this.hovered ? this.layout.byId.get(this.hovered) : null) ?? null;
    if (!node) return false;
    this.showCard(node, true, under ? undefined : { x: this.size.width / 2, y: this.size.height / 2 });
    return true;
  }

  wheel(x: number, y: number, delta: number, deltaMode: number): void {
    this.userMoved();
    const factor = wheelFactor(delta, deltaMode, this.size.height);
    const base = this.animation?.to ?? this.camera;
    if (this.layout.nodes.length >= 8000 || this.layout.links.length >= 24000) this.wheelUntil = this.host.now() + 115;
    this.hideCard();
    const target = zoomAbout(base, x, y, factor);
    this.animateTo(target, 155);
    this.dirty = true;
    this.schedule();
  }

  private showCard(node: GraphNode, menu: boolean, at?: { x: number; y: number }): void {
    const point = at ?? toScreen(this.camera, node.x, node.y);
    this.cardShown = true;
    this.options.onInspect?.(node, menu, point);
  }

  private hideCard(): void {
    if (this.hoverTimer !== null) this.clearTimer(this.hoverTimer);
    this.hoverTimer = null;
    if (this.cardShown) {
      this.cardShown = false;
      this.options.onInspect?.(null, false, { x: 0, y: 0 });
    }
  }

  pointerLeave(): void {
    this.lastPointer = null;
    if (this.hovered !== null) {
      this.hovered = null;
      this.hideCard();
      if (this.drawsHover()) {
        this.dirty = true;
        this.schedule();
      }
    }
  }

  // Only the detailed style shows the hovered node (its neighbours lit, the rest dimmed); a big
  // graph's drawing does not depend on it, and drawing it again for every node the pointer crosses
  // would cost a whole frame's copying each time.
  private drawsHover(): boolean {
    return isDetailed(this.layout);
  }

  // ---- Frame loop ----

  private moving(): boolean {
    const dragCamera = this.drag !== null && this.drag.node === null && this.drag.moved;
    return this.host.now() < this.wheelUntil || this.pinch !== null || dragCamera;
  }

  private schedule(): void {
    if (this.disposed || this.frameId !== null) return;
    if (!this.host.visible()) return;
    this.frameId = this.host.requestFrame((time) => {
      this.frameId = null;
      this.frame(time);
    });
  }

  private finishPendingStep(): void {
    if (!this.pendingStep) return;
    for (let step = this.pendingStep.next(); !step.done; step = this.pendingStep.next()) {
      // Runs the rest of the interrupted step, so that a drag starts from a whole step.
    }
    this.pendingStep = null;
  }

  private runWholeStep(dragged: string | null): void {
    const task = simulationStep(this.layout, { repel: this.options.repel, distance: this.options.distance, dragged });
    for (let step = task.next(); !step.done; step = task.next()) {
      // A live step is small (at most 720 nodes) and runs whole.
    }
  }

  frame(time: number): void {
    if (this.disposed) return;
    this.frameDeadline = this.host.now() + FRAME_WORK_MS;
    const size = this.host.sizeObserved ? this.size : this.host.size();
    if (size.width !== this.size.width || size.height !== this.size.height || this.host.dpr() !== this.dpr) this.resized();
    if (this.size.width === 0 || this.size.height === 0) return;
    if (this.options.suspended && !this.dirty) return;
    const elapsed = this.lastFrame === null ? 16 : Math.max(0, time - this.lastFrame);
    this.lastFrame = time;
    const layout = this.layout;
    const pointerDown = this.pointers.size > 0;
    let again = false;

    // Simulation.
    const dragLive = this.drag?.live === true;
    if ((dragLive || (this.live && !pointerDown)) && layout.stepsLeft > 0) {
      this.liveCredit = Math.min(4, this.liveCredit + Math.min(67, elapsed) * LIVE_RATE);
      let steps = Math.floor(this.liveCredit);
      this.liveCredit -= steps;
      steps = Math.min(4, steps);
      for (let i = 0; i < steps && layout.stepsLeft > 0; i += 1) this.runWholeStep(dragLive ? this.drag!.node!.id : null);
      if (steps > 0) {
        this.revision += 1;
        this.positionsVersion += 1;
        this.drawnPositions += 1;
        this.dirty = true;
      }
      again = true;
    } else if (!pointerDown && layout.stepsLeft > 0 && !this.options.route && !this.refreshing) {
      this.live = false;
      if (layout.nodes.length <= 256) {
        this.runWholeStep(null);
        this.revision += 1;
        this.positionsVersion += 1;
        this.drawnPositions += 1;
        this.dirty = true;
      } else {
        this.pendingStep ??= simulationStep(layout, { repel: this.options.repel, distance: this.options.distance });
        const started = this.host.now();
        let done = false;
        while (this.host.now() - started < 5) {
          if (this.pendingStep.next().done) {
            done = true;
            break;
          }
        }
        if (done) {
          this.pendingStep = null;
          this.settleSteps += 1;
          this.revision += 1;
          this.positionsVersion += 1;
          // A settling step moves nodes by a fraction of a pixel at an overview's zoom: the kept
          // layer and labels are drawn again once the moves add up to a pixel, and at the end.
          this.settleDrift += MAX_STEP_MOVE * this.camera.zoom * Math.max(this.camera.aspectX ?? 1, this.camera.aspectY ?? 1);
          if (this.settleDrift >= 1 || layout.stepsLeft === 0) {
            this.settleDrift = 0;
            this.drawnPositions += 1;
          }
          this.dirty = true;
        }
      }
      again = true;
    } else if (layout.stepsLeft === 0) this.live = false;

    // Camera.
    if (!pointerDown) {
      if (this.firstFitPending && layout.nodes.length > 0) this.firstFit();
      if (this.animation) {
        const t = (this.host.now() - this.animation.start) / this.animation.duration;
        if (t >= 1) {
          // While auto-fit is on the animation ends at the fit of the view as it is now.
          this.camera = this.autoFit ? this.fittedCamera() : this.animation.to;
          this.animation = null;
          this.queueSave();
        } else {
          this.camera = blendCamera(this.animation.from, this.animation.to, t);
          again = true;
        }
        this.dirty = true;
      } else if (this.autoFit && this.dirty) {
        const fitted = this.fittedCamera();
        // A big graph's fit follows every settling step; a change that moves nothing on screen by
        // a pixel keeps the camera, and with it the layer and labels already drawn.
        if (isDetailed(layout) || visiblyMoved(this.camera, fitted, this.size.width, this.size.height)) this.camera = fitted;
      }
    }

    // Hover.
    this.updateHover(pointerDown);

    // Floating.
    const floatingNow = this.updateFloating(elapsed);

    // A big graph's index is rebuilt after each of its settling steps too, so that hovering never
    // falls back to testing every node.
    if (this.spatialFor !== this.positionsVersion && layout.nodes.length >= SPATIAL_MIN_NODES && !this.live && !pointerDown) this.buildSpatial();

    const cameraKey = `${this.camera.x},${this.camera.y},${this.camera.zoom},${this.camera.aspectX},${this.camera.aspectY}`;
    if (cameraKey !== this.drawnCameraKey) this.dirty = true;
    // The drawing waits for the painter; the frame's other work (steps, camera, hover) goes on.
    this.waitedForPainter = (this.dirty || this.layerBehind) && this.host.painterBusy?.() === true;
    if (this.waitedForPainter) {
      this.schedule();
      return;
    }
    if (!this.dirty && this.layerBehind) {
      this.layerBehind = false;
      if (this.layers?.links.continueBack(this.frameDeadline)) this.dirty = true;
      else if (this.layers?.links.pending) {
        this.layerBehind = true;
        again = true;
      }
    }
    if (this.dirty) {
      this.dirty = false;
      this.layerBehind = false;
      this.drawnCameraKey = cameraKey;
      this.draw();
      this.report();
      // A layer still being drawn needs the frames that follow; while the finished one stands in
      // for it and every label is in place, those frames only draw the layer.
      if (this.lastResult?.pending) {
        if (this.lastResult.labelsPending || !this.layers) this.dirty = true;
        else this.layerBehind = true;
        again = true;
      }
    }
    this.drawOverlayLayer(pointerDown);
    if (floatingNow && this.floatTimer === null) {
      this.floatTimer = this.timer(() => {
        this.floatTimer = null;
        this.dirty = true;
        this.schedule();
      }, this.host.coarse() ? 76 : 48);
    }
    if (again || this.moving()) this.schedule();
  }

  private updateHover(pointerDown: boolean): void {
    const route = this.options.route;
    const blocked =
      pointerDown ||
      this.refreshing ||
      this.animation !== null ||
      this.host.now() < this.wheelUntil ||
      (this.focused !== null && !this.options.picking && !(route && route.stops.length > 0));
    if (blocked || !this.lastPointer) {
      this.hoverKey = "";
      return;
    }
    const c = this.camera;
    const spatial = this.spatial !== null ? this.spatialSteps : -1;
    const key = `${this.lastPointer.x},${this.lastPointer.y},${c.x},${c.y},${c.zoom},${c.aspectX},${c.aspectY},${this.positionsVersion},${spatial},${this.floating.size}`;
    if (key === this.hoverKey && this.floating.size === 0) return;
    this.hoverKey = key;
    const node = this.nodeAt(this.lastPointer.x, this.lastPointer.y, 4);
    const id = node?.id ?? null;
    if (id === this.hovered) return;
    this.hovered = id;
    this.hideCard();
    if (this.drawsHover()) this.dirty = true;
    if (node && !this.options.picking && !(route && route.stops.length > 0)) {
      this.hoverTimer = this.timer(() => {
        this.hoverTimer = null;
        if (this.hovered === node.id && this.pointers.size === 0 && this.host.visible()) this.showCard(node, false);
      }, HOVER_CARD_MS);
    }
  }

  private updateFloating(elapsed: number): boolean {
    const layout = this.layout;
    const n = layout.nodes.length;
    const allowed =
      this.options.animate &&
      layout.stepsLeft === 0 &&
      !this.options.route &&
      n >= 2 &&
      n <= 80 &&
      this.drag === null &&
      this.animation === null &&
      this.hovered === null &&
      this.focused === null;
    if (!allowed) {
      if (this.floating.size > 0 && (this.drag !== null || !this.options.animate || this.options.route || n < 2 || n > 80)) {
        this.floating = new Map();
        this.dirty = true;
      }
      return false;
    }
    const loose = layout.nodes.filter((node) => node.degree === 0 && node.id !== layout.center && !layout.anchors.has(node.id));
    if (loose.length === 0) return false;
    this.floatClock += Math.min(90, elapsed) * 0.001;
    const m = (3 * this.options.look.motion) / 100;
    const T = this.floatClock;
    const next = new Map<string, { dx: number; dy: number }>();
    loose.forEach((node, k) => next.set(node.id, { dx: m * Math.sin(0.86 * T + 2.4 * k), dy: m * Math.cos(1.1 * T + 3.1 * k) }));
    this.floating = next;
    this.dirty = true;
    return true;
  }

  private buildSpatial(): void {
    const epoch = this.spatialEpoch;
    const steps = this.settleSteps;
    this.spatialAbort?.abort();
    const controller = new AbortController();
    this.spatialAbort = controller;
    this.spatialFor = this.positionsVersion;
    const nodes = this.layout.nodes;
    // The first slice runs in a task of its own: the frame that asks for the index has done its
    // share already.
    this.timer(() => {
      if (controller.signal.aborted) return;
      runSliced(spatialIndexTask(nodes), { signal: controller.signal }).then(
        (index) => {
          if (this.spatialEpoch !== epoch || controller.signal.aborted) return;
          this.spatial = index;
          this.spatialSteps = steps;
        },
        () => undefined,
      );
    }, 0);
  }

  private dropSpatial(): void {
    this.spatial = null;
    this.spatialEpoch += 1;
  }

  // How far (in graph units) a node may have moved since the index was built.
  private spatialSlack(): number {
    return MAX_STEP_MOVE * (this.settleSteps - this.spatialSteps);
  }

  private draw(): void {
    const { width, height } = this.size;
    const dpr = this.dpr;
    const deviceWidth = Math.max(1, Math.round(width * dpr));
    const deviceHeight = Math.max(1, Math.round(height * dpr));
    if (this.canvas.width !== deviceWidth || this.canvas.height !== deviceHeight) {
      if (this.host.sizeApart && this.ctx) {
        // The old drawing stays on show, scaled, until the next frame draws at the new size.
        this.sizeCanvas();
        return;
      }
      if (this.canvas.width !== deviceWidth) this.canvas.width = deviceWidth;
      if (this.canvas.height !== deviceHeight) this.canvas.height = deviceHeight;
    }
    if (!this.ctx) return;
    const palette = this.palette();
    const result = drawScene(this.ctx, {
      layout: this.layout,
      camera: this.camera,
      width,
      height,
      dpr,
      palette,
      look: this.options.look,
      focus: this.focused,
      hovered: this.hovered,
      center: this.options.center,
      active: this.options.active,
      showLabels: this.options.showLabels,
      showArrows: this.options.showArrows,
      colorGroups: this.options.colorGroups,
      tint: this.options.tint,
      floating: this.floating,
      moving: this.moving(),
      route: this.options.route,
      spatial: this.spatial,
      spatialSlack: this.spatialSlack(),
      layers: this.layers,
      revision: this.drawnPositions,
      now: () => this.host.now(),
      deadline: this.frameDeadline,
    });
    this.style = result.style;
    this.lastResult = result;
  }

  private sizeCanvas(): void {
    this.dirty = true;
    if (this.sizing) return;
    this.sizing = true;
    this.timer(() => {
      this.sizing = false;
      const deviceWidth = Math.max(1, Math.round(this.size.width * this.dpr));
      const deviceHeight = Math.max(1, Math.round(this.size.height * this.dpr));
      if (this.canvas.width !== deviceWidth) this.canvas.width = deviceWidth;
      if (this.canvas.height !== deviceHeight) this.canvas.height = deviceHeight;
      // Any drawing allocates the pixels; the frame requested here draws before the next paint.
      this.ctx?.clearRect(0, 0, 1, 1);
      this.dirty = true;
      this.schedule();
    }, 0);
  }

  overlayLive(): boolean {
    const route = this.options.route;
    const routed = !!route && route.stops.length > 0;
    // An empty layout has nothing to fly: a full-size overlay would only be allocated to be
    // dropped again when the first layout arrives.
    return this.options.animate && (routed || (isDetailed(this.layout) && this.layout.nodes.length > 0));
  }

  private drawOverlayLayer(pointerDown: boolean): void {
    const overlay = this.options.overlay;
    if (!overlay) return;
    const live = this.overlayLive();
    const coarse = this.coarse();
    const dpr = coarse ? Math.min(1.5, this.dpr) : this.dpr;
    const w = live ? Math.max(1, Math.round(this.size.width * dpr)) : 1;
    const h = live ? Math.max(1, Math.round(this.size.height * dpr)) : 1;
    if (overlay.width !== w) overlay.width = w;
    if (overlay.height !== h) overlay.height = h;
    const ctx = this.overlayCtx;
    if (!ctx) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, w, h);
    const result = this.lastResult;
    if (!live || !result || (!result.flights.length && !result.beacon)) return;
    const settled = this.layout.stepsLeft === 0 || !!this.options.route;
    if (pointerDown || this.animation || this.refreshing || !settled) return;
    drawOverlay(ctx, this.size.width, this.size.height, dpr, result, this.host.now(), this.options.look.motion / 100, this.palette().sky);
    if (this.overlayTimer === null) {
      this.overlayTimer = this.timer(() => {
        this.overlayTimer = null;
        if (this.pointers.size === 0) this.drawOverlayLayer(false);
      }, coarse ? 43 : 28);
    }
  }

  private report(): void {
    const key = `${this.camera.x}|${this.camera.y}|${this.camera.zoom}|${this.revision}|${this.size.width}|${this.size.height}`;
    if (key === this.lastReported) return;
    this.lastReported = key;
    const report = { camera: this.camera, width: this.size.width, height: this.size.height, revision: this.revision };
    for (const listener of this.listeners) listener(report);
  }
}

// Whether going from camera a to b moves some point of a view of this size by a pixel or more.
function visiblyMoved(a: Camera, b: Camera, width: number, height: number): boolean {
  const reach = Math.max(width, height);
  const scale = (c: Camera) => [c.zoom * (c.aspectX ?? 1), c.zoom * (c.aspectY ?? 1)];
  const [ax, ay] = scale(a);
  const [bx, by] = scale(b);
  return Math.abs(a.x - b.x) >= 1 || Math.abs(a.y - b.y) >= 1 || (Math.abs(bx / ax - 1) + Math.abs(by / ay - 1)) * reach >= 1;
}

// Connects an engine to its canvas's DOM events and to the page's environment: pointers, the wheel,
// the context menu keys, size, device pixel ratio, theme and visibility.
export function attachDom(engine: GraphEngine, canvas: HTMLCanvasElement): void {
  const local = (event: { clientX: number; clientY: number }) => {
    const rect = canvas.getBoundingClientRect();
    return { x: event.clientX - rect.left, y: event.clientY - rect.top };
  };
  const input = (event: PointerEvent) => ({ id: event.pointerId, ...local(event), button: event.button, touch: event.pointerType === "touch", shift: event.shiftKey });
  const down = (event: PointerEvent) => {
    if (event.button !== 0) return;
    canvas.setPointerCapture?.(event.pointerId);
    engine.pointerDown(input(event));
  };
  const move = (event: PointerEvent) => engine.pointerMove(input(event));
  const up = (event: PointerEvent) => {
    const point = local(event);
    const inside = point.x >= 0 && point.y >= 0 && point.x <= canvas.clientWidth && point.y <= canvas.clientHeight;
    engine.pointerUp(input(event), inside);
  };
  const cancel = (event: PointerEvent) => engine.pointerCancel(input(event));
  const leave = () => engine.pointerLeave();
  const wheel = (event: WheelEvent) => {
    event.preventDefault();
    const point = local(event);
    engine.wheel(point.x, point.y, event.deltaY, event.deltaMode);
  };
  const menu = (event: MouseEvent) => {
    event.preventDefault();
    engine.contextMenu(local(event));
  };
  const key = (event: KeyboardEvent) => {
    if (event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey)) {
      if (engine.contextMenu(null)) event.preventDefault();
    }
  };
  canvas.addEventListener("pointerdown", down);
  canvas.addEventListener("pointermove", move);
  canvas.addEventListener("pointerup", up);
  canvas.addEventListener("pointercancel", cancel);
  canvas.addEventListener("pointerleave", leave);
  canvas.addEventListener("wheel", wheel, { passive: false });
  canvas.addEventListener("contextmenu", menu);
  canvas.addEventListener("keydown", key);
  // The first report arrives once the view is laid out, before it is painted.
  const resize =
    typeof ResizeObserver !== "undefined"
      ? new ResizeObserver((entries) => {
          const box = entries[entries.length - 1]?.contentRect;
          if (box) engine.resized({ width: Math.round(box.width), height: Math.round(box.height) });
        })
      : null;
  resize?.observe(canvas);
  const theme = typeof MutationObserver !== "undefined" ? new MutationObserver(() => engine.themeChanged()) : null;
  theme?.observe(document.documentElement, { attributes: true });
  const visibility = () => engine.visibilityChanged();
  document.addEventListener("visibilitychange", visibility);
  // A device-pixel-ratio change shows as a change of the resolution query for the current ratio.
  let ratioQuery: MediaQueryList | null = null;
  const ratioChanged = () => {
    ratioQuery?.removeEventListener("change", ratioChanged);
    engine.resized();
    watchRatio();
  };
  const watchRatio = () => {
    ratioQuery = window.matchMedia?.(`(resolution: ${window.devicePixelRatio}dppx)`) ?? null;
    ratioQuery?.addEventListener("change", ratioChanged);
  };
  watchRatio();
  engine.onDispose(() => {
    canvas.removeEventListener("pointerdown", down);
    canvas.removeEventListener("pointermove", move);
    canvas.removeEventListener("pointerup", up);
    canvas.removeEventListener("pointercancel", cancel);
    canvas.removeEventListener("pointerleave", leave);
    canvas.removeEventListener("wheel", wheel);
    canvas.removeEventListener("contextmenu", menu);
    canvas.removeEventListener("keydown", key);
    resize?.disconnect();
    theme?.disconnect();
    document.removeEventListener("visibilitychange", visibility);
    ratioQuery?.removeEventListener("change", ratioChanged);
  });
}
