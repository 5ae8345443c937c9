import { beforeAll, describe, expect, it, vi } from "vitest";
import type { NoteMeta } from "../../api/types";
import { LinkIndex } from "../../lib/links";
import { runNow } from "../../lib/sliced";
import { drawScene, type Paint } from "./draw";
import { LabelCache, LinkLayers, PixelSurface, type Surface, type SurfaceFactory } from "./linkLayer";
import { buildLayoutTask, DEFAULT_FILTERS, graphDataTask, verticesTask, type GraphLayout } from "./model";
import { Op, replay, type PaintBatch, type ReplayContext, type ReplayTargets } from "./paintOps";
import { PaintChannel, RemoteCanvas } from "./remotePaint";
import { testNote, testScene } from "./testGraph";

// ---- Fixtures ----

function layoutOf(notes: NoteMeta[]): GraphLayout {
  const vertices = runNow(verticesTask(new LinkIndex(notes)));
  return runNow(buildLayoutTask(runNow(graphDataTask(vertices, DEFAULT_FILTERS)), null, null));
}

function gridLayout(n: number, links: number, spread: number): GraphLayout {
  const notes: NoteMeta[] = [];
  for (let i = 0; i < n; i += 1) notes.push(testNote(`n${i}.md`, [], [`t${i % 5}`]));
  const layout = layoutOf(notes);
  layout.nodes.forEach((node, i) => {
    node.x = (i % 100) * spread;
    node.y = Math.floor(i / 100) * spread;
  });
  for (let k = 0; k < links; k += 1) layout.links.push({ source: layout.nodes[k % n], target: layout.nodes[(k * 7 + 1) % n] });
  return layout;
}

interface Call {
  name: string;
  args: unknown[];
}

// Widths as a monospace font would give them, the same on both sides of a comparison.
const measure = (text: string) => ({ width: text.length * 7 });

// A context that records every call and every property set; `name` stands for it as a drawImage
// source in the other recordings.
function recorder(name: string): { ctx: Paint & ReplayContext; calls: Call[]; name: string } {
  const calls: Call[] = [];
  const target: Record<string, unknown> = {
    measureText: measure,
    createLinearGradient: (...args: unknown[]) => ({ addColorStop: (...stop: unknown[]) => calls.push({ name: "addColorStop", args: stop }), args }),
    createRadialGradient: (...args: unknown[]) => ({ addColorStop: (...stop: unknown[]) => calls.push({ name: "addColorStop", args: stop }), args }),
    createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
    getImageData: () => null,
  };
  const ctx = new Proxy(target, {
    get(object, key: string) {
      if (key in object) {
        const value = object[key];
        if (typeof value === "function")
          return (...args: unknown[]) => {
            calls.push({ name: key, args });
            return (value as (...a: unknown[]) => unknown)(...args);
          };
        return value;
      }
      return (...args: unknown[]) => calls.push({ name: key, args });
    },
    set(object, key: string, value) {
      calls.push({ name: `set:${key}`, args: [value] });
      object[key] = value;
      return true;
    },
  }) as unknown as Paint & ReplayContext;
  return { ctx, calls, name };
}

// What a drawing did, in a form both sides share: sources by name, gradients by their arguments,
// pixels by their bytes' sum; calls that draw nothing (measuring, reading back, setting a state to
// the value it has) left out.
const DEFAULTS: Array<[string, unknown]> = [
  ["set:fillStyle", "#000000"],
  ["set:strokeStyle", "#000000"],
  ["set:lineWidth", 1],
  ["set:globalAlpha", 1],
  ["set:font", "10px sans-serif"],
  ["set:textAlign", "start"],
  ["set:textBaseline", "alphabetic"],
  ["set:lineJoin", "miter"],
  ["set:imageSmoothingEnabled", true],
];

function normal(calls: Call[], nameOf: (source: unknown) => string, dedupe = true): unknown[] {
  const out: unknown[] = [];
  const state = new Map<string, unknown>(dedupe ? DEFAULTS : []);
  for (const { name, args } of calls) {
    if (name === "measureText" || name === "getImageData" || name === "createImageData") continue;
    if (dedupe && name.startsWith("set:")) {
      if (state.has(name) && state.get(name) === args[0]) continue;
      state.set(name, args[0]);
    }
    if (name === "drawImage") out.push([name, nameOf(args[0]), ...args.slice(1)]);
    else if (name === "putImageData") {
      const image = args[0] as { data: Uint8ClampedArray; width: number };
      out.push([name, image.width, image.data.reduce((sum, v) => sum + v, 0), ...args.slice(1)]);
    } else if (name === "set:fillStyle" || name === "set:strokeStyle") {
      const value = args[0] as { args?: unknown[] } | string;
      out.push([name, typeof value === "string" ? value : value.args]);
    } else out.push([name, ...args]);
  }
  return out;
}

// A channel whose worker replays each batch at once into recording contexts, one per canvas.
function channelWithReplay() {
  const drawn = new Map<number, ReturnType<typeof recorder>>();
  const order: number[] = [];
  const targets: ReplayTargets = {
    context: (id) => drawn.get(id)?.ctx,
    source: (id) => drawn.get(id),
    create(id) {
      drawn.set(id, recorder(`surface ${order.length}`));
      order.push(id);
    },
    resize: () => undefined,
    free: (id) => void drawn.delete(id),
    pixels: (image) => image,
  };
  const worker = {
    onmessage: null,
    onerror: null,
    terminate: () => undefined,
    postMessage(message: { batch: PaintBatch }) {
      replay(message.batch, targets);
    },
  };
  const channel = new PaintChannel(worker as never);
  return { channel, drawn, order };
}


