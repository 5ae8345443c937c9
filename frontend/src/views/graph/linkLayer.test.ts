import { afterEach, describe, expect, it, vi } from "vitest";
import { browserSurface, LabelCache, LinkLayers, type LayerPhase, type LinkPass, type Surface } from "./linkLayer";
import type { GraphLink } from "./model";

// Surfaces that count the segments drawn on them and advance a clock per stroke, so that a slice
// ends after a known amount of work.
function surfaces(clock: { t: number }) {
  const made: Array<{ segments: number; cleared: number }> = [];
  const make = (width: number, height: number): Surface => {
    const record = { segments: 0, cleared: 0 };
    made.push(record);
    const ctx = new Proxy(
      {},
      {
        get: (_target, key: string) => {
          if (key === "lineTo") return () => (record.segments += 1);
          if (key === "stroke") return () => (clock.t += 2);
          if (key === "clearRect") return () => (record.cleared += 1);
          return () => undefined;
        },
        set: () => true,
      },
    ) as Surface["ctx"];
    return { canvas: { width, height }, ctx, source: record };
  };
  return { make, made };
}

function links(count: number): GraphLink[] {
  return Array.from({ length: count }, (_, i) => ({
    source: { x: i % 50, y: 0 } as GraphLink["source"],
    target: { x: (i % 50) + 10, y: 10 } as GraphLink["target"],
  }));
}

function pass(key: string, list: GraphLink[]): LinkPass {
  return { key, links: list, alpha: 0.4, width: 1, colour: "#979bad", accept: () => true, skip: () => false };
}

describe("the link layer", () => {
  it("draws a big set of links over several frames, each frame within its slice, and shows the layer moved", () => {
    const clock = { t: 0 };
    const { make, made } = surfaces(clock);
    const layers = new LinkLayers(make, () => clock.t);
    const list = links(5000);
    const shown: number[][] = [];
    const main = { globalAlpha: 1, drawImage: (_s: unknown, ...rect: number[]) => shown.push(rect) };
    const camera = { x: 100, y: 50, zoom: 1 };
    let frames = 0;
    do {
      const before = clock.t;
      layers.render(main as never, camera, 800, 600, pass("a", list));
      // Each stroke costs 2 ticks; the slice stops at the first stroke after 6 ticks.
      expect(clock.t - before).toBeLessThanOrEqual(8);
      frames += 1;
    } while (layers.pending && frames < 100);
    expect(layers.pending).toBe(false);
    expect(frames).toBeGreaterThan(3);
    expect(made[0].segments).toBe(5000);
    // A pan within the margin moves the finished layer without drawing anything again.
    layers.render(main as never, { ...camera, x: 130 }, 800, 600, pass("a", list));
    expect(layers.pending).toBe(false);
    // Only the part of the layer that the view sees is copied, onto the whole view.
    const margin = Math.round(0.2 * 800);
    expect(shown.at(-1)).toEqual([margin + 100 - 130, margin, 800, 600, 0, 0, 800, 600]);
    // A zoom starts a new layer while the old one stands in, scaled: layer point (u, v) lands at
    // camera + (u - margin - drawn camera) × 2, so the view's left edge is u = margin + 100 - 50.
    layers.render(main as never, { ...camera, zoom: 2 }, 800, 600, pass("b", list));
    expect(layers.pending).toBe(true);
    const [u, v, w, h, dx, dy, dw, dh] = shown.at(-1)!;
    expect([u, v, w, h]).toEqual([margin + 100 - 50, margin + 50 - 25, 400, 300]);
    expect([dx, dy, dw, dh]).toEqual([0, 0, 800, 600]);
  });
});

