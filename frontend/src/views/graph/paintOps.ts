// The drawing calls of the graph's canvases as a stream of numbers, so that a worker can draw them:
// the main thread records what it would have drawn, the worker replays it on canvases of its own.
// Rasterising a big graph and handing the pixels to the compositor then costs the page's main
// thread nothing, and the calls themselves are recorded in a fraction of the time they take to
// draw. Neither side of this module touches the page.

// A command is its code, its target's number and its arguments. Strings go into a table of their
// own and are referred to by their place in it.
export enum Op {
  Create = 1,
  Resize,
  Free,
  FillStyle,
  FillGradient,
  StrokeStyle,
  StrokeGradient,
  LineWidth,
  GlobalAlpha,
  Font,
  TextAlign,
  TextBaseline,
  LineJoin,
  Smoothing,
  SetTransform,
  ClearRect,
  FillRect,
  Rect,
  BeginPath,
  MoveTo,
  LineTo,
  Arc,
  ClosePath,
  Fill,
  Stroke,
  LineDash,
  FillText,
  StrokeText,
  LinearGradient,
  RadialGradient,
  ColorStop,
  PutImageData,
  DrawImage5,
  DrawImage9,
}

export interface PixelsLike {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

// What one flush hands over: the commands, their strings and the pixels put into canvases.
export interface PaintBatch {
  ops: Float64Array;
  strings: string[];
  pixels: PixelsLike[];
}

export class PaintRecorder {
  private ops = new Float64Array(1 << 14);
  private n = 0;
  private strings: string[] = [];
  // A batch names each string once: the same colour or font is set thousands of times a layer.
  private stringIndex = new Map<string, number>();
  private pixels: PixelsLike[] = [];

  get empty(): boolean {
    return this.n === 0;
  }

  private room(k: number): void {
    if (this.n + k <= this.ops.length) return;
    let size = this.ops.length * 2;
    while (size < this.n + k) size *= 2;
    const grown = new Float64Array(size);
    grown.set(this.ops.subarray(0, this.n));
    this.ops = grown;
  }

  string(text: string): number {
    let index = this.stringIndex.get(text);
    if (index === undefined) {
      index = this.strings.length;
      this.strings.push(text);
      this.stringIndex.set(text, index);
    }
    return index;
  }

  op0(op: Op, target: number): void {
    this.room(2);
    const o = this.ops;
    o[this.n] = op;
    o[this.n + 1] = target;
    this.n += 2;
  }

  op1(op: Op, target: number, a: number): void {
    this.room(3);
    const o = this.ops;
    const n = this.n;
    o[n] = op;
    o[n + 1] = target;
    o[n + 2] = a;
    this.n = n + 3;
  }

  op2(op: Op, target: number, a: number, b: number): void {
    this.room(4);
    const o = this.ops;
    const n = this.n;
    o[n] = op;
    o[n + 1] = target;
    o[n + 2] = a;
    o[n + 3] = b;
    this.n = n + 4;
  }

  op3(op: Op, target: number, a: number, b: number, c: number): void {
    this.room(5);
    const o = this.ops;
    const n = this.n;
    o[n] = op;
    o[n + 1] = target;
    o[n + 2] = a;
    o[n + 3] = b;
    o[n + 4] = c;
    this.n = n + 5;
  }

  op4(op: Op, target: number, a: number, b: number, c: number, d: number): void {
    this.room(6);
    const o = this.ops;
    const n = this.n;
    o[n] = op;
    o[n + 1] = target;
    o[n + 2] = a;
    o[n + 3] = b;
    o[n + 4] = c;
    o[n + 5] = d;
    this.n = n + 6;
  }

  op5(op: Op, target: number, a: number, b: number, c: number, d: number, e: number): void {
    this.room(7);
    const o = this.ops;
    const n = this.n;
    o[n] = op;
    o[n + 1] = target;
    o[n + 2] = a;
    o[n + 3] = b;
    o[n + 4] = c;
    o[n + 5] = d;
    o[n + 6] = e;
    this.n = n + 7;
  }

