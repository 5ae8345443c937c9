import { describe, expect, it } from "vitest";
import type { NoteMeta } from "../../api/types";
import { LinkIndex } from "../../lib/links";
import { runNow } from "../../lib/sliced";
import { clampZoom, fitCamera, fitRegion, nodeRadius, toGraph, toScreen, wheelFactor, zoomAbout } from "./camera";
import { drawScene, drawStyle, FONT_FAMILY, usesPixels, type Paint } from "./draw";
import { defaultOptions, GraphEngine, type EngineHost, type EngineOptions } from "./engine";
import { labelBudget, placeLabels, promoteHubs, type LabelCandidate } from "./labels";
import { LabelCache, LinkLayers, PixelSurface, type Surface } from "./linkLayer";
import { buildLayoutTask, DEFAULT_FILTERS, graphDataTask, verticesTask, type GraphLayout } from "./model";
import { testScene } from "./testGraph";

// ---- Fixtures ----

function note(path: string, links: string[] = []): NoteMeta {
  return {
    path,
    title: path.replace(/\.md$/, ""),
    headings: [],
    wikilinks: links.map((target, line) => ({ target, alias: null, heading: null, line, context: "" })),
    tags: [],
    aliases: [],
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
  };
}

function layoutOf(notes: NoteMeta[]): GraphLayout {
  const vertices = runNow(verticesTask(new LinkIndex(notes)));
  return runNow(buildLayoutTask(runNow(graphDataTask(vertices, DEFAULT_FILTERS)), null, null));
}

// A layout of placed nodes without running the model, for the drawing rules that count nodes.
function syntheticLayout(n: number, links: number, spread = 40): GraphLayout {
  const notes: NoteMeta[] = [];
  for (let i = 0; i < n; i += 1) notes.push(note(`n${i}.md`));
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

// A 2D context that records every call and every property set.
function recorder(): { ctx: Paint; calls: Call[] } {
  const calls: Call[] = [];
  const gradient = { addColorStop: () => undefined };
  const target: Record<string, unknown> = {
    measureText: (text: string) => ({ width: text.length * 7 }),
    createLinearGradient: () => gradient,
    createRadialGradient: () => gradient,
    createImageData: (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }),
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
  }) as unknown as Paint;
  return { ctx, calls };
}

class FakeHost implements EngineHost {
  time = 0;
  frames = new Map<number, (t: number) => void>();
  timers = new Map<number, { at: number; run: () => void }>();
  next = 1;
  width = 800;
  height = 600;
  ratio = 1;
  shown = true;
  sizeApart = false;
  sizeObserved = false;
  painterBusy?: () => boolean;
  drawn = recorder();
  now = () => this.time;
  requestFrame = (callback: (t: number) => void) => {
    const id = this.next++;
    this.frames.set(id, callback);
    return id;
  };
  cancelFrame = (id: number) => void this.frames.delete(id);
  setTimer = (callback: () => void, ms: number) => {
    const id = this.next++;
    this.timers.set(id, { at: this.time + ms, run: callback });
    return id;
  };
  clearTimer = (id: number) => void this.timers.delete(id);
  dpr = () => this.ratio;
  visible = () => this.shown;
  coarse = () => false;
  size = () => ({ width: this.width, height: this.height });
  palette = () => ({ accent: "#8b5cf6", text: "#ececf1", muted: "#979bad", sky: "#1c1d20", light: false });
  context = () => this.drawn.ctx;

  // Advances the clock by `ms` in frames of 16 ms, running due timers on the way.
  advance(ms: number): void {
    const end = this.time + ms;
    while (this.time < end) {
      this.time = Math.min(end, this.time + 16);
      for (const [id, timer] of [...this.timers]) {
        if (timer.at <= this.time) {
          this.timers.delete(id);
          timer.run();
        }
      }
      const frames = [...this.frames];
      this.frames.clear();
      for (const [, callback] of frames) callback(this.time);
    }
  }
}

function canvasStub(): HTMLCanvasElement {
  return { width: 0, height: 0 } as unknown as HTMLCanvasElement;
}

