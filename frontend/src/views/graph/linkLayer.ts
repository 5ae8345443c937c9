// The links and nodes of a big graph are drawn into a layer of their own, a few thousand per frame,
// and the layer is shown moved and scaled to the current camera. Rasterising tens of thousands of
// long lines and points costs far more than a frame may take on a machine without a graphics
// processor, so the work is spread over frames the way the layout's computations are: every frame
// stays short, a pan moves the finished layer at once, and after a zoom the old layer stands in,
// scaled, until the new one is complete.

import type { Camera } from "./camera";
import type { GraphLink, GraphNode } from "./model";
import type { Paint } from "./draw";
import type { PlacedLabel } from "./labels";

export interface Surface {
  canvas: { width: number; height: number };
  ctx: Paint & {
    drawImage(image: unknown, dx: number, dy: number, dw: number, dh: number): void;
    getImageData(x: number, y: number, w: number, h: number): unknown;
    rect(x: number, y: number, w: number, h: number): void;
  };
  // The element to hand to another context's drawImage.
  source: unknown;
  // False while the surface's pixels are still being allocated in a task of their own; absent or
  // true once it can be drawn on.
  ready?: boolean;
}

export interface SurfaceFactory {
  (width: number, height: number): Surface | null;
  // Takes back a surface its user no longer needs, for the next user of that size.
  recycle?: (surface: Surface) => void;
}

// Surfaces from this many pixels on are allocated in a task of their own and kept for reuse: the
// browser allocates a canvas's pixels at its first drawing, and for a layer of a few million
// pixels that takes several milliseconds (four times as long on a slow processor), too long to add
// to a frame that already draws. Label bitmaps are small and made at once.
const BIG_SURFACE = 256 * 256;
// Surfaces given back stay this long for an engine opened again soon after (the graph tab
// reopened, the view resized back), then their pixels are freed. A hidden page frees them at once:
// four layers of a big graph hold some forty megabytes.
const KEEP_MS = 15000;
const MAX_KEPT = 4;

// Frees a surface's pixels now rather than whenever the collector gets to its canvas.
function discard(surface: Surface): void {
  surface.canvas.width = 0;
  surface.canvas.height = 0;
}

function makeCanvasSurface(width: number, height: number): Surface | null {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  // Read back once per slice to make the browser rasterise what was drawn so far, so that the
  // cost lands in the slice that caused it and the slice can be timed.
  const ctx = canvas.getContext("2d", { willReadFrequently: true }) as unknown as Surface["ctx"] | null;
  return ctx ? { canvas, ctx, source: canvas } : null;
}

// A factory that keeps the big surfaces given back for the next user of their size. With
// `allocateApart`, a new big surface's pixels are allocated in a task of their own (a surface drawn
// elsewhere, by a worker, costs this thread nothing to allocate).
export function keptSurfaces(make: (width: number, height: number) => Surface | null, allocateApart: boolean): SurfaceFactory {
  const kept: Array<{ surface: Surface; timer: ReturnType<typeof setTimeout> }> = [];
  let watchingVisibility = false;
  const dropKept = () => {
    for (const entry of kept.splice(0)) {
      clearTimeout(entry.timer);
      discard(entry.surface);
    }
  };
  const watchVisibility = () => {
    if (watchingVisibility || typeof document === "undefined") return;
    watchingVisibility = true;
    document.addEventListener("visibilitychange", () => {
      if (document.visibilityState === "hidden") dropKept();
    });
  };
  const factory: SurfaceFactory = (width, height) => {
    if (typeof document === "undefined") return null;
    if (width * height < BIG_SURFACE) return make(width, height);
    const at = kept.findIndex((entry) => entry.surface.canvas.width === width && entry.surface.canvas.height === height);
    if (at >= 0) {
      const [entry] = kept.splice(at, 1);
      clearTimeout(entry.timer);
      return entry.surface;
    }
    const surface = make(width, height);
    if (!surface || !allocateApart) return surface;
    surface.ready = false;
    setTimeout(() => {
      // Any drawing allocates the pixels; reading them back does not.
      surface.ctx.clearRect(0, 0, 1, 1);
      surface.ready = true;
    }, 0);
    return surface;
  };
  factory.recycle = (surface) => {
    if (surface.canvas.width * surface.canvas.height < BIG_SURFACE || kept.some((entry) => entry.surface === surface)) return;
    // A surface still being allocated is not worth keeping.
    if (surface.ready === false) return;
    const { ctx, canvas } = surface;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const entry = {
      surface,
      timer: setTimeout(() => {
        const index = kept.indexOf(entry);
        if (index >= 0) discard(kept.splice(index, 1)[0].surface);
      }, KEEP_MS),
    };
    kept.push(entry);
    watchVisibility();
    while (kept.length > MAX_KEPT) {
      const oldest = kept.shift()!;
      clearTimeout(oldest.timer);
      discard(oldest.surface);
    }
  };
  return factory;
}