  // A command with any number of arguments.
  opN(op: Op, target: number, args: ArrayLike<number>): void {
    this.room(2 + args.length);
    const o = this.ops;
    o[this.n] = op;
    o[this.n + 1] = target;
    for (let i = 0; i < args.length; i += 1) o[this.n + 2 + i] = args[i];
    this.n += 2 + args.length;
  }

  // Pixels are copied when they are put, as a canvas copies them: the caller may fill the same
  // buffer again for the next frame.
  putPixels(target: number, image: PixelsLike, x: number, y: number): void {
    const index = this.pixels.length;
    this.pixels.push({ data: new Uint8ClampedArray(image.data), width: image.width, height: image.height });
    this.op3(Op.PutImageData, target, index, x, y);
  }

  // The commands recorded since the last batch; the recorder starts empty again.
  take(): PaintBatch {
    const batch = { ops: this.ops.slice(0, this.n), strings: this.strings, pixels: this.pixels };
    this.n = 0;
    this.strings = [];
    this.stringIndex.clear();
    this.pixels = [];
    return batch;
  }
}

// The part of a 2D context that the replay drives.
export interface ReplayContext {
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  globalAlpha: number;
  font: string;
  textAlign: string;
  textBaseline: string;
  lineJoin: string;
  imageSmoothingEnabled: boolean;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  rect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arc(x: number, y: number, r: number, start: number, end: number): void;
  closePath(): void;
  fill(): void;
  stroke(): void;
  setLineDash(segments: number[]): void;
  fillText(text: string, x: number, y: number): void;
  strokeText(text: string, x: number, y: number): void;
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): { addColorStop(offset: number, color: string): void };
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): { addColorStop(offset: number, color: string): void };
  putImageData(data: unknown, x: number, y: number): void;
  drawImage(image: unknown, ...args: number[]): void;
}

// Where a replay draws: the canvases by number, made and resized as the commands say.
export interface ReplayTargets {
  context(id: number): ReplayContext | undefined;
  source(id: number): unknown;
  create(id: number, width: number, height: number): void;
  resize(id: number, width: number, height: number): void;
  free(id: number): void;
  pixels(image: PixelsLike): unknown;
}