function engineWith(layout: GraphLayout, change: Partial<EngineOptions> = {}) {
  const host = new FakeHost();
  const events: unknown[] = [];
  const overlay = canvasStub();
  const options: EngineOptions = {
    ...defaultOptions(layout),
    overlay,
    onOpen: (path) => events.push({ open: path }),
    onCreate: (title) => events.push({ create: title }),
    onFocus: (id) => events.push({ focus: id }),
    onInspect: (node, menu) => events.push({ inspect: node?.id ?? null, menu }),
    ...change,
  };
  const canvas = canvasStub();
  const engine = new GraphEngine(canvas, options, host);
  host.advance(2000);
  return { engine, host, events, canvas, overlay, options };
}

const screenOf = (engine: GraphEngine, id: string) => {
  const node = engine.currentLayout().byId.get(id)!;
  return toScreen(engine.camera, node.x, node.y);
};

function click(engine: GraphEngine, at: { x: number; y: number }, shift = false) {
  engine.pointerDown({ id: 1, ...at, shift });
  engine.pointerUp({ id: 1, ...at, shift });
}

// ---- Camera ----

describe("the camera", () => {
  const region = fitRegion(800, 600, null);

  it.each([
    { name: "no nodes", points: [], zoom: 1, x: 400, y: 300 },
    { name: "one node", points: [{ x: 50, y: -20 }], zoom: 1.25, x: 400 - 50 * 1.25, y: 300 + 20 * 1.25 },
    { name: "two close nodes", points: [{ x: 0, y: 0 }, { x: 10, y: 0 }], zoom: 1.8, x: 400 - 5 * 1.8, y: 300 },
  ])("fits $name", ({ points, zoom, x, y }) => {
    const camera = fitCamera(points, region, true);
    expect(camera.zoom).toBeCloseTo(zoom);
    expect(camera.x).toBeCloseTo(x);
    expect(camera.y).toBeCloseTo(y);
  });

  it("keeps a wide enough panel free and stretches 8 to 720 nodes to the view", () => {
    expect(fitRegion(800, 600, 300).width).toBe(800 - 318);
    expect(fitRegion(450, 600, 300).width).toBe(450);
    const square = Array.from({ length: 8 }, (_, i) => ({ x: (i % 4) * 100, y: Math.floor(i / 4) * 100 }));
    const stretched = fitCamera(square, region, true);
    expect(stretched.aspectX).toBeGreaterThan(1);
    expect(stretched.aspectX).toBeLessThanOrEqual(1.48);
    expect(stretched.aspectY).toBeLessThanOrEqual(1.85);
    expect(fitCamera(square, region, false).aspectX).toBeUndefined();
    expect(fitCamera(square.slice(0, 7), region, true).aspectX).toBeUndefined();
    // Every point lands inside the view.
    for (const p of square) {
      const s = toScreen(stretched, p.x, p.y);
      expect(s.x).toBeGreaterThan(0);
      expect(s.x).toBeLessThan(800);
      expect(s.y).toBeGreaterThan(0);
      expect(s.y).toBeLessThan(600);
    }
  });

  it.each([
    { zoom: 1, factor: 100, expected: 6 },
    { zoom: 1, factor: 0.0001, expected: 0.025 },
    { zoom: 0.01, factor: 0.5, expected: 0.01 },
    { zoom: 0.01, factor: 2, expected: 0.02 },
    { zoom: 2, factor: 1.35, expected: 2.7 },
  ])("zooming $zoom by $factor gives $expected", ({ zoom, factor, expected }) => {
    expect(clampZoom(zoom, zoom * factor)).toBeCloseTo(expected);
    const camera = { x: 120, y: -40, zoom, aspectX: 1.2 };
    const before = toGraph(camera, 333, 222);
    const after = toGraph(zoomAbout(camera, 333, 222, factor), 333, 222);
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);
  });

  it("converts wheel deltas to pixels and caps one event's factor", () => {
    expect(wheelFactor(100, 0, 600)).toBeCloseTo(Math.exp(-0.16));
    expect(wheelFactor(3, 1, 600)).toBeCloseTo(Math.exp(-0.0768));
    expect(wheelFactor(1, 2, 600)).toBeCloseTo(Math.exp(-0.45));
    expect(wheelFactor(-5000, 0, 600)).toBeCloseTo(Math.exp(0.45));
  });

  it.each([
    { degree: 0, zoom: 1, size: 100, r: 2.4 },
    { degree: 100, zoom: 1, size: 100, r: 6.5 },
    { degree: 0, zoom: 4, size: 100, r: 3.6 },
    { degree: 0, zoom: 0.1, size: 100, r: 1 },
    { degree: 4, zoom: 2, size: 180, r: 4.3 * Math.SQRT2 * 1.8 },
  ])("node radius of degree $degree at zoom $zoom and size $size", ({ degree, zoom, size, r }) => {
    expect(nodeRadius(degree, zoom, size)).toBeCloseTo(r);
  });
});

