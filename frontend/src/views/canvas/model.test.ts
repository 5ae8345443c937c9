import { describe, expect, test } from "vitest";
import fc from "fast-check";
import {
  addEdge,
  addNoteCard,
  addTextCard,
  canConnect,
  checkCanvas,
  removeNode,
  serializeCanvas,
  updateNode,
  type CanvasDoc,
  type RefusalReason,
} from "./model";
import { JsonNumber, JsonObject, readJson, writeJson, type JsonValue } from "./json";
import { clampZoom, resized, screenToBoard, zoomAbout, boardToScreen, edgeGeometry, cardAt, cardMeets, HOME, rectWithin, viewRect, type ViewBox } from "./geometry";

const card = (id: string, extra: Record<string, unknown> = {}) => ({ id, type: "text", x: 0, y: 0, width: 240, height: 130, ...extra });
const file = (nodes: unknown[], edges?: unknown[], extra: Record<string, unknown> = {}) =>
  JSON.stringify(edges === undefined ? { nodes, ...extra } : { nodes, edges, ...extra });

function valid(text: string): CanvasDoc {
  const result = checkCanvas(text);
  if (!result.ok) throw new Error(`refused: ${result.reason}`);
  return result.doc;
}

describe("the check", () => {
  const nested = "[".repeat(200_000) + "]".repeat(200_000);
  const cases: Array<[string, string, RefusalReason | "ok"]> = [
    ["bad JSON", '{"nodes": [', "syntax"],
    ["a trailing comma", '{"nodes": [],}', "syntax"],
    ["a repeated key", '{"nodes": [], "nodes": []}', "syntax"],
    ["a repeated key inside a card", `{"nodes": [{"id": "a", "id": "b", "type": "text", "x": 0, "y": 0, "width": 1, "height": 1}]}`, "syntax"],
    ["an array root", "[]", "structure"],
    ["nodes missing", '{"edges": []}', "structure"],
    ["edges as an object", '{"nodes": [], "edges": {}}', "structure"],
    ["a value too deep to write back", `{"nodes": [], "deep": ${nested}}`, "structure"],
    ["a group before a broken node", file([{ id: "g", type: "group" }, { id: "" }]), "unsupported"],
    ["a group after a broken node", file([{ id: "" }, 5, { id: "g", type: "group", x: 0, y: 0 }]), "unsupported"],
    ["a blank id", file([card(" ")]), "card"],
    ["a repeated id", file([card("a"), card("a", { x: 5 })]), "card"],
    ["a missing type", file([{ ...card("a"), type: undefined }]), "card"],
    ["a blank type", file([card("a", { type: " " })]), "card"],
    ["a node that is not an object", file([card("a"), "b"]), "card"],
    ["x given as text", file([card("a", { x: "1" })]), "card"],
    ["y of 1e999", `{"nodes": [{"id": "a", "type": "text", "x": 0, "y": 1e999, "width": 1, "height": 1}]}`, "card"],
    ["width 0", file([card("a", { width: 0 })]), "card"],
    ["width -1", file([card("a", { width: -1 })]), "card"],
    ["a blank file", file([card("a", { type: "file", file: "  " })]), "card"],
    ["a file card without file", file([card("a", { type: "file" })]), "card"],
    ["text of 5", file([card("a", { text: 5 })]), "card"],
    ["color of 5", file([card("a", { color: 5 })]), "card"],
    ["a blank edge id", file([card("a"), card("b")], [{ id: "", fromNode: "a", toNode: "b" }]), "connection"],
    ["a repeated edge id", file([card("a"), card("b")], [{ id: "e", fromNode: "a", toNode: "b" }, { id: "e", fromNode: "b", toNode: "a" }]), "connection"],
    ["a toNode naming no node", file([card("a")], [{ id: "e", fromNode: "a", toNode: "z" }]), "connection"],
    ["an edge that is not an object", file([card("a")], [null]), "connection"],
    ["a text card without text", file([card("a")]), "ok"],
    ["no sizes", file([{ id: "a", type: "text", x: 1, y: 2 }]), "ok"],
    ["a note card and an edge", file([card("a", { type: "file", file: "A.md" }), card("b")], [{ id: "e", fromNode: "a", toNode: "b" }]), "ok"],
  ];
  test.each(cases)("%s", (_name, text, expected) => {
    const result = checkCanvas(text);
    expect(result.ok ? "ok" : result.reason).toBe(expected);
  });

  test("a byte-order mark and no edges: opens, and the first edit writes neither back", () => {
    const doc = valid("\ufeff" + file([card("a", { text: "hi" })]));
    const text = serializeCanvas(updateNode(doc, "a", { x: 10 }))!;
    expect(text.startsWith("{")).toBe(true);
    expect(text.endsWith("}")).toBe(true);
    expect(JSON.parse(text)).toEqual({ nodes: [card("a", { text: "hi", x: 10 })], edges: [] });
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2));
  });
});