export const browserSurface: SurfaceFactory = keptSurfaces(makeCanvasSurface, true);

// What decides whether a link is drawn on the layer, evaluated with the layer's own camera.
export interface LinkPass {
  key: string;
  // The key apart from the node positions and the zoom: a layer being drawn for the same base is
  // finished rather than begun again when only the positions moved or the zoom changed by less
  // than CARRY_ZOOM (a big graph's settling steps and the fit that follows them), so that
  // settling shows whole layers, each a step behind and shown scaled, instead of never finishing one.
  base?: string;
  links: readonly GraphLink[];
  alpha: number;
  width: number;
  colour: string;
  // Whether link i, its ends at these layer coordinates, is drawn.
  accept(i: number, link: GraphLink, x0: number, y0: number, x1: number, y1: number, extent: { width: number; height: number; margin: number }): boolean;
  skip(link: GraphLink): boolean;
  // What is drawn on the layer after the links (arrows, the focus's links, the nodes), in order.
  phases?: readonly LayerPhase[];
}

// Where graph units land on a layer: layer x = ox + graph x × ax, and the layer's extent.
export interface LayerView {
  ox: number;
  oy: number;
  ax: number;
  ay: number;
  width: number;
  height: number;
  margin: number;
}

// A part of the layer's drawing done in chunks: items [from, to) are drawn per call.
export interface LayerPhase {
  count: number;
  chunk: number;
  draw(ctx: Surface["ctx"], from: number, to: number, view: LayerView): void;
}

interface LayerState {
  surface: Surface;
  camera: Camera;
  key: string;
  base: string | undefined;
  cursor: number;
  // The phase after the links being drawn (0 for the first), and the next item in it.
  phase: number;
  phaseCursor: number;
  // The rows cleared so far: clearing a reused surface of millions of pixels is itself work for
  // several slices.
  clearedRows: number;
  margin: number;
  width: number;
  height: number;
}

const SLICE_MS = 6;
// Links stroked between two looks at the clock: a stroke of many long anti-aliased lines is
// rasterised at once, and a slice can only end between strokes.
const CHUNK = 32;
const CLEAR_ROWS = 256;
const CARRY_ZOOM = 0.02;

export class LinkLayers {
  private front: LayerState | null = null;
  private back: LayerState | null = null;
  private spare: Surface | null = null;
  private lastPass: LinkPass | null = null;
  // A layer is to begin on the spare surface once its pixels are allocated.
  private waiting = false;

  constructor(
    private readonly make: SurfaceFactory,
    private readonly now: () => number,
    // A slice's length. Drawn by a worker, a slice only records its calls, which takes a fraction
    // of the time they take the worker to draw: a shorter slice keeps the worker's share short too.
    private readonly sliceMs = SLICE_MS,
  ) {}

  // Whether a layer is still being drawn, or waits for its surface, so the caller keeps asking for
  // frames.
  get pending(): boolean {
    return this.back !== null || this.waiting;
  }

  reset(): void {
    this.front = null;
    this.back = null;
    this.lastPass = null;
    this.waiting = false;
  }

  // Hands every surface back to the factory, for the next engine.
  release(): void {
    for (const state of [this.front, this.back]) if (state) this.make.recycle?.(state.surface);
    if (this.spare) this.make.recycle?.(this.spare);
    this.front = this.back = this.spare = null;
    this.lastPass = null;
    this.waiting = false;
  }

  // Advances the layer being drawn without showing anything, for frames in which the layer on show
  // stands in unchanged: the main canvas then needs no drawing at all. True when the shown layer
  // would change (the new one is done, or nothing stands in for it, or the surface a new layer
  // waited for is ready to begin it), so the frame must draw.
  continueBack(deadline = Infinity): boolean {
    if (this.waiting) return this.spare?.ready !== false;
    if (!this.back || !this.lastPass) return false;
    if (!this.front) return true;
    this.advance(this.back, this.lastPass, deadline);
    return this.back === null;
  }

