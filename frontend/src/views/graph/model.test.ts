import { describe, expect, it } from "vitest";
import type { NoteMeta } from "../../api/types";
import { LinkIndex } from "../../lib/links";
import { runNow } from "../../lib/sliced";
import {
  backboneSeed,
  buildLayoutTask,
  countCrossings,
  DEFAULT_FILTERS,
  graphDataTask,
  groupHash,
  HASH_PALETTE,
  layoutRequestTask,
  settleTask,
  simulationStep,
  spatialIndexTask,
  spiralSeed,
  stepBudget,
  tagGroupColor,
  untangleTask,
  verticesTask,
  type GraphFilters,
  type GraphLayout,
  type GraphVertices,
} from "./model";
import { testNote } from "./testGraph";

const note = testNote;

const vertices = (notes: NoteMeta[]): GraphVertices => runNow(verticesTask(new LinkIndex(notes)));
const data = (notes: NoteMeta[], filters: Partial<GraphFilters> = {}) => runNow(graphDataTask(vertices(notes), { ...DEFAULT_FILTERS, ...filters }));
const layoutOf = (notes: NoteMeta[], filters: Partial<GraphFilters> = {}, previous: GraphLayout | null = null) =>
  runNow(buildLayoutTask(data(notes, filters), filters.center ?? null, previous));
const positions = (layout: GraphLayout) => layout.nodes.map((node) => [node.id, node.x, node.y]);

// A deterministic generator, so that generated graphs are the same on every run.
function lcg(seed: number) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

function randomGraph(n: number, extra: number, seed: number): NoteMeta[] {
  const random = lcg(seed);
  const name = (i: number) => `n${i}.md`;
  const links: string[][] = Array.from({ length: n }, () => []);
  for (let i = 1; i < n; i += 1) links[Math.floor(random() * i)].push(`n${i}`);
  for (let k = 0; k < extra; k += 1) links[Math.floor(random() * n)].push(`n${Math.floor(random() * n)}`);
  return links.map((targets, i) => note(name(i), targets));
}

describe("vertices and graph data", () => {
  it("drops self links and repeated targets, and merges unresolved targets by key", () => {
    const graph = data([note("A.md", ["A", "B", "b", "B.md"]), note("B.md"), note("C.md", ["Missing", "missing.md"]), note("D.md", ["missing"])]);
    expect(graph.links).toEqual([
      ["A.md", "B.md"],
      ["C.md", "unresolved:missing"],
      ["D.md", "unresolved:missing"],
    ]);
    const missing = graph.nodes.find((node) => node.unresolved)!;
    expect(missing).toMatchObject({ id: "unresolved:missing", title: "Missing", path: null, degree: 2, color: "" });
  });

  it("orders notes by resolution order, then unresolved targets by id, with incoming lists", () => {
    const v = vertices([note("b.md", ["zeta", "a"]), note("a.md", ["b", "alpha"])]);
    expect(v.list.map((vertex) => vertex.id)).toEqual(["a.md", "b.md", "unresolved:alpha", "unresolved:zeta"]);
    expect(v.byId.get("b.md")!.outgoing).toEqual(["a.md", "unresolved:zeta"]);
    expect(v.byId.get("a.md")!.incoming).toEqual(["b.md"]);
  });

  it("keeps the vertices of a map carried over to a snapshot that changes no link", () => {
    const notes = [note("a.md", ["b"]), note("b.md")];
    const index = new LinkIndex(notes);
    const edited = [{ ...notes[0], word_count: 9 }, notes[1]];
    const carried = index.carriedTo(edited)!;
    expect(carried.shape).toBe(index.shape);
  });

  it.each([
    { name: "search keeps the center", filters: { center: "hub.md", search: "leaf1" }, ids: ["hub.md", "leaf1.md"] },
    { name: "tag prefix", filters: { tag: "#Work" }, ids: ["leaf1.md", "leaf2.md"] },
    { name: "unresolved hidden", filters: { showUnresolved: false }, ids: ["hub.md", "leaf1.md", "leaf2.md", "lone.md"] },
    {
      name: "orphans hidden: a note whose only link leads to a filtered-out note disappears",
      filters: { showOrphans: false, showUnresolved: false },
      ids: ["hub.md", "leaf1.md", "leaf2.md"],
    },
    { name: "depth 1 around a leaf", filters: { center: "leaf1.md", depth: 1 }, ids: ["leaf1.md", "hub.md"] },
    { name: "depth 2 around a leaf", filters: { center: "leaf1.md", depth: 2 }, ids: ["leaf1.md", "hub.md", "leaf2.md"] },
    { name: "local center never dropped as orphan", filters: { center: "lone.md", showOrphans: false, showUnresolved: false }, ids: ["lone.md"] },
  ])("filters: $name", ({ filters, ids }) => {
    const notes = [note("hub.md", ["leaf1", "leaf2"]), note("leaf1.md", [], ["work/a"]), note("leaf2.md", [], ["work"]), note("lone.md", ["ghost"])];
    expect(data(notes, filters).nodes.map((node) => node.id).sort()).toEqual(ids.slice().sort());
  });

  it("seeds five unlinked nodes on the spiral at the radii of the golden angle", () => {
    const notes = ["a", "b", "c", "d", "e"].map((name) => note(`${name}.md`));
    const layout = layoutOf(notes);
    runNow(settleTask(layout, { reseed: true, repel: 240, distance: 105 }));
    const radii = data(notes).nodes.map((node) => Math.hypot(node.x, node.y));
    expect(radii.map((r) => Math.round(r * 10) / 10)).toEqual([0, 32, 45.3, 55.4, 64]);
    expect(spiralSeed(1).x).toBeCloseTo(32 * Math.cos(Math.PI * (3 - Math.sqrt(5))));
  });
});