// ---- Drawing rules ----

describe("the drawing style", () => {
  const base = { focus: null, camera: { x: 0, y: 0, zoom: 1 }, moving: false, width: 800, height: 600, dpr: 1 };
  it.each([
    { nodes: 900, links: 1800, style: "detailed" },
    { nodes: 901, links: 0, style: "fast" },
    { nodes: 10, links: 1801, style: "fast" },
  ])("$nodes nodes and $links links draw $style", ({ nodes, links, style }) => {
    expect(drawStyle({ ...base, layout: syntheticLayout(nodes, links) })).toBe(style);
  });

  it.each([
    { nodes: 8000, zoom: 0.077, moving: false, focus: false, pixels: true },
    { nodes: 7999, zoom: 0.05, moving: false, focus: false, pixels: false },
    { nodes: 8000, zoom: 0.078, moving: false, focus: false, pixels: false },
    { nodes: 8000, zoom: 0.15, moving: true, focus: false, pixels: true },
    { nodes: 8000, zoom: 0.05, moving: false, focus: true, pixels: false },
  ])("pixel mode at $nodes nodes, zoom $zoom, moving $moving, focus $focus: $pixels", ({ nodes, zoom, moving, focus, pixels }) => {
    expect(usesPixels(nodes, focus, zoom, moving, 1600 * 900)).toBe(pixels);
  });
  it("stays out of pixel mode on a canvas of more than 4,500,000 device pixels", () => {
    expect(usesPixels(9000, false, 0.05, false, 4500001)).toBe(false);
  });


  it("draws titles only as canvas text in the sans-serif fallback font, and dashes unresolved nodes", () => {
    const layout = layoutOf([note("Alpha.md", ["<img src=x onerror=alert(1)>", "Beta"]), note("Beta.md")]);
    const { ctx, calls } = recorder();
    const result = drawScene(ctx, testScene(layout));
    expect(result.style).toBe("detailed");
    const texts = calls.filter((c) => c.name === "fillText").map((c) => c.args[0]);
    expect(texts).toEqual(expect.arrayContaining(["Alpha", "Beta"]));
    expect(calls.some((c) => c.name === "set:font" && String(c.args[0]).endsWith(FONT_FAMILY))).toBe(true);
    expect(FONT_FAMILY).toMatch(/sans-serif$/);
    expect(calls.some((c) => c.name === "setLineDash" && (c.args[0] as number[])[0] === 3)).toBe(true);
  });

  it("outlines pinned nodes and draws the route's numbered stops over a faded graph", () => {
    const layout = layoutOf([note("a.md", ["b"]), note("b.md", ["c"]), note("c.md")]);
    layout.anchors.set("a.md", { x: 0, y: 0 });
    const pinned = recorder();
    drawScene(pinned.ctx, testScene(layout));
    expect(pinned.calls.some((c) => c.name === "set:lineWidth" && c.args[0] === 1.6)).toBe(true);
    const routed = recorder();
    drawScene(routed.ctx, testScene(layout, { route: { stops: [{ id: "a.md", number: 1, hue: 171 }, { id: "c.md", number: 2, hue: 322 }], current: 0 } }));
    const numbers = routed.calls.filter((c) => c.name === "fillText").map((c) => c.args[0]);
    expect(numbers).toEqual(expect.arrayContaining(["1", "2"]));
    const alphas = routed.calls.filter((c) => c.name === "set:globalAlpha").map((c) => c.args[0] as number);
    // The graph underneath never reaches more than 29% of its opacity in the dark scheme.
    expect(alphas.some((a) => a > 0 && a <= 0.29)).toBe(true);
  });

  it("writes nodes straight into the pixel buffer in pixel mode", () => {
    const layout = syntheticLayout(8000, 0, 10);
    const { ctx, calls } = recorder();
    const result = drawScene(ctx, testScene(layout, { camera: { x: 10, y: 10, zoom: 0.05 }, showLabels: false }));
    expect(result.style).toBe("pixel");
    expect(calls.filter((c) => c.name === "putImageData")).toHaveLength(1);
    expect(calls.filter((c) => c.name === "arc")).toHaveLength(0);
  });

  // Layers whose surfaces record their calls; the clock moves a millisecond per look, so that a
  // layer takes several drawings to finish.
  function layered() {
    let clock = 0;
    const surfaces: Array<ReturnType<typeof recorder>> = [];
    const make = (width: number, height: number): Surface => {
      const made = recorder();
      surfaces.push(made);
      return { canvas: { width, height }, ctx: made.ctx as Surface["ctx"], source: made };
    };
    const now = () => (clock += 1);
    return { surfaces, now, layers: { links: new LinkLayers(make, now), pixels: new PixelSurface(make), labels: new LabelCache(make), sprite: make } };
  }

  it("keeps label bitmaps apart on one atlas, drawing each title's halo once", () => {
    const layout = layoutOf([note("Alpha.md", ["Beta", "Gamma"]), note("Beta.md"), note("Gamma.md", ["Alpha"])]);
    const { layers, surfaces } = layered();
    const view = testScene(layout, { layers, dpr: 2 });
    const first = recorder();
    drawScene(first.ctx, view);
    const atlases = surfaces.filter((surface) => surface.calls.some((c) => c.name === "strokeText"));
    expect(atlases).toHaveLength(1);
    const atlas = atlases[0];
    expect(atlas.calls.filter((c) => c.name === "strokeText").map((c) => c.args[0])).toEqual(expect.arrayContaining(["Alpha", "Beta", "Gamma"]));
    // Each title is copied from its own region of the atlas: the regions never overlap.
    const copies = first.calls.filter((c) => c.name === "drawImage" && c.args[0] === atlas).map((c) => c.args.slice(1, 5) as number[]);
    expect(copies).toHaveLength(3);
    for (let i = 0; i < copies.length; i += 1) {
      for (let j = i + 1; j < copies.length; j += 1) {
        const [ax, ay, aw, ah] = copies[i];
        const [bx, by, bw, bh] = copies[j];
        expect(ax + aw <= bx || bx + bw <= ax || ay + ah <= by || by + bh <= ay).toBe(true);
      }
    }
    // The next drawing copies the same regions and strokes nothing new.
    const strokes = atlas.calls.filter((c) => c.name === "strokeText").length;
    const second = recorder();
    drawScene(second.ctx, view);
    expect(atlas.calls.filter((c) => c.name === "strokeText").length).toBe(strokes);
    expect(second.calls.filter((c) => c.name === "drawImage" && c.args[0] === atlas).map((c) => c.args.slice(1, 5))).toEqual(copies);
  });

  it("draws a big graph's nodes into its layer, pixel squares on the device grid, over several drawings", () => {
    const layout = syntheticLayout(8000, 4000, 10);
    const { layers, surfaces, now } = layered();
    const view = testScene(layout, { camera: { x: 10, y: 10, zoom: 0.05 }, showLabels: false, layers, now, revision: 1 });
    const { ctx, calls } = recorder();
    let drawings = 0;
    let result;
    do {
      result = drawScene(ctx, { ...view, deadline: now() + 4 });
      drawings += 1;
    } while (result.pending && drawings < 200);
    expect(result.style).toBe("pixel");
    expect(drawings).toBeGreaterThan(2);
    // Nothing is put into the view's pixels: the layer holds the squares, 2 × 2 at this ratio.
    expect(calls.filter((c) => c.name === "putImageData")).toHaveLength(0);
    const squares = surfaces[0].calls.filter((c) => c.name === "rect");
    expect(squares).toHaveLength(8000);
    expect(squares.every((c) => c.args[2] === 2 && c.args[3] === 2 && Number.isInteger(c.args[0]))).toBe(true);
  });

  it("keeps asking for frames while the layer under a route is unfinished", () => {
    const layout = syntheticLayout(1000, 3000, 30);
    const { layers, now } = layered();
    const route = { stops: [{ id: layout.nodes[0].id, number: 1, hue: 171 }], current: 0 };
    const result = drawScene(recorder().ctx, testScene(layout, { layers, now, deadline: now() + 2, revision: 1, route, camera: { x: 10, y: 10, zoom: 0.5 } }));
    expect(result.style).toBe("fast");
    expect(result.pending).toBe(true);
  });
});

