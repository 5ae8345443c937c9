// The graph's canvases drawn by a worker. The engine and the drawing code run on the main thread
// as before, against contexts that record their calls (paintOps.ts); at the end of each task the
// recorded calls go to the worker, which owns the page's canvas (handed over with
// transferControlToOffscreen) and every offscreen layer, and draws them there. A big graph's
// layers, labels and their copies onto the view are rasterised off the main thread, and so is the
// hand-over of the view's pixels to the compositor, which on a machine without a graphics
// processor costs in proportion to the pixels drawn. Hit testing, the pointer and the camera stay
// on the main thread. Where workers or offscreen canvases are missing the engine draws itself.

import type { GradientLike, ImageDataLike, Paint } from "./draw";
import { browserHost, type EngineHost } from "./engine";
import { Op, PaintRecorder, type PixelsLike } from "./paintOps";
import { keptSurfaces, type Surface, type SurfaceFactory } from "./linkLayer";

// The handle a remote canvas gives to another context's drawImage.
class RemoteSource {
  constructor(readonly id: number) {}
}

class RemoteGradient implements GradientLike {
  constructor(
    private readonly channel: PaintChannel,
    readonly id: number,
  ) {}

  addColorStop(offset: number, color: string): void {
    const r = this.channel.recorder();
    r.op3(Op.ColorStop, 0, this.id, offset, r.string(color));
  }
}

// Text is measured on the main thread, where label placement needs the widths at once: measuring
// needs a font, not the pixels.
let measurer: { font: string; measureText(text: string): { width: number } } | null = null;
function measuring(): { font: string; measureText(text: string): { width: number } } {
  if (!measurer) {
    const ctx = new OffscreenCanvas(1, 1).getContext("2d");
    measurer = (ctx as unknown as typeof measurer) ?? { font: "", measureText: () => ({ width: 0 }) };
  }
  return measurer!;
}

// A context whose calls are recorded for the worker. It keeps the state it was given, so that what
// the drawing code reads back (the smoothing flag, the font for measuring) is what it set.
export class RemoteContext implements Paint {
  private fill_: unknown = "#000000";
  private stroke_: unknown = "#000000";
  private lineWidth_ = 1;
  private alpha_ = 1;
  private font_ = "10px sans-serif";
  private align_ = "start";
  private baseline_ = "alphabetic";
  private join_ = "miter";
  private smoothing_ = true;

  constructor(
    private readonly channel: PaintChannel,
    readonly id: number,
  ) {}

  // Resizing a canvas resets its context, here as in the browser.
  reset(): void {
    this.fill_ = this.stroke_ = "#000000";
    this.lineWidth_ = 1;
    this.alpha_ = 1;
    this.font_ = "10px sans-serif";
    this.align_ = "start";
    this.baseline_ = "alphabetic";
    this.join_ = "miter";
    this.smoothing_ = true;
  }

  private get r(): PaintRecorder {
    return this.channel.recorder();
  }

  get fillStyle(): unknown {
    return this.fill_;
  }
  set fillStyle(value: unknown) {
    if (value === this.fill_) return;
    if (value instanceof RemoteGradient) this.r.op1(Op.FillGradient, this.id, value.id);
    else if (typeof value === "string") this.r.op1(Op.FillStyle, this.id, this.r.string(value));
    else return;
    this.fill_ = value;
  }

  get strokeStyle(): unknown {
    return this.stroke_;
  }
  set strokeStyle(value: unknown) {
    if (value === this.stroke_) return;
    if (value instanceof RemoteGradient) this.r.op1(Op.StrokeGradient, this.id, value.id);
    else if (typeof value === "string") this.r.op1(Op.StrokeStyle, this.id, this.r.string(value));
    else return;
    this.stroke_ = value;
  }

  get lineWidth(): number {
    return this.lineWidth_;
  }
  set lineWidth(value: number) {
    // A canvas ignores a width that is not a positive number.
    if (value === this.lineWidth_ || !(value > 0) || !Number.isFinite(value)) return;
    this.lineWidth_ = value;
    this.r.op1(Op.LineWidth, this.id, value);
  }