describe("colours and budgets", () => {
  it.each([
    [[], ""],
    [["Projects/x"], HASH_PALETTE[Math.abs(groupHash("projects")) % 6]],
    [["project/x"], "#38d6ae"],
    [["Журнал"], "#ffb352"],
    [["знания/граф"], "#a688ff"],
    [["design", "daily"], "#718ffa"],
  ])("tag group of %j is %s", (tags, colour) => {
    expect(tagGroupColor(tags)).toBe(colour);
  });

  it("hashes Cyrillic words and long words in signed 32-bit arithmetic", () => {
    // "кошка": 1082·31⁴ + 1086·31³ + 1096·31² + 1082·31 + 1072, which still fits in 32 bits.
    expect(groupHash("кошка")).toBe(1032690618);
    expect(tagGroupColor(["кошка"])).toBe(HASH_PALETTE[1032690618 % 6]);
    // "overflowing" leaves 32 bits behind: wrapped it is negative and takes the entry of its
    // absolute value; unwrapped arithmetic would pick another colour.
    expect(groupHash("overflowing")).toBe(-1130083168);
    expect(tagGroupColor(["Overflowing/x"])).toBe("#3b82f6");
  });

  it("colours an untagged note by its first folder and leaves root notes uncoloured", () => {
    const nodes = data([note("Design/a.md"), note("b.md")]).nodes;
    expect(nodes.map((node) => [node.id, node.color])).toEqual([["b.md", ""], ["Design/a.md", "#718ffa"]]);
  });

  it.each([
    [0, 96],
    [1, 96],
    [1000, 96],
    [1667, 95],
    [10000, 16],
    [40000, 6],
  ])("budget of %i nodes is %i steps", (n, steps) => expect(stepBudget(n)).toBe(steps));
});

describe("layouts", () => {
  it("carries positions over a refresh that adds a note, and steps only for identical graphs", () => {
    const notes = [note("a.md", ["b"]), note("b.md", ["c"]), note("c.md")];
    const first = layoutOf(notes);
    runNow(settleTask(first, { reseed: true, repel: 240, distance: 105 }));
    first.stepsLeft = 7;
    const same = layoutOf(notes, {}, first);
    expect(same.stepsLeft).toBe(7);
    expect(positions(same)).toEqual(positions(first));
    const grown = layoutOf([...notes, note("d.md", ["a"])], {}, first);
    expect(grown.stepsLeft).toBe(stepBudget(4));
    for (const node of first.nodes) expect([grown.byId.get(node.id)!.x, grown.byId.get(node.id)!.y]).toEqual([node.x, node.y]);
    // Another center does not carry positions over.
    const local = layoutOf(notes, { center: "a.md" }, first);
    expect(local.byId.get("b.md")!.x).not.toBe(first.byId.get("b.md")!.x);
    expect(layoutOf([], {}, first).stepsLeft).toBe(0);
  });

  it("never moves anchors or the center during steps, and gives identical positions on every run", () => {
    const notes = randomGraph(60, 30, 7);
    const run = () => {
      const layout = runNow(buildLayoutTask(data(notes), null, null, new Map([["n3.md", { x: 500, y: -200 }]])));
      runNow(settleTask(layout, { reseed: true, repel: 240, distance: 105 }));
      return layout;
    };
    const a = run();
    expect(a.byId.get("n3.md")).toMatchObject({ x: 500, y: -200, vx: 0, vy: 0 });
    expect(positions(run())).toEqual(positions(a));

    const local = layoutOf(notes, { center: "n1.md", depth: 3 });
    const center = { ...local.byId.get("n1.md")! };
    for (let i = 0; i < 20; i += 1) runNow(simulationStep(local, { repel: 240, distance: 105 }));
    expect([local.byId.get("n1.md")!.x, local.byId.get("n1.md")!.y]).toEqual([center.x, center.y]);
  });

  it("settles to the same positions whatever slices the work is cut into", () => {
    const notes = randomGraph(120, 40, 3);
    const v = vertices(notes);
    const request = () => layoutRequestTask({ vertices: v, filters: DEFAULT_FILTERS, previous: null, repel: 240, distance: 105 });
    const whole = runNow(request());
    const task = request();
    let step = task.next();
    let yields = 0;
    while (!step.done) {
      yields += 1;
      step = task.next();
    }
    expect(yields).toBeGreaterThan(10);
    expect(positions(step.value)).toEqual(positions(whole));
  });

  it("stops the steps when the fastest node is slower than the threshold, and then zeroes velocities", () => {
    const layout = layoutOf([note("a.md")]);
    layout.nodes[0].vx = 0.001;
    runNow(simulationStep(layout, { repel: 240, distance: 105 }));
    expect(layout.stepsLeft).toBe(0);
    expect(layout.nodes[0].vx).toBe(0);
  });

  it("leaves large graphs to the live simulation, unchanged", () => {
    const notes = randomGraph(721, 0, 1);
    const layout = layoutOf(notes);
    const before = positions(layout);
    runNow(settleTask(layout, { reseed: true, repel: 240, distance: 105 }));
    expect(positions(layout)).toEqual(before);
    expect(layout.stepsLeft).toBe(stepBudget(721));
  });
});