// Draws a batch. Gradients live for one batch: the drawing that makes one uses it in the same
// frame, and the context it was set on keeps it for as long as it needs it.
export function replay(batch: PaintBatch, targets: ReplayTargets): void {
  const { ops, strings } = batch;
  const gradients = new Map<number, { addColorStop(offset: number, color: string): void }>();
  let i = 0;
  while (i < ops.length) {
    const op = ops[i] as Op;
    const id = ops[i + 1];
    const a = i + 2;
    switch (op) {
      case Op.Create:
        targets.create(id, ops[a], ops[a + 1]);
        i = a + 2;
        continue;
      case Op.Resize:
        targets.resize(id, ops[a], ops[a + 1]);
        i = a + 2;
        continue;
      case Op.Free:
        targets.free(id);
        i = a;
        continue;
      default:
        break;
    }
    const ctx = targets.context(id);
    // A command for a canvas that is gone (freed while the batch was on its way) is skipped with
    // its arguments.
    switch (op) {
      case Op.FillStyle:
        if (ctx) ctx.fillStyle = strings[ops[a]];
        i = a + 1;
        break;
      case Op.FillGradient:
        if (ctx) ctx.fillStyle = gradients.get(ops[a]) ?? "#000000";
        i = a + 1;
        break;
      case Op.StrokeStyle:
        if (ctx) ctx.strokeStyle = strings[ops[a]];
        i = a + 1;
        break;
      case Op.StrokeGradient:
        if (ctx) ctx.strokeStyle = gradients.get(ops[a]) ?? "#000000";
        i = a + 1;
        break;
      case Op.LineWidth:
        if (ctx) ctx.lineWidth = ops[a];
        i = a + 1;
        break;
      case Op.GlobalAlpha:
        if (ctx) ctx.globalAlpha = ops[a];
        i = a + 1;
        break;
      case Op.Font:
        if (ctx) ctx.font = strings[ops[a]];
        i = a + 1;
        break;
      case Op.TextAlign:
        if (ctx) ctx.textAlign = strings[ops[a]];
        i = a + 1;
        break;
      case Op.TextBaseline:
        if (ctx) ctx.textBaseline = strings[ops[a]];
        i = a + 1;
        break;
      case Op.LineJoin:
        if (ctx) ctx.lineJoin = strings[ops[a]];
        i = a + 1;
        break;
      case Op.Smoothing:
        if (ctx) ctx.imageSmoothingEnabled = ops[a] !== 0;
        i = a + 1;
        break;
      case Op.SetTransform:
        ctx?.setTransform(ops[a], ops[a + 1], ops[a + 2], ops[a + 3], ops[a + 4], ops[a + 5]);
        i = a + 6;
        break;
      case Op.ClearRect:
        ctx?.clearRect(ops[a], ops[a + 1], ops[a + 2], ops[a + 3]);
        i = a + 4;
        break;
      case Op.FillRect:
        ctx?.fillRect(ops[a], ops[a + 1], ops[a + 2], ops[a + 3]);
        i = a + 4;
        break;
      case Op.Rect:
        ctx?.rect(ops[a], ops[a + 1], ops[a + 2], ops[a + 3]);
        i = a + 4;
        break;
      case Op.BeginPath:
        ctx?.beginPath();
        i = a;
        break;
      case Op.MoveTo:
        ctx?.moveTo(ops[a], ops[a + 1]);
        i = a + 2;
        break;
      case Op.LineTo:
        ctx?.lineTo(ops[a], ops[a + 1]);
        i = a + 2;
        break;
      case Op.Arc:
        ctx?.arc(ops[a], ops[a + 1], ops[a + 2], ops[a + 3], ops[a + 4]);
        i = a + 5;
        break;
      case Op.ClosePath:
        ctx?.closePath();
        i = a;
        break;
      case Op.Fill:
        ctx?.fill();
        i = a;
        break;
      case Op.Stroke:
        ctx?.stroke();
        i = a;
        break;
      case Op.LineDash: {
        const count = ops[a];
        ctx?.setLineDash(Array.from(ops.subarray(a + 1, a + 1 + count)));
        i = a + 1 + count;
        break;
      }
      case Op.FillText:
        ctx?.fillText(strings[ops[a]], ops[a + 1], ops[a + 2]);
        i = a + 3;
        break;
      case Op.StrokeText:
        ctx?.strokeText(strings[ops[a]], ops[a + 1], ops[a + 2]);
        i = a + 3;
        break;
      case Op.LinearGradient:
        if (ctx) gradients.set(ops[a], ctx.createLinearGradient(ops[a + 1], ops[a + 2], ops[a + 3], ops[a + 4]));
        i = a + 5;
        break;
      case Op.RadialGradient:
        if (ctx) gradients.set(ops[a], ctx.createRadialGradient(ops[a + 1], ops[a + 2], ops[a + 3], ops[a + 4], ops[a + 5], ops[a + 6]));
        i = a + 7;
        break;
      case Op.ColorStop:
        gradients.get(ops[a])?.addColorStop(ops[a + 1], strings[ops[a + 2]]);
        i = a + 3;
        break;
      case Op.PutImageData:
        ctx?.putImageData(targets.pixels(batch.pixels[ops[a]]), ops[a + 1], ops[a + 2]);
        i = a + 3;
        break;
      case Op.DrawImage5: {
        const source = targets.source(ops[a]);
        if (ctx && source) ctx.drawImage(source, ops[a + 1], ops[a + 2], ops[a + 3], ops[a + 4]);
        i = a + 5;
        break;
      }
      case Op.DrawImage9: {
        const source = targets.source(ops[a]);
        if (ctx && source) ctx.drawImage(source, ops[a + 1], ops[a + 2], ops[a + 3], ops[a + 4], ops[a + 5], ops[a + 6], ops[a + 7], ops[a + 8]);
        i = a + 9;
        break;
      }
      default:
        // An unknown code would misread every command after it.
        throw new Error(`unknown paint command ${op} at ${i}`);
    }
  }
}