describe("the layer's phases and hand-overs", () => {
  // A phase that records the chunks it drew and costs one tick per item.
  function phase(count: number, chunk: number, clock: { t: number }, drawn: Array<[number, number]>): LayerPhase {
    return {
      count,
      chunk,
      draw: (_ctx, from, to) => {
        drawn.push([from, to]);
        clock.t += to - from;
      },
    };
  }

  const main = () => ({ globalAlpha: 1, drawImage: () => undefined });
  const camera = { x: 0, y: 0, zoom: 1 };

  it("draws the phases after the links in chunks, stops at the deadline after one chunk, and finishes only with the last phase", () => {
    const clock = { t: 0 };
    const { make } = surfaces(clock);
    const layers = new LinkLayers(make, () => clock.t);
    const drawn: Array<[number, number]> = [];
    const withPhases = { ...pass("a", links(10)), phases: [phase(10, 4, clock, drawn), phase(3, 8, clock, drawn)] };
    // A deadline already passed still lets one chunk through, so the layer advances on any machine.
    let frames = 0;
    do {
      const before = drawn.length;
      layers.render(main() as never, camera, 400, 300, withPhases, clock.t);
      expect(drawn.length - before).toBeLessThanOrEqual(1);
      frames += 1;
    } while (layers.pending && frames < 40);
    expect(drawn).toEqual([
      [0, 4],
      [4, 8],
      [8, 10],
      [0, 3],
    ]);
    expect(layers.pending).toBe(false);
  });

  it("finishes a layer whose base is unchanged when only the positions moved, and starts again for a new base", () => {
    const clock = { t: 0 };
    const { make, made } = surfaces(clock);
    const layers = new LinkLayers(make, () => clock.t);
    const list = links(5000);
    const step = (key: string, base: string) => layers.render(main() as never, camera, 800, 600, { ...pass(key, list), base });
    step("1|z1", "z1");
    step("2|z1", "z1");
    step("3|z1", "z1");
    // One surface, drawn on without a restart: every link once.
    while (layers.pending) step("3|z1", "z1");
    expect(made).toHaveLength(1);
    expect(made[0].segments).toBe(5000);
    // The finished layer is for "1|z1"; the current key needs a new one, on a second surface.
    step("3|z1", "z1");
    expect(layers.pending).toBe(true);
    // A new zoom abandons the layer in progress and its surface serves the next one.
    step("3|z2", "z2");
    step("3|z3", "z3");
    expect(made).toHaveLength(2);
  });

  it("advances a hidden layer without showing anything while the finished one stands in", () => {
    const clock = { t: 0 };
    const { make } = surfaces(clock);
    const layers = new LinkLayers(make, () => clock.t);
    const list = links(3000);
    const shown: unknown[] = [];
    const target = { globalAlpha: 1, drawImage: (...args: unknown[]) => shown.push(args) };
    // Nothing stands in for the first layer: the frame must draw to show its progress.
    layers.render(target as never, camera, 800, 600, pass("a", list));
    expect(layers.continueBack()).toBe(true);
    while (layers.pending) layers.render(target as never, camera, 800, 600, pass("a", list));
    layers.render(target as never, camera, 800, 600, pass("b", list));
    const before = shown.length;
    let frames = 0;
    let changed = false;
    while (!changed && frames < 100) {
      changed = layers.continueBack();
      frames += 1;
    }
    expect(changed).toBe(true);
    expect(frames).toBeGreaterThan(1);
    expect(shown.length).toBe(before);
    expect(layers.pending).toBe(false);
  });
});

describe("the kept labels", () => {
  function labelSurfaces() {
    const calls: Array<{ name: string; args: number[] }> = [];
    const make = (width: number, height: number): Surface => {
      const ctx = new Proxy({}, { get: (_t, key: string) => (...args: number[]) => calls.push({ name: key, args }), set: () => true }) as Surface["ctx"];
      return { canvas: { width, height }, ctx, source: "labels" };
    };
    return { make, calls };
  }

  const label = (cx: number, cy: number, w: number) => ({ id: `${cx}`, text: "t", tier: 2, cx, cy, w, h: 18 });

  it("copies and clears only the box its labels cover, and moves them with a pan", () => {
    const { make, calls } = labelSurfaces();
    const cache = new LabelCache(make);
    const copies: number[][] = [];
    const main = { globalAlpha: 1, drawImage: (_s: unknown, ...rect: number[]) => copies.push(rect) };
    cache.begin("k1", 800, 600, 2, "base", { x: 10, y: 20 });
    cache.setPlaced([label(100, 100, 40), label(300, 200, 60)]);
    expect(cache.show(main as never, "k1", 800, 600)).toBe(true);
    // The box runs from the first label's left edge (less the halo) to the second's right edge.
    const box = { left: 100 - 20 - 6, top: 100 - 9 - 4, right: 300 + 30 + 6, bottom: 200 + 9 + 4 };
    const size = [box.right - box.left, box.bottom - box.top];
    expect(copies.at(-1)).toEqual([box.left * 2, box.top * 2, size[0] * 2, size[1] * 2, box.left, box.top, ...size]);
    expect(cache.show(main as never, "k2", 800, 600)).toBe(false);
    // A pan by (+15, -5) shows the same pixels moved.
    expect(cache.showMoved(main as never, "base", { x: 25, y: 15 }, 800, 600)).toBe(true);
    expect(copies.at(-1)!.slice(4, 6)).toEqual([box.left + 15, box.top - 5]);
    expect(cache.showMoved(main as never, "other", { x: 25, y: 15 }, 800, 600)).toBe(false);
    // The next labels clear what the last ones covered, not the whole surface.
    calls.length = 0;
    cache.begin("k3", 800, 600, 2, "base");
    const cleared = calls.filter((c) => c.name === "clearRect").map((c) => c.args);
    expect(cleared).toEqual([[box.left * 2, box.top * 2, size[0] * 2, size[1] * 2]]);
  });
});