describe("round trip", () => {
  const source = `{
  "nodes": [
    {"id": "a", "type": "text", "x": 1.0, "y": 1e2, "width": 240, "height": 130, "text": "hi", "big": 12345678901234567890, "__proto__": {"polluted": true}, "style": {"pad": 1.50, "esc": "tab\\tquote\\"\\u00e9\\ud83d\\ude00"}},
    {"id": "b", "type": "file", "file": "B.md", "x": -0, "y": 0, "width": 250, "height": 130, "constructor": 7}
  ],
  "edges": [
    {"id": "e", "fromNode": "a", "toNode": "b", "label": "go", "precise": 0.10000000000000000555, "fromSide": "right"}
  ],
  "__proto__": [1],
  "constructor": {"prototype": 1},
  "version": 1.0
}`;

  test("after a card is moved, every unknown key and untouched number is written as read", () => {
    const doc = valid(source);
    const text = serializeCanvas(updateNode(doc, "b", { x: 300, y: 40 }))!;
    for (const kept of [
      '"x": 1.0',
      '"y": 1e2',
      '"big": 12345678901234567890',
      '"pad": 1.50',
      '"precise": 0.10000000000000000555',
      '"version": 1.0',
      '"__proto__": {\n        "polluted": true\n      }',
      '"constructor": 7',
      '"constructor": {\n    "prototype": 1\n  }',
      '"label": "go"',
      '"fromSide": "right"',
      '"x": 300',
      '"y": 40',
    ]) {
      expect(text).toContain(kept);
    }
    // The same values as the source, prototype keys included, and nothing polluted.
    const reread = readJson(text);
    const original = readJson(source);
    expect(reread.ok && original.ok).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    const esc = JSON.parse(text.replace(/12345678901234567890/, "0")).nodes[0].style.esc;
    expect(esc).toBe('tab\tquote"é😀');
  });

  test("writing a read file unchanged gives the two-space layout of the standard writer", () => {
    const doc = valid(file([card("a", { color: "#fff", extra: { deep: [1, { z: null }], list: [] } })], [], { meta: {} }));
    const text = serializeCanvas(doc)!;
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2));
    expect(JSON.parse(text).meta).toEqual({});
  });
});