  get globalAlpha(): number {
    return this.alpha_;
  }
  set globalAlpha(value: number) {
    if (value === this.alpha_ || !(value >= 0 && value <= 1)) return;
    this.alpha_ = value;
    this.r.op1(Op.GlobalAlpha, this.id, value);
  }

  get font(): string {
    return this.font_;
  }
  set font(value: string) {
    if (value === this.font_) return;
    this.font_ = value;
    this.r.op1(Op.Font, this.id, this.r.string(value));
  }

  get textAlign(): string {
    return this.align_;
  }
  set textAlign(value: string) {
    if (value === this.align_) return;
    this.align_ = value;
    this.r.op1(Op.TextAlign, this.id, this.r.string(value));
  }

  get textBaseline(): string {
    return this.baseline_;
  }
  set textBaseline(value: string) {
    if (value === this.baseline_) return;
    this.baseline_ = value;
    this.r.op1(Op.TextBaseline, this.id, this.r.string(value));
  }

  get lineJoin(): string {
    return this.join_;
  }
  set lineJoin(value: string) {
    if (value === this.join_) return;
    this.join_ = value;
    this.r.op1(Op.LineJoin, this.id, this.r.string(value));
  }

  get imageSmoothingEnabled(): boolean {
    return this.smoothing_;
  }
  set imageSmoothingEnabled(value: boolean) {
    if (value === this.smoothing_) return;
    this.smoothing_ = value;
    this.r.op1(Op.Smoothing, this.id, value ? 1 : 0);
  }

  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void {
    this.r.opN(Op.SetTransform, this.id, [a, b, c, d, e, f]);
  }
  clearRect(x: number, y: number, w: number, h: number): void {
    this.r.op4(Op.ClearRect, this.id, x, y, w, h);
  }
  fillRect(x: number, y: number, w: number, h: number): void {
    this.r.op4(Op.FillRect, this.id, x, y, w, h);
  }
  rect(x: number, y: number, w: number, h: number): void {
    this.r.op4(Op.Rect, this.id, x, y, w, h);
  }
  beginPath(): void {
    this.r.op0(Op.BeginPath, this.id);
  }
  moveTo(x: number, y: number): void {
    this.r.op2(Op.MoveTo, this.id, x, y);
  }
  lineTo(x: number, y: number): void {
    this.r.op2(Op.LineTo, this.id, x, y);
  }
  arc(x: number, y: number, r: number, start: number, end: number): void {
    this.r.op5(Op.Arc, this.id, x, y, r, start, end);
  }
  closePath(): void {
    this.r.op0(Op.ClosePath, this.id);
  }
  fill(): void {
    this.r.op0(Op.Fill, this.id);
  }
  stroke(): void {
    this.r.op0(Op.Stroke, this.id);
  }
  setLineDash(segments: number[]): void {
    this.r.opN(Op.LineDash, this.id, [segments.length, ...segments]);
  }
  fillText(text: string, x: number, y: number): void {
    this.r.op3(Op.FillText, this.id, this.r.string(text), x, y);
  }
  strokeText(text: string, x: number, y: number): void {
    this.r.op3(Op.StrokeText, this.id, this.r.string(text), x, y);
  }
  measureText(text: string): { width: number } {
    const m = measuring();
    if (m.font !== this.font_) m.font = this.font_;
    return m.measureText(text);
  }
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): GradientLike {
    const gradient = new RemoteGradient(this.channel, this.channel.gradientId());
    this.r.opN(Op.LinearGradient, this.id, [gradient.id, x0, y0, x1, y1]);
    return gradient;
  }
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): GradientLike {
    const gradient = new RemoteGradient(this.channel, this.channel.gradientId());
    this.r.opN(Op.RadialGradient, this.id, [gradient.id, x0, y0, r0, x1, y1, r1]);
    return gradient;
  }
  createImageData(width: number, height: number): ImageDataLike {
    return { data: new Uint8ClampedArray(width * height * 4), width, height };
  }
  putImageData(data: ImageDataLike, x: number, y: number): void {
    this.r.putPixels(this.id, data as PixelsLike, x, y);
  }
  // The layers read a pixel back only to make the browser rasterise a slice in the slice's own
  // time; the worker rasterises as it draws, so there is nothing to wait for here.
  getImageData(): null {
    return null;
  }
  drawImage(image: unknown, ...args: number[]): void {
    if (!(image instanceof RemoteSource)) return;
    if (args.length === 4) this.r.opN(Op.DrawImage5, this.id, [image.id, ...args]);
    else if (args.length === 8) this.r.opN(Op.DrawImage9, this.id, [image.id, ...args]);
  }
}