describe("label placement", () => {
  const measure = (text: string) => text.length * 7;

  function candidates(count: number, seed: number): LabelCandidate[] {
    let state = seed;
    const random = () => ((state = (state * 16807) % 2147483647) / 2147483647);
    return Array.from({ length: count }, (_, i) => ({
      id: `n${i}`,
      x: random() * 900,
      y: random() * 700,
      r: 3,
      text: `Note number ${i}${i % 5 === 0 ? " with a long, long title that must be cut to fit" : ""}`,
      tier: Math.floor(random() * 5),
      degree: Math.floor(random() * 10),
    }));
  }

  it.each([
    { width: 800, height: 600, count: 400 },
    { width: 300, height: 200, count: 200 },
    { width: 1600, height: 1000, count: 3000 },
  ])("places disjoint boxes inside a $width × $height canvas within the budget, tier by tier", ({ width, height, count }) => {
    const all = candidates(count, width);
    const placed = placeLabels(all, { width, height, measure });
    expect(placed.length).toBeGreaterThan(0);
    expect(placed.length).toBeLessThanOrEqual(labelBudget(width, height));
    for (let i = 0; i < placed.length; i += 1) {
      const a = placed[i];
      expect(a.cx - a.w / 2).toBeGreaterThanOrEqual(0);
      expect(a.cx + a.w / 2).toBeLessThanOrEqual(width);
      expect(a.cy - a.h / 2).toBeGreaterThanOrEqual(0);
      expect(a.cy + a.h / 2).toBeLessThanOrEqual(height);
      expect(a.w - 8).toBeLessThanOrEqual(Math.min(width - 12, a.tier <= 1 ? 320 : 190));
      if (i > 0) expect(a.tier).toBeGreaterThanOrEqual(placed[i - 1].tier);
      for (let j = 0; j < i; j += 1) {
        const b = placed[j];
        const apart = Math.abs(a.cx - b.cx) * 2 >= a.w + b.w || Math.abs(a.cy - b.cy) * 2 >= a.h + b.h;
        expect(apart).toBe(true);
      }
    }
  });

  it("places nothing on a canvas smaller than 32 × 20", () => {
    expect(placeLabels(candidates(5, 1), { width: 31, height: 100, measure })).toEqual([]);
  });

  it("promotes at most one hub per 120 × 86 cell and no more than the canvas carries", () => {
    const hubs = Array.from({ length: 300 }, (_, i) => ({ x: (i * 37) % 800, y: (i * 53) % 600, degree: 4 + (i % 9), tier: 3 }));
    promoteHubs(hubs, 5, 800, 600);
    const promoted = hubs.filter((hub) => hub.tier === 1);
    expect(promoted.length).toBeLessThanOrEqual(Math.max(3, (800 * 600) / 32000));
    expect(promoted.every((hub) => hub.degree >= 5)).toBe(true);
    const cells = promoted.map((hub) => `${Math.floor(hub.x / 120)}:${Math.floor(hub.y / 86)}`);
    expect(new Set(cells).size).toBe(cells.length);
  });
});