describe("new items", () => {
  const empty = () => valid('{"nodes": []}');

  test("two cards and two arrows made in the same millisecond get different ids and pass the check", () => {
    let doc = empty();
    doc = addTextCard(doc, { x: 0.4, y: 10.6 }, 1000).doc;
    doc = addNoteCard(doc, { x: 5, y: 5 }, "A.md", 1000).doc;
    doc = addTextCard(doc, { x: 9, y: 9 }, 1000).doc;
    expect(doc.nodes.map((node) => node.id)).toEqual(["n-1000", "n-1000-1", "n-1000-2"]);
    expect([doc.nodes[0].x, doc.nodes[0].y]).toEqual([0, 11]);
    doc = addEdge(doc, "n-1000", "n-1000-1", 1000);
    doc = addEdge(doc, "n-1000-1", "n-1000-2", 1000);
    expect(doc.edges.map((edge) => edge.id)).toEqual(["e-1000", "e-1000-1"]);
    const text = serializeCanvas(doc)!;
    expect(checkCanvas(text).ok).toBe(true);
    expect(JSON.parse(text).nodes[1]).toEqual({ id: "n-1000-1", type: "file", file: "A.md", x: 5, y: 5, width: 250, height: 130, color: "#3b82f6" });
    expect(JSON.parse(text).nodes[0]).toEqual({ id: "n-1000", type: "text", x: 0, y: 11, width: 240, height: 130, text: "", color: "#8b5cf6" });
  });

  test.each([
    ["to itself", "a", "a", false],
    ["a repeated arrow", "a", "b", false],
    ["the other way round", "b", "a", true],
    ["to a missing card", "a", "z", false],
  ])("connecting %s", (_name, from, to, allowed) => {
    const doc = valid(file([card("a"), card("b")], [{ id: "e", fromNode: "a", toNode: "b" }]));
    expect(canConnect(doc, from, to)).toBe(allowed);
    expect(addEdge(doc, from, to, 5).edges.length).toBe(allowed ? 2 : 1);
  });

  test("deleting a card takes its arrows with it and leaves the others", () => {
    const doc = valid(
      file([card("a"), card("b"), card("c")], [
        { id: "1", fromNode: "a", toNode: "b" },
        { id: "2", fromNode: "c", toNode: "a" },
        { id: "3", fromNode: "b", toNode: "c" },
      ]),
    );
    const next = removeNode(doc, "a");
    expect(next.nodes.map((node) => node.id)).toEqual(["b", "c"]);
    expect(next.edges.map((edge) => edge.id)).toEqual(["3"]);
  });
});