  // Advances the layer for the current camera and shows the best finished one on `ctx`. The slice
  // ends after SLICE_MS or at `deadline` (a time of the clock), whichever comes first, but always
  // draws one chunk, so that a layer is finished on any machine.
  render(ctx: Paint & { drawImage?: BlitTarget["drawImage"] }, camera: Camera, width: number, height: number, pass: LinkPass, deadline = Infinity): boolean {
    const margin = Math.round(0.2 * Math.max(width, height));
    const sameSize = (state: LayerState | null) => state !== null && state.width === width && state.height === height;
    if (this.front && !sameSize(this.front)) this.front = null;
    const carriesOn = (state: LayerState) =>
      state.key === pass.key || (pass.base !== undefined && state.base === pass.base && Math.abs(state.camera.zoom / camera.zoom - 1) < CARRY_ZOOM);
    if (this.back && (!carriesOn(this.back) || !sameSize(this.back))) {
      // The abandoned layer's surface serves the next one: a new surface of this size for every
      // wheel step would leave the collector megabytes of canvases to reclaim.
      this.spare ??= this.back.surface;
      this.back = null;
    }
    const front = this.front;
    const drifted =
      front !== null &&
      front.key === pass.key &&
      (Math.abs(camera.x - front.camera.x) > margin / 2 || Math.abs(camera.y - front.camera.y) > margin / 2);
    if (this.back === null && (front === null || front.key !== pass.key || drifted)) {
      const surface = this.takeSurface(width + 2 * margin, height + 2 * margin);
      if (!surface) return false;
      if (surface.ready === false) {
        // Its pixels are being allocated in a task of their own: the layer begins in a later
        // frame, and the one on show (if any) stands in meanwhile.
        this.spare = surface;
        this.waiting = true;
        this.lastPass = pass;
        if (front && ctx.drawImage) blit(ctx as BlitTarget, front.surface, front.camera, front.margin, camera, width, height);
        return true;
      }
      this.waiting = false;
      surface.ctx.setTransform(1, 0, 0, 1, 0, 0);
      this.back = { surface, camera: { ...camera }, key: pass.key, base: pass.base, cursor: 0, phase: 0, phaseCursor: 0, clearedRows: 0, margin, width, height };
    }
    this.lastPass = pass;
    if (this.back) this.advance(this.back, pass, deadline);
    const shown = this.front ?? this.back;
    if (shown && ctx.drawImage) blit(ctx as BlitTarget, shown.surface, shown.camera, shown.margin, camera, width, height);
    return true;
  }

  private takeSurface(width: number, height: number): Surface | null {
    const spare = this.spare;
    this.spare = null;
    if (spare && spare.canvas.width === width && spare.canvas.height === height) return spare;
    if (spare) this.make.recycle?.(spare);
    return this.make(width, height);
  }

  private advance(state: LayerState, pass: LinkPass, deadline: number): void {
    const { ctx } = state.surface;
    const started = this.now();
    const stop = Math.min(started + this.sliceMs, deadline);
    const { camera, margin } = state;
    const ax = camera.zoom * (camera.aspectX ?? 1);
    const ay = camera.zoom * (camera.aspectY ?? 1);
    const ox = camera.x + margin;
    const oy = camera.y + margin;
    const extent = { width: state.width, height: state.height, margin };
    const links = pass.links;
    let worked = false;
    const { width: surfaceWidth, height: surfaceHeight } = state.surface.canvas;
    while (state.clearedRows < surfaceHeight) {
      if (worked && this.now() >= stop) return;
      const rows = Math.min(CLEAR_ROWS, surfaceHeight - state.clearedRows);
      ctx.clearRect(0, state.clearedRows, surfaceWidth, rows);
      ctx.getImageData(0, state.clearedRows, 1, 1);
      state.clearedRows += rows;
      worked = true;
    }
    if (worked && this.now() >= stop) return;
    if (state.cursor < links.length) {
      worked = true;
      ctx.strokeStyle = pass.colour;
      ctx.globalAlpha = pass.alpha;
      ctx.lineWidth = pass.width;
      let inChunk = 0;
      let outOfTime = false;
      ctx.beginPath();
      while (state.cursor < links.length) {
        const i = state.cursor;
        state.cursor += 1;
        const link = links[i];
        if (pass.skip(link)) continue;
        const x0 = ox + link.source.x * ax;
        const y0 = oy + link.source.y * ay;
        const x1 = ox + link.target.x * ax;
        const y1 = oy + link.target.y * ay;
        if (!pass.accept(i, link, x0, y0, x1, y1, extent)) continue;
        ctx.moveTo(x0, y0);
        ctx.lineTo(x1, y1);
        inChunk += 1;
        if (inChunk === CHUNK) {
          ctx.stroke();
          ctx.getImageData(0, 0, 1, 1);
          inChunk = 0;
          if (this.now() >= stop) {
            outOfTime = true;
            break;
          }
          ctx.beginPath();
        }
      }
      if (inChunk > 0) {
        ctx.stroke();
        ctx.getImageData(0, 0, 1, 1);
      }
      if (outOfTime) return;
    }
    const phases = pass.phases ?? [];
    const view: LayerView = { ox, oy, ax, ay, width: state.width, height: state.height, margin };
    while (state.phase < phases.length) {
      const phase = phases[state.phase];
      if (state.phaseCursor >= phase.count) {
        state.phase += 1;
        state.phaseCursor = 0;
        continue;
      }
      if (worked && this.now() >= stop) break;
      const to = Math.min(phase.count, state.phaseCursor + Math.max(1, phase.chunk));
      phase.draw(ctx, state.phaseCursor, to, view);
      ctx.getImageData(0, 0, 1, 1);
      state.phaseCursor = to;
      worked = true;
    }
    if (state.phase >= phases.length) {
      if (this.front) this.spare = this.front.surface;
      this.front = state;
      this.back = null;
    }
  }
}