// ---- The engine ----

describe("the engine", () => {
  const small = () => layoutOf([note("a.md", ["b", "Ghost"]), note("b.md"), note("c.md", ["a"])]);

  it("opens a note on click, creates a missing one, and toggles the focus with Shift", () => {
    const { engine, events } = engineWith(small());
    click(engine, screenOf(engine, "a.md"));
    click(engine, screenOf(engine, "unresolved:ghost"));
    expect(events.filter((e) => "open" in (e as object) || "create" in (e as object))).toEqual([{ open: "a.md" }, { create: "Ghost" }]);
    click(engine, screenOf(engine, "b.md"), true);
    expect(engine.focused).toBe("b.md");
    click(engine, screenOf(engine, "b.md"), true);
    expect(engine.focused).toBeNull();
  });

  it("clears the focus on a click into empty space, and ignores clicks while refreshing", () => {
    const { engine, events } = engineWith(small());
    engine.focus("a.md");
    click(engine, { x: 2, y: 2 });
    expect(engine.focused).toBeNull();
    engine.setRefreshing(true);
    const before = events.length;
    click(engine, screenOf(engine, "a.md"));
    expect(events.length).toBe(before);
  });

  it("drags a node with its neighbours following, and pans the camera from empty space", () => {
    const { engine, host } = engineWith(small());
    const layout = engine.currentLayout();
    const b0 = { ...layout.byId.get("b.md")! };
    const from = screenOf(engine, "a.md");
    engine.pointerDown({ id: 1, ...from });
    for (let i = 1; i <= 20; i += 1) {
      host.time += 16;
      engine.pointerMove({ id: 1, x: from.x + i * 10, y: from.y + i * 4 });
      host.advance(16);
    }
    const a = screenOf(engine, "a.md");
    expect(a.x).toBeCloseTo(from.x + 200, 0);
    const b = layout.byId.get("b.md")!;
    expect(Math.hypot(b.x - b0.x, b.y - b0.y)).toBeGreaterThan(1);
    engine.pointerUp({ id: 1, x: from.x + 200, y: from.y + 80 });

    const camera = { ...engine.camera };
    engine.pointerDown({ id: 2, x: 5, y: 5 });
    engine.pointerMove({ id: 2, x: 3, y: 5 });
    expect(engine.camera.x).toBe(camera.x);
    engine.pointerMove({ id: 2, x: 65, y: 45 });
    expect(engine.camera.x).toBeCloseTo(camera.x + 60);
    expect(engine.camera.y).toBeCloseTo(camera.y + 40);
    engine.pointerUp({ id: 2, x: 65, y: 45 });
  });

  it("keeps the graph point under the pointer through a wheel zoom, and pinches with two pointers", () => {
    const { engine, host } = engineWith(small());
    const at = { x: 300, y: 200 };
    const before = toGraph(engine.camera, at.x, at.y);
    const zoom = engine.camera.zoom;
    engine.wheel(at.x, at.y, -100, 0);
    host.advance(400);
    expect(engine.camera.zoom).toBeCloseTo(zoom * Math.exp(0.16));
    const after = toGraph(engine.camera, at.x, at.y);
    expect(after.x).toBeCloseTo(before.x);
    expect(after.y).toBeCloseTo(before.y);

    const start = engine.camera.zoom;
    engine.pointerDown({ id: 1, x: 300, y: 300, touch: true });
    engine.pointerDown({ id: 2, x: 400, y: 300, touch: true });
    engine.pointerMove({ id: 2, x: 500, y: 300, touch: true });
    expect(engine.camera.zoom).toBeCloseTo(start * 2);
  });

  it("jumps without animation, floats nothing and keeps the overlay at 1 × 1 with motion off", () => {
    const loose = layoutOf([note("a.md", ["b"]), note("b.md"), note("c.md"), note("d.md")]);
    const still = engineWith(loose, { animate: false });
    expect(still.engine.isAnimating()).toBe(false);
    still.engine.zoomBy(1.35);
    expect(still.engine.isAnimating()).toBe(false);
    expect(still.engine.floating.size).toBe(0);
    expect([still.overlay.width, still.overlay.height]).toEqual([1, 1]);

    const moving = engineWith(layoutOf([note("a.md", ["b"]), note("b.md"), note("c.md"), note("d.md")]));
    moving.engine.zoomBy(1.35);
    expect(moving.engine.isAnimating()).toBe(true);
    moving.host.advance(400);
    expect(moving.engine.floating.size).toBe(2);
    expect(moving.overlay.width).toBe(800);

    // Nothing flies over an empty layout, so its overlay stays small until nodes arrive.
    const empty = engineWith(layoutOf([]));
    empty.host.advance(50);
    expect([empty.overlay.width, empty.overlay.height]).toEqual([1, 1]);
  });

  it("sizes the canvas to the device pixel ratio", () => {
    const { engine, host, canvas } = engineWith(small());
    expect([canvas.width, canvas.height]).toEqual([800, 600]);
    host.ratio = 2;
    engine.resized();
    host.advance(32);
    expect([canvas.width, canvas.height]).toEqual([1600, 1200]);
  });

  it("with an observed size, draws nothing until the first report and never reads the size itself", () => {
    const host = new FakeHost();
    host.sizeObserved = true;
    let reads = 0;
    host.size = () => {
      reads += 1;
      return { width: host.width, height: host.height };
    };
    const canvas = canvasStub();
    const engine = new GraphEngine(canvas, { ...defaultOptions(small()), overlay: null }, host);
    host.advance(200);
    expect(host.drawn.calls).toEqual([]);
    engine.resized({ width: 640, height: 480 });
    host.advance(200);
    expect([canvas.width, canvas.height, engine.width, engine.height]).toEqual([640, 480, 640, 480]);
    // A new ratio or a return to the page keeps the size last reported.
    host.ratio = 2;
    engine.resized();
    engine.visibilityChanged();
    host.advance(200);
    expect([canvas.width, canvas.height]).toEqual([1280, 960]);
    expect(reads).toBe(0);
  });

  it("with an observed size, applies a saved camera given before the first report at that report", () => {
    const host = new FakeHost();
    host.sizeObserved = true;
    const layout = small();
    layout.stepsLeft = 0;
    const node = layout.nodes[0];
    const savedCamera = { x: node.x, y: node.y, zoom: 2.5, aspectX: 1, aspectY: 1 };
    const engine = new GraphEngine(canvasStub(), { ...defaultOptions(layout), overlay: null, savedCamera, filterKey: "k" }, host);
    host.advance(100);
    engine.resized({ width: 640, height: 480 });
    host.advance(500);
    expect(engine.camera.zoom).toBe(2.5);
    expect(toScreen(engine.camera, node.x, node.y)).toEqual({ x: 320, y: 240 });
  });

  it("in the browser, sizes the canvas in a task of its own and draws at the new size in the frame after it", () => {
    // Without an overlay every call recorded is the main canvas's.
    const { engine, host, canvas } = engineWith(small(), { overlay: null });
    host.sizeApart = true;
    host.ratio = 2;
    engine.resized();
    const calls = host.drawn.calls;
    const from = calls.length;
    // The frame leaves the old drawing on show and asks for the size to change in a timer.
    host.advance(16);
    expect([canvas.width, canvas.height]).toEqual([800, 600]);
    expect(calls.slice(from).filter((c) => c.name === "clearRect")).toEqual([]);
    // The timer sizes the canvas and allocates it with a drawing of one pixel; the frame after it
    // draws the scene at the new ratio.
    host.advance(16);
    expect([canvas.width, canvas.height]).toEqual([1600, 1200]);
    const after = calls.slice(from).map((c) => `${c.name}(${c.args.join(",")})`);
    const touch = after.indexOf("clearRect(0,0,1,1)");
    expect(touch).toBeGreaterThanOrEqual(0);
    expect(after.slice(touch + 1)).toContain("setTransform(2,0,0,2,0,0)");
  });

  it("while the painter is behind, lets the simulation and the camera go on but draws nothing, then draws what is due", () => {
    const { engine, host } = engineWith(small(), { overlay: null });
    let busy = true;
    host.painterBusy = () => busy;
    const layout = engine.currentLayout();
    layout.stepsLeft = 30;
    const calls = host.drawn.calls;
    const from = calls.length;
    const revision = engine.revision;
    engine.pan(1, 0);
    host.advance(160);
    expect(calls.length).toBe(from);
    expect(engine.revision).toBeGreaterThan(revision);
    expect(engine.drawingPending()).toBe(true);
    busy = false;
    host.advance(32);
    expect(calls.slice(from).some((c) => c.name === "clearRect")).toBe(true);
    host.advance(2000);
    expect(engine.drawingPending()).toBe(false);
  });

  it("saves the camera 180 ms after the last change, never while focused, and at disposal", () => {
    const saved: unknown[] = [];
    const { engine, host } = engineWith(small(), { onSaveCamera: (camera) => saved.push(camera) });
    saved.length = 0;
    engine.pan(1, 0);
    host.advance(100);
    engine.pan(1, 0);
    host.advance(150);
    expect(saved).toHaveLength(0);
    host.advance(100);
    expect(saved).toHaveLength(1);
    engine.focus("a.md");
    host.advance(1000);
    engine.pan(1, 0);
    host.advance(400);
    expect(saved).toHaveLength(1);
    engine.focus(null);
    engine.pan(-1, 0);
    engine.dispose();
    expect(saved).toHaveLength(2);
    expect(host.frames.size).toBe(0);
    expect(host.timers.size).toBe(0);
  });

  it.each([
    { name: "a small graph", layout: () => small(), redraws: true },
    { name: "a graph of 1,000 nodes", layout: () => syntheticLayout(1000, 0), redraws: false },
  ])("hovering a node of $name draws again only when the style shows the hover: $redraws", ({ layout, redraws }) => {
    const graph = layout();
    graph.stepsLeft = 0;
    const { engine, host } = engineWith(graph, { overlay: null, animate: false });
    const node = graph.nodes[graph.nodes.length >> 1];
    const before = host.drawn.calls.length;
    engine.pointerMove({ id: 9, ...screenOf(engine, node.id) });
    host.advance(64);
    expect(engine.hovered).toBe(node.id);
    engine.pointerLeave();
    host.advance(64);
    expect(engine.hovered).toBe(null);
    expect(host.drawn.calls.length > before).toBe(redraws);
  });

  it("shows the card after hovering 420 ms, on a long touch and on the context menu key", () => {
    const { engine, host, events } = engineWith(small());
    const at = screenOf(engine, "b.md");
    engine.pointerMove({ id: 9, ...at });
    host.advance(32);
    expect(engine.hovered).toBe("b.md");
    host.advance(300);
    expect(events).not.toContainEqual({ inspect: "b.md", menu: false });
    host.advance(200);
    expect(events).toContainEqual({ inspect: "b.md", menu: false });

    engine.pointerDown({ id: 3, ...screenOf(engine, "a.md"), touch: true });
    host.advance(500);
    expect(events).toContainEqual({ inspect: "a.md", menu: true });
    engine.pointerUp({ id: 3, ...screenOf(engine, "a.md"), touch: true });
    expect(events.filter((e) => "open" in (e as object))).toEqual([]);

    engine.focus("c.md");
    expect(engine.contextMenu(null)).toBe(true);
    expect(events).toContainEqual({ inspect: "c.md", menu: true });
  });

  it("keeps the graph centred when the view is resized during the first zoom-in, after it and after a pan", () => {
    const host = new FakeHost();
    host.sizeObserved = true;
    const layout = layoutOf([note("Only.md")]);
    const node = layout.nodes[0];
    const engine = new GraphEngine(canvasStub(), { ...defaultOptions(layout), overlay: null, filterKey: "k" }, host);
    const at = () => {
      const p = toScreen(engine.camera, node.x, node.y);
      return [Math.round(p.x * 10) / 10, Math.round(p.y * 10) / 10];
    };
    engine.resized({ width: 700, height: 782 });
    host.advance(100);
    expect(engine.isAnimating()).toBe(true);
    // The status bar appears under the view while it zooms in.
    engine.resized({ width: 700, height: 757 });
    host.advance(16);
    expect(at()).toEqual([350, 378.5]);
    host.advance(800);
    expect(engine.isAnimating()).toBe(false);
    expect(at()).toEqual([350, 378.5]);
    engine.resized({ width: 600, height: 757 });
    host.advance(16);
    expect(at()).toEqual([300, 378.5]);
    // Once the user has moved the camera, a resize keeps the point at the centre where it is.
    engine.pan(1, 0);
    host.advance(16);
    const panned = at();
    engine.resized({ width: 800, height: 757 });
    host.advance(16);
    expect(at()).toEqual([panned[0] + 100, panned[1]]);
  });

  it("first shows a small graph zoomed out and animates to the fit", () => {
    const host = new FakeHost();
    const engine = new GraphEngine(canvasStub(), { ...defaultOptions(small()), filterKey: "k" }, host);
    host.advance(16);
    const fitted = engine.fittedCamera();
    expect(engine.camera.zoom).toBeLessThan(fitted.zoom);
    host.advance(800);
    expect(engine.camera.zoom).toBeCloseTo(engine.fittedCamera().zoom);
  });
});