describe("seeding and untangling", () => {
  it("radial seeding puts the hub at the origin and its leaves around it", () => {
    const notes = [note("hub.md", ["a", "b", "c", "d"]), note("a.md"), note("b.md"), note("c.md"), note("d.md")];
    const layout = layoutOf(notes);
    runNow(settleTask(layout, { reseed: true, repel: 240, distance: 105 }));
    const hub = layout.byId.get("hub.md")!;
    for (const id of ["a.md", "b.md", "c.md", "d.md"]) {
      const leaf = layout.byId.get(id)!;
      expect(Math.hypot(leaf.x - hub.x, leaf.y - hub.y)).toBeGreaterThan(40);
    }
  });

  it("abandons the backbone seeding for a 200-node tree with an 18-node path", () => {
    // A path of 18 notes, each with leaves hanging off, 200 notes in all.
    const notes: NoteMeta[] = [];
    const pathLength = 18;
    const links: string[][] = Array.from({ length: 200 }, () => []);
    for (let i = 0; i + 1 < pathLength; i += 1) links[i].push(`n${i + 1}`);
    for (let i = pathLength; i < 200; i += 1) links[1 + ((i - pathLength) % (pathLength - 2))].push(`n${i}`);
    for (let i = 0; i < 200; i += 1) notes.push(note(`n${i}.md`, links[i]));
    const layout = layoutOf(notes);
    expect(backboneSeed(layout, 105)).toBe(false);
    const seeds = positions(layoutOf(notes));
    expect(positions(layout)).toEqual(seeds);
  });

  it("never raises the crossing count, and lowers it over generated graphs of 50 to 180 nodes", () => {
    let before = 0;
    let after = 0;
    for (let seed = 1; seed <= 12; seed += 1) {
      const n = 50 + ((seed * 37) % 131);
      const layout = layoutOf(randomGraph(n, Math.floor(n / 3), seed));
      // Spiral seeds cross a lot; untangling works on them directly here.
      const start = countCrossings(layout.links);
      runNow(untangleTask(layout));
      const end = countCrossings(layout.links);
      expect(end).toBeLessThanOrEqual(start);
      before += start;
      after += end;
    }
    expect(after).toBeLessThan(before);
  });

  it("does not swap the center or anchored nodes", () => {
    const layout = runNow(buildLayoutTask(data(randomGraph(60, 40, 5)), null, null, new Map([["n0.md", { x: 0, y: 0 }]])));
    const anchored = { ...layout.byId.get("n0.md")! };
    runNow(untangleTask(layout));
    expect(layout.byId.get("n0.md")!.x).toBe(anchored.x);
  });
});

describe("the spatial index", () => {
  it("answers the nodes of the covered cells, or nothing for too large a rectangle", () => {
    const nodes = Array.from({ length: 400 }, (_, i) => ({ ...spiralSeed(i), id: `n${i}` })) as never[];
    const index = runNow(spatialIndexTask(nodes));
    const found = index.query(-10, -10, 10, 10)!;
    expect(found.map((node: { id: string }) => node.id)).toContain("n0");
    for (const node of found as Array<{ x: number; y: number }>) {
      expect(Math.abs(node.x)).toBeLessThan(320);
      expect(Math.abs(node.y)).toBeLessThan(320);
    }
    expect(index.query(-1e6, -1e6, 1e6, 1e6)).toBeNull();
  });
});