// The main canvas's drawImage with a source rectangle.
export interface BlitTarget {
  globalAlpha: number;
  imageSmoothingEnabled?: boolean;
  drawImage(image: unknown, sx: number, sy: number, sw: number, sh: number, dx: number, dy: number, dw: number, dh: number): void;
}

// Shows the part of a layer drawn for `drawn` (with `margin` around the view) that the view at
// `camera` sees. Only the visible part is copied: the layer is larger than the view by its margins,
// and a scaled copy of all of it would cost twice as much in every frame.
export function blit(ctx: BlitTarget, surface: Surface, drawn: Camera, margin: number, camera: Camera, width: number, height: number): void {
  const sx = (camera.zoom * (camera.aspectX ?? 1)) / (drawn.zoom * (drawn.aspectX ?? 1));
  const sy = (camera.zoom * (camera.aspectY ?? 1)) / (drawn.zoom * (drawn.aspectY ?? 1));
  let dx = camera.x - (margin + drawn.x) * sx;
  let dy = camera.y - (margin + drawn.y) * sy;
  // Unscaled, the layer is copied on whole pixels, which spares the browser a filtered draw.
  if (sx === 1 && sy === 1) {
    dx = Math.round(dx);
    dy = Math.round(dy);
  }
  const { width: lw, height: lh } = surface.canvas;
  // The view's corners in layer pixels, cut to the layer.
  const u0 = Math.max(0, Math.floor(-dx / sx));
  const v0 = Math.max(0, Math.floor(-dy / sy));
  const u1 = Math.min(lw, Math.ceil((width - dx) / sx));
  const v1 = Math.min(lh, Math.ceil((height - dy) / sy));
  if (u1 <= u0 || v1 <= v0) return;
  ctx.globalAlpha = 1;
  // A scaled layer stands in for a few frames only, until the layer for the new zoom is done;
  // copying it without filtering costs a fraction of a filtered copy.
  const scaled = sx !== 1 || sy !== 1;
  const smoothing = ctx.imageSmoothingEnabled;
  if (scaled && smoothing !== undefined) ctx.imageSmoothingEnabled = false;
  ctx.drawImage(surface.source, u0, v0, u1 - u0, v1 - v0, dx + u0 * sx, dy + v0 * sy, (u1 - u0) * sx, (v1 - v0) * sy);
  if (scaled && smoothing !== undefined) ctx.imageSmoothingEnabled = smoothing;
}

// Nodes written straight into pixels go through a surface of their own: putting pixels replaces
// what is beneath them, and the links must stay visible under the nodes.
export class PixelSurface {
  private surface: Surface | null = null;

  constructor(private readonly make: SurfaceFactory) {}

  get(width: number, height: number): Surface | null {
    if (!this.surface || this.surface.canvas.width !== width || this.surface.canvas.height !== height) {
      if (this.surface) this.make.recycle?.(this.surface);
      this.surface = this.make(width, height);
    }
    return this.surface;
  }

  release(): void {
    if (this.surface) this.make.recycle?.(this.surface);
    this.surface = null;
  }
}

// The last labels of a big graph, kept as pixels together with what they were drawn for.
export class LabelCache {
  private surface: Surface | null = null;
  private key = "";
  // What the labels were drawn for apart from the camera's offset, and that offset.
  private base = "";
  private at = { x: 0, y: 0 };
  private dpr = 1;
  // The box (CSS pixels) the labels cover: only that part of the surface is copied to the view
  // and cleared for the next labels.
  private box = { left: 0, top: 0, right: 0, bottom: 0 };
  placed: PlacedLabel[] = [];
  // The last drawing had no time left for labels: the next one gives them the frame first.
  starved = false;

