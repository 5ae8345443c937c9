// The worker that draws the graph's canvases: the page's canvases handed over to it and the
// offscreen layers, by number, from the commands the main thread recorded (paintOps.ts). A canvas
// handed over from the page shows what was drawn on it when the worker's task ends.

import { replay, type PaintBatch, type PixelsLike, type ReplayContext, type ReplayTargets } from "./paintOps";

interface Drawn {
  canvas: OffscreenCanvas;
  ctx: ReplayContext;
}

const canvases = new Map<number, Drawn>();

function contextOf(canvas: OffscreenCanvas): ReplayContext | null {
  return canvas.getContext("2d") as unknown as ReplayContext | null;
}

const targets: ReplayTargets = {
  context: (id) => canvases.get(id)?.ctx,
  source: (id) => canvases.get(id)?.canvas,
  create(id, width, height) {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = contextOf(canvas);
    if (ctx) canvases.set(id, { canvas, ctx });
  },
  resize(id, width, height) {
    const drawn = canvases.get(id);
    if (!drawn) return;
    // Setting a size clears the canvas and resets its context, even to the same size.
    drawn.canvas.width = width;
    drawn.canvas.height = height;
  },
  free(id) {
    const drawn = canvases.get(id);
    if (!drawn) return;
    canvases.delete(id);
    // The pixels go now rather than whenever the collector gets to the canvas.
    drawn.canvas.width = 0;
    drawn.canvas.height = 0;
  },
  pixels: (image: PixelsLike) => new ImageData(image.data, image.width, image.height),
};

interface Scope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
}
const scope = self as unknown as Scope;

scope.onmessage = (event: MessageEvent) => {
  const data = event.data as { batch?: PaintBatch; number?: number; attach?: number; canvas?: OffscreenCanvas };
  if (data.attach !== undefined && data.canvas) {
    const ctx = contextOf(data.canvas);
    if (ctx) canvases.set(data.attach, { canvas: data.canvas, ctx });
    return;
  }
  if (!data.batch) return;
  try {
    replay(data.batch, targets);
  } finally {
    // The page draws its next frame only when it is no more than a few batches ahead.
    scope.postMessage({ drawn: data.number });
  }
};

// The page waits for this answer before it hands a canvas over: a worker that cannot draw must not
// be given one.
let drawing = false;
try {
  drawing = contextOf(new OffscreenCanvas(1, 1)) !== null;
} catch {
  drawing = false;
}
scope.postMessage({ hello: true, drawing });