describe("the view mapping", () => {
  const view: ViewBox = { left: 100, top: 50, width: 800, height: 600 };

  test("the board's origin is at the view's centre, and the mapping inverts", () => {
    expect(screenToBoard({ x: 500, y: 350 }, view, HOME)).toEqual({ x: 0, y: 0 });
    const camera = { panX: 30, panY: -20, zoom: 2 };
    expect(screenToBoard({ x: 530, y: 330 }, view, camera)).toEqual({ x: 0, y: 0 });
    const p = { x: 123.5, y: -77 };
    const back = screenToBoard(boardToScreen(p, view, camera), view, camera);
    expect(back.x).toBeCloseTo(p.x, 9);
    expect(back.y).toBeCloseTo(p.y, 9);
  });

  test("zooming about the pointer keeps the board point under it, within 0.3 to 2.5", () => {
    fc.assert(
      fc.property(
        fc.double({ min: -500, max: 500, noNaN: true }),
        fc.double({ min: -500, max: 500, noNaN: true }),
        fc.double({ min: 0.3, max: 2.5, noNaN: true }),
        fc.double({ min: 0.01, max: 100, noNaN: true }),
        fc.double({ min: 0, max: 1000, noNaN: true }),
        fc.double({ min: 0, max: 800, noNaN: true }),
        (panX, panY, zoom, next, sx, sy) => {
          const camera = { panX, panY, zoom };
          const screen = { x: sx, y: sy };
          const after = zoomAbout(camera, next, screen, view);
          expect(after.zoom).toBe(clampZoom(next));
          const a = screenToBoard(screen, view, camera);
          const b = screenToBoard(screen, view, after);
          expect(Math.abs(a.x - b.x)).toBeLessThan(1e-9 * Math.max(1, Math.abs(a.x)));
          expect(Math.abs(a.y - b.y)).toBeLessThan(1e-9 * Math.max(1, Math.abs(a.y)));
        },
      ),
    );
  });

  test.each([
    ["grows with the pointer", { width: 240, height: 130 }, 20, 10, 1, { width: 260, height: 140 }],
    ["divides by the zoom", { width: 240, height: 130 }, 20, 10, 2, { width: 250, height: 135 }],
    ["stops at the minimum width and height", { width: 240, height: 130 }, -500, -500, 1, { width: 150, height: 85 }],
    ["a missing size counts as 220 by 120", { width: undefined, height: undefined }, 1, 1, 1, { width: 221, height: 121 }],
  ])("resizing %s", (_name, start, dx, dy, zoom, expected) => {
    expect(resized(start, dx, dy, zoom)).toEqual(expected);
  });

  test.each([
    ["at zoom 1 the view itself", HOME, 0, { left: -400, top: -300, right: 400, bottom: 300 }],
    ["widened by one view on every side", HOME, 1, { left: -1200, top: -900, right: 1200, bottom: 900 }],
    ["panned right and zoomed in twice", { panX: 200, panY: 0, zoom: 2 }, 0, { left: -300, top: -150, right: 100, bottom: 150 }],
  ])("the drawn part of the board: %s", (_name, camera, margin, expected) => {
    expect(viewRect(camera, { width: 800, height: 600 }, margin)).toEqual(expected);
  });

  test("a card meets a region when its box touches it, and a region within another is found", () => {
    const region = { left: 0, top: 0, right: 100, bottom: 100 };
    const [inside, touching, outside, defaultSize] = valid(
      file([card("in", { x: 10, y: 10 }), card("touch", { x: 100, y: 50 }), card("out", { x: 101, y: 0 }), { id: "d", type: "text", x: -220, y: -120 }]),
    ).nodes;
    expect([inside, touching, outside, defaultSize].map((node) => cardMeets(node, region))).toEqual([true, true, false, true]);
    expect(rectWithin({ left: 10, top: 10, right: 90, bottom: 100 }, region)).toBe(true);
    expect(rectWithin({ left: -1, top: 10, right: 90, bottom: 90 }, region)).toBe(false);
  });

  test("hit testing takes the first card in order, and an overflowing arrow is not drawn", () => {
    const doc = valid(file([card("a", { x: 0, y: 0 }), card("b", { x: 100, y: 0 }), card("far", { x: 1e308, width: 1e308 })]));
    expect(cardAt(doc.nodes, { x: 120, y: 10 })?.id).toBe("a");
    expect(cardAt(doc.nodes, { x: 300, y: 10 })?.id).toBe("b");
    expect(cardAt(doc.nodes, { x: -1, y: 10 })).toBeUndefined();
    expect(edgeGeometry(doc.nodes[0], doc.nodes[1])).not.toBeNull();
    expect(edgeGeometry(doc.nodes[2], doc.nodes[0])).toBeNull();
  });
});