describe("surfaces allocated apart and kept for reuse", () => {
  // A factory whose surfaces are not ready until the test says so, as the browser's are while their
  // pixels are allocated in a task of their own; it records what is handed back.
  function lateSurfaces(clock: { t: number }) {
    const { make: inner, made } = surfaces(clock);
    const recycled: Surface[] = [];
    const issued: Surface[] = [];
    const make = Object.assign(
      (width: number, height: number): Surface => {
        const surface = { ...inner(width, height), ready: false };
        issued.push(surface);
        return surface;
      },
      { recycle: (surface: Surface) => void recycled.push(surface) },
    );
    return { make, made, issued, recycled };
  }

  it("begins a layer only once its surface is ready, showing the finished one meanwhile, and hands every surface back", () => {
    const clock = { t: 0 };
    const { make, made, issued, recycled } = lateSurfaces(clock);
    const layers = new LinkLayers(make, () => clock.t);
    const shown: unknown[] = [];
    const main = { globalAlpha: 1, drawImage: (...args: unknown[]) => shown.push(args) };
    const camera = { x: 0, y: 0, zoom: 1 };
    const list = links(200);
    // Waiting for the first surface: nothing drawn or shown, still pending, no new surface asked for.
    for (let frame = 0; frame < 3; frame += 1) {
      expect(layers.render(main as never, camera, 400, 300, pass("a", list))).toBe(true);
      expect(layers.continueBack()).toBe(false);
    }
    expect(layers.pending).toBe(true);
    expect(issued).toHaveLength(1);
    expect(made[0].segments).toBe(0);
    expect(shown).toHaveLength(0);
    // Once it is ready the frame must draw, and the layer is drawn on that surface.
    issued[0].ready = true;
    expect(layers.continueBack()).toBe(true);
    while (layers.pending) layers.render(main as never, camera, 400, 300, pass("a", list));
    expect(made[0].segments).toBe(200);
    // A new key waits for a second surface while the finished layer stands in.
    const before = shown.length;
    layers.render(main as never, { ...camera, zoom: 2 }, 400, 300, pass("b", list));
    expect(issued).toHaveLength(2);
    expect(shown.length).toBe(before + 1);
    expect(made[1].segments).toBe(0);
    layers.release();
    expect(recycled).toEqual([issued[0], issued[1]]);
    expect(layers.pending).toBe(false);
  });

  it("keeps labels waiting while their surface is allocated, and hands it back when resized or released", () => {
    const clock = { t: 0 };
    const { make, issued, recycled } = lateSurfaces(clock);
    const cache = new LabelCache(make);
    expect(cache.ready(400, 300, 1)).toBe(false);
    expect(cache.ready(400, 300, 1)).toBe(false);
    expect(issued).toHaveLength(1);
    issued[0].ready = true;
    expect(cache.ready(400, 300, 1)).toBe(true);
    expect(cache.begin("k", 400, 300, 1)).not.toBeNull();
    // A new size takes a new surface and gives the old one back.
    expect(cache.ready(500, 300, 1)).toBe(false);
    expect(recycled).toEqual([issued[0]]);
    cache.release();
    expect(recycled).toEqual([issued[0], issued[1]]);
  });
});

describe("the page's pool of big surfaces", () => {
  // jsdom has no canvas drawing: a context that accepts every call stands in.
  function withCanvases() {
    vi.useFakeTimers();
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => new Proxy({}, { get: () => () => undefined, set: () => true }) as never);
  }

  function setVisibility(state: "visible" | "hidden") {
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => state });
    document.dispatchEvent(new Event("visibilitychange"));
  }

  // A surface allocated and handed back, as a closing graph hands back its layers.
  function kept(width: number): Surface {
    const surface = browserSurface(width, 600)!;
    vi.runOnlyPendingTimers();
    expect(surface.ready).toBe(true);
    browserSurface.recycle!(surface);
    return surface;
  }

  afterEach(() => {
    setVisibility("visible");
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it.each([
    ["taken again soon after", (surface: Surface) => expect(browserSurface(surface.canvas.width, 600)).toBe(surface)],
    [
      "freed a quarter of a minute after",
      (surface: Surface) => {
        vi.advanceTimersByTime(15000);
        expect(surface.canvas.width).toBe(0);
        expect(browserSurface(1001, 600)).not.toBe(surface);
      },
    ],
    [
      "freed at once when the page is hidden",
      (surface: Surface) => {
        setVisibility("hidden");
        expect(surface.canvas).toMatchObject({ width: 0, height: 0 });
      },
    ],
  ])("keeps a surface handed back: %s", (_name, check) => {
    withCanvases();
    const surface = kept(1001);
    expect(surface.canvas.width).toBe(1001);
    check(surface);
  });
});