function layersOn(make: SurfaceFactory) {
  const now = () => 0;
  return { now, layers: { links: new LinkLayers(make, now), pixels: new PixelSurface(make), labels: new LabelCache(make), sprite: make } };
}

beforeAll(() => {
  // The channel measures text on a canvas of its own, which jsdom does not have.
  vi.stubGlobal(
    "OffscreenCanvas",
    class {
      getContext() {
        return { font: "", measureText: measure };
      }
    },
  );
});

describe("drawing through the worker", () => {
  const small = () => layoutOf([testNote("Alpha.md", ["Beta", "Missing"], ["a"]), testNote("Beta.md", ["Gamma"], ["b"]), testNote("Gamma.md", ["Alpha"])]);
  const routed = () => {
    const layout = small();
    return { layout, route: { stops: [{ id: "Alpha.md", number: 1, hue: 171 }, { id: "Gamma.md", number: 2, hue: 322 }], current: 0 } };
  };

  it.each([
    { name: "a small graph in the detailed style", make: () => ({ layout: small(), change: {} }) },
    { name: "a route over a faded graph", make: () => ({ layout: routed().layout, change: { route: routed().route } }) },
    { name: "a big graph's layer in the fast style", make: () => ({ layout: gridLayout(1000, 3000, 30), change: { camera: { x: 10, y: 10, zoom: 0.5 }, revision: 1 } }) },
    { name: "a big graph in pixel mode", make: () => ({ layout: gridLayout(8000, 2000, 10), change: { camera: { x: 10, y: 10, zoom: 0.05 }, revision: 1 } }) },
  ])("replays $name call for call on every canvas", ({ make }) => {
    const { layout, change } = make();
    // On the page: surfaces that record.
    const direct = recorder("main");
    const made: Array<ReturnType<typeof recorder>> = [];
    const local: SurfaceFactory = (width, height) => {
      const surface = recorder(`surface ${made.length}`);
      made.push(surface);
      return { canvas: { width, height }, ctx: surface.ctx as unknown as Surface["ctx"], source: surface };
    };
    const own = layersOn(local);
    const first = drawScene(direct.ctx, testScene(layout, { dpr: 2, ...change, ...own, deadline: Infinity }));

    // Through the channel, replayed as the worker would.
    const { channel, drawn, order } = channelWithReplay();
    const main = channel.canvas(1600, 1200);
    const remote = layersOn(channel.surfaces());
    const second = drawScene(main.ctx, testScene(layout, { dpr: 2, ...change, ...remote, deadline: Infinity }));
    channel.flush();

    expect(second.style).toBe(first.style);
    const nameOf = (source: unknown) => (source as { name: string }).name;
    const replayed = drawn.get(main.id)!;
    // The main canvas was made first on the channel; the surfaces follow in the same order.
    const remoteName = (source: unknown) => (nameOf(source) === "surface 0" ? "main" : `surface ${Number(nameOf(source).split(" ")[1]) - 1}`);
    expect(normal(replayed.calls, remoteName)).toEqual(normal(direct.calls, nameOf));
    expect(order.length - 1).toBe(made.length);
    made.forEach((surface, i) => expect(normal(drawn.get(order[i + 1])!.calls, remoteName)).toEqual(normal(surface.calls, nameOf)));
    // Something was drawn at all: a comparison of two empty drawings would prove nothing.
    expect(direct.calls.length + made.reduce((sum, surface) => sum + surface.calls.length, 0)).toBeGreaterThan(20);
  });

  it("sends each state once, resets it with the canvas's size, and copies pixels when they are put", () => {
    const { channel, drawn } = channelWithReplay();
    const canvas: RemoteCanvas = channel.canvas(10, 10);
    const ctx = canvas.ctx;
    ctx.fillStyle = "#ff0000";
    ctx.fillStyle = "#ff0000";
    ctx.lineWidth = 0;
    ctx.globalAlpha = 2;
    const image = ctx.createImageData(2, 1);
    image.data.fill(7);
    ctx.putImageData(image, 1, 1);
    // The caller fills the same buffer for its next frame before the batch goes out.
    image.data.fill(0);
    channel.flush();
    ctx.fillStyle = "#ff0000";
    canvas.width = 20;
    expect(ctx.fillStyle).toBe("#000000");
    ctx.fillStyle = "#ff0000";
    ctx.fillRect(0, 0, 1, 1);
    channel.flush();
    expect(normal(drawn.get(canvas.id)!.calls, String, false)).toEqual([
      ["set:fillStyle", "#ff0000"],
      ["putImageData", 2, 7 * 8, 1, 1],
      ["set:fillStyle", "#ff0000"],
      ["fillRect", 0, 0, 1, 1],
    ]);
  });

  it("skips the commands of a canvas freed before they arrive, and only those", () => {
    const { channel, drawn } = channelWithReplay();
    const kept = channel.canvas(4, 4);
    const gone = channel.canvas(4, 4);
    channel.flush();
    const calls = drawn.get(gone.id)!.calls;
    replay({ ops: new Float64Array([Op.Free, gone.id]), strings: [], pixels: [] }, {
      context: (id) => drawn.get(id)?.ctx,
      source: () => undefined,
      create: () => undefined,
      resize: () => undefined,
      free: (id) => void drawn.delete(id),
      pixels: (image) => image,
    });
    gone.ctx.fillRect(0, 0, 1, 1);
    kept.ctx.drawImage(gone.source, 0, 0, 1, 1);
    kept.ctx.fillRect(1, 1, 2, 2);
    channel.flush();
    expect(calls).toEqual([]);
    expect(normal(drawn.get(kept.id)!.calls, String)).toEqual([["fillRect", 1, 1, 2, 2]]);
  });
});
