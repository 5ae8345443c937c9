// The links of a big graph are drawn into a layer of their own, a few thousand per frame, and the
// layer is shown moved and scaled to the current camera. Rasterising tens of thousands of long
// lines costs far more than a frame may take on a machine without a graphics processor, so the
// work is spread over frames the way the layout's computations are: every frame stays short, a
// pan moves the finished layer at once, and after a zoom the old layer stands in, scaled, until the
// new one is complete.

import type { Camera } from "./camera";
import type { GraphLink, GraphNode } from "./model";
import type { Paint } from "./draw";
import type { PlacedLabel } from "./labels";

export interface Surface {
  canvas: { width: number; height: number };
  ctx: Paint & {
    drawImage(image: unknown, dx: number, dy: number, dw: number, dh: number): void;
    getImageData(x: number, y: number, w: number, h: number): unknown;
  };
  // The element to hand to another context's drawImage.
  source: unknown;
}

export type SurfaceFactory = (width: number, height: number) => Surface | null;

export function browserSurface(width: number, height: number): Surface | null {
  if (typeof document === "undefined") return null;
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  // Read back once per slice to make the browser rasterise what was drawn so far, so that the
  // cost lands in the slice that caused it and the slice can be timed.
  const ctx = canvas.getContext("2d", { willReadFrequently: true }) as unknown as Surface["ctx"] | null;
  return ctx ? { canvas, ctx, source: canvas } : null;
}

// What decides whether a link is drawn on the layer, evaluated with the layer's own camera.
export interface LinkPass {
  key: string;
  links: readonly GraphLink[];
  alpha: number;
  width: number;
  colour: string;
  // Whether link i, its ends at these layer coordinates, is drawn.
  accept(i: number, link: GraphLink, x0: number, y0: number, x1: number, y1: number, extent: { width: number; height: number; margin: number }): boolean;
  skip(link: GraphLink): boolean;
}

interface LayerState {
  surface: Surface;
  camera: Camera;
  key: string;
  cursor: number;
  margin: number;
  width: number;
  height: number;
}

const SLICE_MS = 6;
const CHUNK = 256;

export class LinkLayers {
  private front: LayerState | null = null;
  private back: LayerState | null = null;
  private spare: Surface | null = null;

  constructor(
    private readonly make: SurfaceFactory,
    private readonly now: () => number,
  ) {}

  // Whether a layer is still being drawn, so the caller keeps asking for frames.
  get pending(): boolean {
    return this.back !== null;
  }

  reset(): void {
    this.front = null;
    this.back = null;
  }

  // Advances the layer for the current camera and shows the best finished one on `ctx`.
  render(ctx: Paint & { drawImage?: Surface["ctx"]["drawImage"] }, camera: Camera, width: number, height: number, pass: LinkPass): boolean {
    const margin = Math.round(0.2 * Math.max(width, height));
    const sameSize = (state: LayerState | null) => state !== null && state.width === width && state.height === height;
    if (this.front && !sameSize(this.front)) this.front = null;
    if (this.back && (this.back.key !== pass.key || !sameSize(this.back))) this.back = null;
    const front = this.front;
    const drifted =
      front !== null &&
      front.key === pass.key &&
      (Math.abs(camera.x - front.camera.x) > margin / 2 || Math.abs(camera.y - front.camera.y) > margin / 2);
    if (this.back === null && (front === null || front.key !== pass.key || drifted)) {
      const surface = this.takeSurface(width + 2 * margin, height + 2 * margin);
      if (!surface) return false;
      surface.ctx.setTransform(1, 0, 0, 1, 0, 0);
      surface.ctx.clearRect(0, 0, surface.canvas.width, surface.canvas.height);
      this.back = { surface, camera: { ...camera }, key: pass.key, cursor: 0, margin, width, height };
    }
    if (this.back) this.advance(this.back, pass);
    const shown = this.front ?? this.back;
    if (shown && ctx.drawImage) {
      const sx = (camera.zoom * (camera.aspectX ?? 1)) / (shown.camera.zoom * (shown.camera.aspectX ?? 1));
      const sy = (camera.zoom * (camera.aspectY ?? 1)) / (shown.camera.zoom * (shown.camera.aspectY ?? 1));
      let dx = camera.x - (shown.margin + shown.camera.x) * sx;
      let dy = camera.y - (shown.margin + shown.camera.y) * sy;
      // Unscaled, the layer is copied on whole pixels, which spares the browser a filtered draw.
      if (sx === 1 && sy === 1) {
        dx = Math.round(dx);
        dy = Math.round(dy);
      }
      ctx.globalAlpha = 1;
      ctx.drawImage(shown.surface.source, dx, dy, shown.surface.canvas.width * sx, shown.surface.canvas.height * sy);
    }
    return true;
  }

  private takeSurface(width: number, height: number): Surface | null {
    const spare = this.spare;
    this.spare = null;
    if (spare && spare.canvas.width === width && spare.canvas.height === height) return spare;
    return this.make(width, height);
  }

  private advance(state: LayerState, pass: LinkPass): void {
    const { ctx } = state.surface;
    const started = this.now();
    const { camera, margin } = state;
    const ax = camera.zoom * (camera.aspectX ?? 1);
    const ay = camera.zoom * (camera.aspectY ?? 1);
    const ox = camera.x + margin;
    const oy = camera.y + margin;
    const extent = { width: state.width, height: state.height, margin };
    ctx.strokeStyle = pass.colour;
    ctx.globalAlpha = pass.alpha;
    ctx.lineWidth = pass.width;
    const links = pass.links;
    let inChunk = 0;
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
        if (this.now() - started >= SLICE_MS) break;
        ctx.beginPath();
      }
    }
    if (inChunk > 0) {
      ctx.stroke();
      ctx.getImageData(0, 0, 1, 1);
    }
    if (state.cursor >= links.length) {
      if (this.front) this.spare = this.front.surface;
      this.front = state;
      this.back = null;
    }
  }
}

// Nodes written straight into pixels go through a surface of their own: putting pixels replaces
// what is beneath them, and the links must stay visible under the nodes.
export class PixelSurface {
  private surface: Surface | null = null;

  constructor(private readonly make: SurfaceFactory) {}

  get(width: number, height: number): Surface | null {
    if (!this.surface || this.surface.canvas.width !== width || this.surface.canvas.height !== height) this.surface = this.make(width, height);
    return this.surface;
  }
}

// The last labels of a big graph, kept as pixels together with what they were drawn for.
export class LabelCache {
  private surface: Surface | null = null;
  private key = "";
  placed: PlacedLabel[] = [];

  constructor(private readonly make: SurfaceFactory) {}

  // A cleared surface to draw the labels for `key` on, in CSS pixels.
  begin(key: string, width: number, height: number, dpr: number): Paint | null {
    const w = Math.max(1, Math.round(width * dpr));
    const h = Math.max(1, Math.round(height * dpr));
    if (!this.surface || this.surface.canvas.width !== w || this.surface.canvas.height !== h) this.surface = this.make(w, h);
    if (!this.surface) return null;
    this.key = key;
    const { ctx } = this.surface;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    return ctx;
  }

  // Draws the kept labels when they were drawn for `key`.
  show(ctx: Paint & { drawImage(image: unknown, x: number, y: number, w: number, h: number): void }, key: string, width: number, height: number): boolean {
    if (!this.surface || key !== this.key) return false;
    ctx.globalAlpha = 1;
    ctx.drawImage(this.surface.source, 0, 0, width, height);
    return true;
  }
}

export type { GraphNode };