  constructor(private readonly make: SurfaceFactory) {}

  // Whether a surface for labels of this size can be drawn on now; asking makes one, and while
  // its pixels are allocated the labels wait for a later frame.
  ready(width: number, height: number, dpr: number): boolean {
    this.ensure(Math.max(1, Math.round(width * dpr)), Math.max(1, Math.round(height * dpr)));
    return this.surface?.ready !== false;
  }

  release(): void {
    if (this.surface) this.make.recycle?.(this.surface);
    this.surface = null;
    this.key = this.base = "";
  }

  private ensure(w: number, h: number): void {
    if (this.surface && this.surface.canvas.width === w && this.surface.canvas.height === h) return;
    if (this.surface) this.make.recycle?.(this.surface);
    this.surface = this.make(w, h);
    this.key = this.base = "";
    this.box = { left: 0, top: 0, right: 0, bottom: 0 };
  }

  // A cleared surface to draw the labels for `key` on, in CSS pixels. `base` is the key without
  // the camera's offset `at`, for showing the labels moved while the view is panned.
  begin(key: string, width: number, height: number, dpr: number, base = "", at = { x: 0, y: 0 }): Paint | null {
    const w = Math.max(1, Math.round(width * dpr));
    const h = Math.max(1, Math.round(height * dpr));
    this.ensure(w, h);
    if (!this.surface) return null;
    this.key = key;
    this.base = base;
    this.at = { x: at.x, y: at.y };
    const { ctx } = this.surface;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    // Only the box of the labels drawn before holds anything to clear.
    const old = this.box;
    const d = this.dpr;
    const left = Math.max(0, Math.floor(old.left * d));
    const top = Math.max(0, Math.floor(old.top * d));
    const right = Math.min(w, Math.ceil(old.right * d));
    const bottom = Math.min(h, Math.ceil(old.bottom * d));
    if (right > left && bottom > top) ctx.clearRect(left, top, right - left, bottom - top);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    this.dpr = dpr;
    this.box = { left: 0, top: 0, right: width, bottom: height };
    return ctx;
  }

  // The labels drawn on the surface since `begin`.
  setPlaced(placed: PlacedLabel[]): void {
    this.placed = placed;
    this.starved = false;
    const box = { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity };
    // Bitmaps are 8 px wider than the text and the halo reaches beyond it.
    for (const label of placed) {
      box.left = Math.min(box.left, label.cx - label.w / 2 - 6);
      box.right = Math.max(box.right, label.cx + label.w / 2 + 6);
      box.top = Math.min(box.top, label.cy - label.h / 2 - 4);
      box.bottom = Math.max(box.bottom, label.cy + label.h / 2 + 4);
    }
    this.box = box;
  }

  // Draws the kept labels when they were drawn for `key`.
  show(ctx: BlitTarget, key: string, width: number, height: number): boolean {
    if (!this.surface || key !== this.key) return false;
    this.copy(ctx, 0, 0, width, height);
    return true;
  }

  // Draws the kept labels moved by the camera's offset since they were drawn, when they were
  // drawn for `base`: a pan moves every label with its node, so they need no new placement until
  // the view rests. Labels that a pan brings in from beyond the edge appear once it rests.
  showMoved(ctx: BlitTarget, base: string, at: { x: number; y: number }, width: number, height: number): boolean {
    if (!this.surface || base === "" || base !== this.base) return false;
    this.copy(ctx, Math.round(at.x - this.at.x), Math.round(at.y - this.at.y), width, height);
    return true;
  }

  private copy(ctx: BlitTarget, dx: number, dy: number, width: number, height: number): void {
    const surface = this.surface!;
    const left = Math.max(0, Math.floor(this.box.left), -dx);
    const top = Math.max(0, Math.floor(this.box.top), -dy);
    const right = Math.min(width, Math.ceil(this.box.right), width - dx);
    const bottom = Math.min(height, Math.ceil(this.box.bottom), height - dy);
    if (right <= left || bottom <= top) return;
    const d = this.dpr;
    ctx.globalAlpha = 1;
    ctx.drawImage(surface.source, left * d, top * d, (right - left) * d, (bottom - top) * d, left + dx, top + dy, right - left, bottom - top);
  }

  // The labels on the surface are not all drawn yet: the next drawing places them again.
  unfinished(): void {
    this.key = "";
  }
}

export type { GraphNode };