// A canvas drawn by the worker: its size is kept here, its pixels there.
export class RemoteCanvas {
  private width_: number;
  private height_: number;
  readonly ctx: RemoteContext;
  readonly source: RemoteSource;

  constructor(
    private readonly channel: PaintChannel,
    readonly id: number,
    width: number,
    height: number,
  ) {
    this.width_ = width;
    this.height_ = height;
    this.ctx = new RemoteContext(channel, id);
    this.source = new RemoteSource(id);
  }

  get width(): number {
    return this.width_;
  }
  set width(value: number) {
    this.width_ = Math.max(0, Math.floor(value));
    this.ctx.reset();
    this.channel.recorder().op2(Op.Resize, this.id, this.width_, this.height_);
  }

  get height(): number {
    return this.height_;
  }
  set height(value: number) {
    this.height_ = Math.max(0, Math.floor(value));
    this.ctx.reset();
    this.channel.recorder().op2(Op.Resize, this.id, this.width_, this.height_);
  }
}

type WorkerLike = Pick<Worker, "postMessage" | "terminate"> & {
  onmessage: ((event: MessageEvent) => void) | null;
  onerror: ((event: unknown) => void) | null;
};

// The one worker that draws every graph canvas of the page, and the recorder its commands wait in.
export class PaintChannel {
  private readonly rec = new PaintRecorder();
  private flushQueued = false;
  private nextId = 1;
  private nextGradient = 1;
  private readonly freed =
    typeof FinalizationRegistry !== "undefined" ? new FinalizationRegistry<number>((id) => this.recorder().op0(Op.Free, id)) : null;

  // Batches sent and batches the worker has drawn.
  private sent = 0;
  private drawn = 0;

  // Told the time of each batch the worker has drawn, for the benchmark's painted frame rate.
  onDrawn: ((time: number) => void) | null = null;

  constructor(private readonly worker: WorkerLike) {
    worker.onmessage = (event) => {
      if (typeof event.data?.drawn !== "number") return;
      this.drawn = event.data.drawn;
      this.onDrawn?.(performance.now());
    };
  }

  // Whether the worker is more than a frame or two behind.
  busy(): boolean {
    return this.sent - this.drawn > IN_FLIGHT;
  }

  // The recorder, with a flush queued for the end of the current task.
  recorder(): PaintRecorder {
    if (!this.flushQueued) {
      this.flushQueued = true;
      queueMicrotask(() => this.flush());
    }
    return this.rec;
  }

  gradientId(): number {
    return this.nextGradient++;
  }

  flush(): void {
    this.flushQueued = false;
    if (this.rec.empty) return;
    const batch = this.rec.take();
    this.sent += 1;
    this.worker.postMessage({ batch, number: this.sent }, [batch.ops.buffer, ...batch.pixels.map((p) => p.data.buffer)]);
  }

  // An offscreen canvas of the worker's.
  canvas(width: number, height: number): RemoteCanvas {
    const canvas = new RemoteCanvas(this, this.nextId++, Math.max(0, Math.floor(width)), Math.max(0, Math.floor(height)));
    this.recorder().op2(Op.Create, canvas.id, canvas.width, canvas.height);
    // A canvas nobody holds any longer is freed in the worker too.
    this.freed?.register(canvas, canvas.id);
    return canvas;
  }

  // Hands the page's canvas over to the worker. Commands recorded before go first, so that the
  // worker sees everything in the order it was drawn.
  attach(element: HTMLCanvasElement): RemoteCanvas {
    const canvas = new RemoteCanvas(this, this.nextId++, element.width, element.height);
    this.flush();
    const offscreen = element.transferControlToOffscreen();
    this.worker.postMessage({ attach: canvas.id, canvas: offscreen }, [offscreen]);
    this.freed?.register(canvas, canvas.id);
    return canvas;
  }