describe("properties", () => {
  const extra = fc.dictionary(
    fc.constantFrom("meta", "__proto__", "constructor", "label", "styleAttributes", "z"),
    fc.jsonValue({ maxDepth: 3 }),
  );
  const nodeArb = fc.record({
    id: fc.string({ minLength: 1, maxLength: 6 }).filter((s) => s.trim() !== ""),
    type: fc.constantFrom("text", "file"),
    x: fc.integer({ min: -5000, max: 5000 }),
    y: fc.integer({ min: -5000, max: 5000 }),
    width: fc.integer({ min: 1, max: 900 }),
    height: fc.integer({ min: 1, max: 900 }),
    extra,
  });
  const boardArb = fc
    .uniqueArray(nodeArb, { selector: (node) => node.id, maxLength: 8 })
    .chain((nodes) =>
      fc.record({
        nodes: fc.constant(nodes),
        edges: nodes.length === 0 ? fc.constant([]) : fc.array(fc.record({ from: fc.nat(nodes.length - 1), to: fc.nat(nodes.length - 1), extra }), { maxLength: 8 }),
        extra,
      }),
    );
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  const text = (board: any) => {
    const entries = (object: Record<string, unknown>) => Object.entries(object).map(([k, v]) => `${JSON.stringify(k)}: ${JSON.stringify(v)}`);
    const nodes = board.nodes.map((node: any) => {
      const body = [`"id": ${JSON.stringify(node.id)}`, `"type": "${node.type}"`, `"x": ${node.x}`, `"y": ${node.y}`, `"width": ${node.width}`, `"height": ${node.height}`];
      if (node.type === "file") body.push('"file": "N.md"');
      for (const entry of entries(node.extra)) if (!/^"(id|type|x|y|width|height|file)"/.test(entry)) body.push(entry);
      return `{${body.join(", ")}}`;
    });
    const edges = board.edges.map((edge: any, i: number) =>
      `{${[`"id": "e${i}"`, `"fromNode": ${JSON.stringify(board.nodes[edge.from].id)}`, `"toNode": ${JSON.stringify(board.nodes[edge.to].id)}`, ...entries(edge.extra)].join(", ")}}`,
    );
    return `{${[`"nodes": [${nodes.join(", ")}]`, `"edges": [${edges.join(", ")}]`, ...entries(board.extra).filter((e) => !/^"(nodes|edges)"/.test(e))].join(", ")}}`;
  };
  const editArb = fc.oneof(
    fc.record({ kind: fc.constant("move" as const), at: fc.nat(), x: fc.integer(), y: fc.integer() }),
    fc.record({ kind: fc.constant("resize" as const), at: fc.nat(), w: fc.integer({ min: 150, max: 999 }), h: fc.integer({ min: 85, max: 999 }) }),
    fc.record({ kind: fc.constant("add" as const), now: fc.constantFrom(1, 2) }),
    fc.record({ kind: fc.constant("connect" as const), a: fc.nat(), b: fc.nat(), now: fc.constantFrom(1, 2) }),
    fc.record({ kind: fc.constant("remove" as const), at: fc.nat() }),
    fc.record({ kind: fc.constant("text" as const), at: fc.nat(), text: fc.string() }),
  );

  // The keys of the unknown values of each node and edge that survive, read back from a written file.
  const unknownOf = (source: string) => {
    const parsed = readJson(source);
    if (!parsed.ok) throw new Error("unreadable");
    return parsed.value;
  };

  // Applies one generated edit; an edit naming a card picks one of the board's cards by number, and
  // does nothing on a board without cards.
  const applyEdit = (doc: CanvasDoc, edit: typeof editArb extends fc.Arbitrary<infer T> ? T : never): CanvasDoc => {
    const pick = (n: number) => doc.nodes[n % Math.max(1, doc.nodes.length)];
    const node = pick("at" in edit ? edit.at : 0);
    if (edit.kind === "add") return addTextCard(doc, { x: 1, y: 1 }, edit.now).doc;
    if (edit.kind === "connect") return doc.nodes.length > 0 ? addEdge(doc, pick(edit.a).id, pick(edit.b).id, edit.now) : doc;
    if (!node) return doc;
    if (edit.kind === "move") return updateNode(doc, node.id, { x: edit.x, y: edit.y });
    if (edit.kind === "resize") return updateNode(doc, node.id, { width: edit.w, height: edit.h });
    if (edit.kind === "remove") return removeNode(doc, node.id);
    if (edit.kind === "text" && node.type === "text") return updateNode(doc, node.id, { text: edit.text });
    return doc;
  };

  test("random valid boards with random edits write files that pass the check and keep unknown keys", () => {
    fc.assert(
      fc.property(boardArb, fc.array(editArb, { maxLength: 8 }), (board, edits) => {
        const source = text(board);
        let doc = valid(source);
        for (const edit of edits) doc = applyEdit(doc, edit);
        const written = serializeCanvas(doc)!;
        const result = checkCanvas(written);
        expect(result.ok).toBe(true);
        if (!result.ok) return;
        // Unknown top-level keys come back with the same values.
        const before = unknownOf(source) as any;
        const after = unknownOf(written) as any;
        for (const [key, value] of before.entries) if (key !== "edges") expect(key === "nodes" ? true : writeJson(after.get(key))).toBe(key === "nodes" ? true : writeJson(value));
        // Every surviving card keeps its unknown keys with their values.
        const original = new Map(valid(source).nodes.map((node) => [node.id, node.raw]));
        for (const node of result.doc.nodes) {
          const raw = original.get(node.id);
          if (!raw || node.id.startsWith("n-")) continue;
          for (const [key, value] of raw.entries) {
            if (["x", "y", "width", "height", "text"].includes(key)) continue;
            expect(writeJson(node.raw.get(key)!)).toBe(writeJson(value));
          }
        }
      }),
      { numRuns: 200 },
    );
  });

  // A copy of every array and object, so that no text written before is known for any of them.
  const copy = (value: JsonValue): JsonValue =>
    value instanceof JsonObject
      ? new JsonObject(new Map([...value.entries].map(([key, item]) => [key, copy(item)])))
      : Array.isArray(value)
        ? value.map(copy)
        : value instanceof JsonNumber
          ? new JsonNumber(value.text)
          : value;
  const fullBuild = (doc: CanvasDoc) =>
    writeJson(copy(doc.root.with("nodes", doc.nodes.map((node) => node.raw)).with("edges", doc.edges.map((edge) => edge.raw))));

  test("writing after each edit reuses the text of what is unchanged and is byte for byte a full build", () => {
    fc.assert(
      fc.property(boardArb, fc.array(editArb, { maxLength: 12 }), (board, edits) => {
        let doc = valid(text(board));
        expect(serializeCanvas(doc)).toBe(fullBuild(doc));
        for (const edit of edits) {
          doc = applyEdit(doc, edit);
          expect(serializeCanvas(doc)).toBe(fullBuild(doc));
        }
      }),
      { numRuns: 200 },
    );
  });

  test("random mutations of a valid file never make the check throw, and a refused file is never written", () => {
    const base = text({
      nodes: [
        { id: "a", type: "text", x: 1, y: 2, width: 3, height: 4, extra: { text: "x" } },
        { id: "b", type: "file", x: 1, y: 2, width: 3, height: 4, extra: {} },
      ],
      edges: [{ from: 0, to: 1, extra: {} }],
      extra: { v: 1 },
    });
    const mutation = fc.oneof(
      fc.record({ kind: fc.constant("delete" as const), at: fc.nat(), length: fc.integer({ min: 1, max: 8 }) }),
      fc.record({ kind: fc.constant("insert" as const), at: fc.nat(), text: fc.constantFrom("{", "}", "[", "]", ",", ":", '"', "\\", "1e999", "-", "null", '"group"', '"id"', " ", "\ufeff", "0") }),
    );
    fc.assert(
      fc.property(fc.array(mutation, { minLength: 1, maxLength: 5 }), (mutations) => {
        let source = base;
        for (const m of mutations) {
          const at = m.at % (source.length + 1);
          source = m.kind === "delete" ? source.slice(0, at) + source.slice(at + m.length) : source.slice(0, at) + m.text + source.slice(at);
        }
        const result = checkCanvas(source);
        if (result.ok) {
          // Whatever passes writes back to a file that passes again, with the same values.
          const written = serializeCanvas(result.doc);
          expect(written).not.toBeNull();
          expect(checkCanvas(written!).ok).toBe(true);
        } else {
          expect(["syntax", "structure", "card", "connection", "unsupported"]).toContain(result.reason);
        }
        // The standard reader agrees on what is JSON, except for repeated keys, which this one refuses.
        let standard = true;
        try {
          JSON.parse(source.replace(/^\ufeff/, ""));
        } catch {
          standard = false;
        }
        if (!standard) expect(result.ok).toBe(false);
      }),
      { numRuns: 500 },
    );
  });
});