  // Surfaces for the layers, kept for reuse like the page's own (linkLayer.ts). The worker
  // allocates their pixels, so none waits for a task of its own.
  private kept: SurfaceFactory | null = null;
  surfaces(): SurfaceFactory {
    this.kept ??= keptSurfaces((width, height) => {
      const canvas = this.canvas(width, height);
      return { canvas, ctx: canvas.ctx as unknown as Surface["ctx"], source: canvas.source };
    }, false);
    return this.kept;
  }
}

// Recording a layer's calls for this long gives the worker some 10 ms of drawing: a frame of the
// worker's that draws a whole layer at once would hold back the frames after it.
const LAYER_SLICE_MS = 0.5;

// Batches the worker may have still to draw before the engine's next drawing waits for it.
const IN_FLIGHT = 2;

// The page's canvas handed over once: an engine made again on the same element (a view mounted
// twice) draws on the worker's canvas it already has.
const attached = new WeakMap<HTMLCanvasElement, RemoteCanvas>();

// The engine's canvas and host for drawing through the channel: the page's element still gives
// the size, the colours and the events; the drawing goes to the worker. The overlay, small and
// redrawn on timers of its own, stays on the page.
export function remoteEngineTarget(element: HTMLCanvasElement, paint: PaintChannel): { canvas: RemoteCanvas; host: EngineHost } {
  let canvas = attached.get(element);
  if (!canvas) {
    canvas = paint.attach(element);
    attached.set(element, canvas);
  }
  const base = browserHost(element);
  const remote = canvas;
  const host: EngineHost = {
    ...base,
    context: (target) => (target === remote ? remote.ctx : base.context(target)),
    surface: paint.surfaces(),
    // A size set in the worker costs this thread nothing: the frame that needs it sets it.
    sizeApart: false,
    painterBusy: () => paint.busy(),
    layerSliceMs: LAYER_SLICE_MS,
  };
  return { canvas: remote, host };
}

// The page's channel: undefined until asked for, then a promise of it, null where the browser
// cannot draw in a worker or the worker did not start.
let channel: PaintChannel | null | undefined;
let starting: Promise<PaintChannel | null> | null = null;
// A worker that has not answered in this time is given up: the engine draws itself instead.
const HELLO_MS = 3000;

function supported(): boolean {
  try {
    return (
      typeof Worker !== "undefined" &&
      typeof OffscreenCanvas !== "undefined" &&
      typeof HTMLCanvasElement !== "undefined" &&
      typeof HTMLCanvasElement.prototype.transferControlToOffscreen === "function" &&
      new OffscreenCanvas(1, 1).getContext("2d") !== null
    );
  } catch {
    return false;
  }
}

// Starts the worker once; resolves when it has answered (or with null).
export function paintChannel(): Promise<PaintChannel | null> {
  if (channel !== undefined) return Promise.resolve(channel);
  if (starting) return starting;
  if (!supported()) {
    channel = null;
    return Promise.resolve(null);
  }
  starting = new Promise<PaintChannel | null>((resolve) => {
    let worker: WorkerLike;
    try {
      worker = new Worker(new URL("./paintWorker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;
    } catch {
      channel = null;
      resolve(null);
      return;
    }
    const give = (value: PaintChannel | null) => {
      clearTimeout(timer);
      if (value === null) worker.terminate();
      channel = value;
      resolve(value);
    };
    const timer = setTimeout(() => give(null), HELLO_MS);
    worker.onerror = () => give(null);
    worker.onmessage = (event) => {
      if (event.data?.hello === true) {
        give(event.data.drawing === true ? new PaintChannel(worker) : null);
      }
    };
  });
  return starting;
}

// Starts the worker when it is not yet asked for, and answers what is known now: the channel, null
// when there is none, undefined while the worker starts.
export function paintChannelNow(): PaintChannel | null | undefined {
  if (channel === undefined) void paintChannel();
  return channel;
}

export type { SurfaceFactory };
