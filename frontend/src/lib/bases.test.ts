import { describe, expect, it } from "vitest";
import type { NoteMeta } from "../api/types";
import {
  basesModel,
  basesModelTask,
  carryOrder,
  cellKind,
  clickHeader,
  commitCell,
  DEFAULT_SORT,
  filterRows,
  hasTag,
  headerArrow,
  propertyCell,
  sortRows,
  topProperties,
  type SortState,
} from "./bases";
import { runNow } from "./sliced";

const collator = new Intl.Collator("en", { sensitivity: "accent" });

function note(path: string, extra: Partial<NoteMeta> = {}): NoteMeta {
  const title = path.replace(/^.*\//, "").replace(/\.md$/, "");
  return { path, title, headings: [], wikilinks: [], tags: [], aliases: [], frontmatter: [], modified_ms: 0, word_count: 0, ...extra };
}

describe("the property columns", () => {
  it.each([
    ["ties in locale order, left-out keys in any case", [[["b", "1"], ["Tags", "x"], ["a", "1"]], [["ALIASES", "y"], ["tag", "z"]]], ["a", "b"]],
    ["counts per occurrence, case kept", [[["Status", "1"]], [["status", "1"]], [["status", "2"]]], ["status", "Status"]],
    ["the six most used", [[["k1", ""], ["k2", ""], ["k3", ""], ["k4", ""], ["k5", ""], ["k6", ""], ["k7", ""]], [["k7", ""]]], ["k7", "k1", "k2", "k3", "k4", "k5"]],
  ] as const)("%s", (_name, fms, expected) => {
    const notes = fms.map((fm, i) => note(`n${i}.md`, { frontmatter: fm.map(([k, v]) => [k, v] as [string, string]) }));
    expect(topProperties(notes, collator)).toEqual(expected);
  });
});

describe("filtering", () => {
  const notes = [
    note("a/one.md", { tags: ["a/b"] }),
    note("two.md", { tags: ["ab"] }),
    note("three.md", { tags: ["A"], frontmatter: [["Status", "Draft"]] }),
    note("Four.md", { tags: ["a"], frontmatter: [["owner", "kim"]] }),
  ];
  const model = basesModel(notes, collator);
  it.each([
    ["tag a passes a/b and a, not ab nor A", "", "a", ["a/one.md", "Four.md"]],
    ["search in the title, any case", "FOUR", "", ["Four.md"]],
    ["search in the path", "a/", "", ["a/one.md"]],
    ["search in a key", "status", "", ["three.md"]],
    ["search in a value, trimmed", "  draft ", "", ["three.md"]],
    ["search and tag together", "kim", "a", ["Four.md"]],
    ["nothing passes", "zzz", "", []],
  ])("%s", (_name, search, tag, expected) => {
    expect(filterRows(model.rows, search, tag).map((r) => r.note.path)).toEqual(expected);
  });
  it("offers every tag once, in locale order", () => {
    expect(model.tagChoices).toEqual(["A", "a", "a/b", "ab"]);
  });
});

describe("sorting", () => {
  const notes = [
    note("z/c.md", { modified_ms: 30, frontmatter: [["p", "b"]] }),
    note("a.md", { modified_ms: 10 }),
    note("y/b.md", { modified_ms: 20, frontmatter: [["p", "a"]] }),
    note("x/a.md", { modified_ms: 20 }),
  ];
  const { rows } = basesModel(notes, collator);
  const order = (state: SortState) => runNow(sortRows(rows, state, collator)).map((r) => r.note.path);
  it.each([
    ["newest first by default", DEFAULT_SORT, ["z/c.md", "y/b.md", "x/a.md", "a.md"]],
    ["oldest first, equal dates in index order", { key: { kind: "modified" }, ascending: true }, ["a.md", "y/b.md", "x/a.md", "z/c.md"]],
    ["title, equal titles in index order", { key: { kind: "title" }, ascending: true }, ["a.md", "x/a.md", "y/b.md", "z/c.md"]],
    ["folder, the root first", { key: { kind: "folder" }, ascending: true }, ["a.md", "x/a.md", "y/b.md", "z/c.md"]],
    ["property, missing values first", { key: { kind: "property", key: "p" }, ascending: true }, ["a.md", "x/a.md", "y/b.md", "z/c.md"]],
    ["property descending, missing last in index order", { key: { kind: "property", key: "p" }, ascending: false }, ["z/c.md", "y/b.md", "a.md", "x/a.md"]],
  ] as const)("%s", (_name, state, expected) => {
    expect(order(state as SortState)).toEqual(expected);
  });
  it("follows the header clicks: modified once oldest first, twice newest first; another column ascending", () => {
    const once = clickHeader(DEFAULT_SORT, { kind: "modified" });
    expect(once).toEqual({ key: { kind: "modified" }, ascending: true });
    expect(headerArrow(once, { kind: "modified" })).toBe("up");
    const twice = clickHeader(once, { kind: "modified" });
    expect(twice.ascending).toBe(false);
    expect(headerArrow(twice, { kind: "modified" })).toBe("down");
    const title = clickHeader(twice, { kind: "title" });
    expect(title).toEqual({ key: { kind: "title" }, ascending: true });
    expect(headerArrow(title, { kind: "modified" })).toBeNull();
    // A property named "title" is its own column, not the title's.
    expect(clickHeader(title, { kind: "property", key: "title" })).toEqual({ key: { kind: "property", key: "title" }, ascending: true });
  });
});

describe("the order carried to a new snapshot", () => {
  it("keeps places, drops what is gone and puts new notes last, with the new entries", () => {
    const old = basesModel([note("a.md"), note("b.md"), note("c.md")], collator).rows;
    const previous = [old[2], old[0], old[1]];
    const next = basesModel([note("b.md"), note("d.md"), note("c.md", { modified_ms: 5 })], collator).rows;
    const carried = carryOrder(previous, next);
    expect(carried.map((r) => r.note.path)).toEqual(["c.md", "b.md", "d.md"]);
    expect(carried[0].note.modified_ms).toBe(5);
  });
});

describe("the property cell", () => {
  it.each([
    [false, true, false, true, false, "button"],
    [false, false, true, false, true, "button"],
    [true, true, false, true, false, "input"],
    [true, true, false, false, true, "input"],
    [true, true, false, false, false, "locked"],
    [true, true, true, true, false, "locked"],
    [true, false, false, true, false, "locked"],
    [true, false, false, false, true, "locked"],
  ])("text %s, safe %s, locked %s, present %s, empty %s: %s", (textAtHand, safe, locked, present, emptyValue, kind) => {
    expect(cellKind({ textAtHand, safe, locked, present, emptyValue })).toBe(kind);
  });

  it.each([
    ["no closing line", "---\nstatus: a\nbody", "locked"],
    ["a bracketed list", "---\nstatus: [a, b]\n---\n", "locked"],
    ["a plain field", "---\nstatus: a\n---\n", "input"],
    ["no front matter", "body", "input"],
  ])("%s: %s", (_name, text, kind) => {
    expect(propertyCell(note("n.md"), "status", text).kind).toBe(kind);
  });

  it("shows the field's value when the text is at hand, else the index's", () => {
    const n = note("n.md", { frontmatter: [["status", "old"]] });
    expect(propertyCell(n, "status", undefined)).toEqual({ kind: "button", value: "old" });
    expect(propertyCell(n, "status", "---\nstatus: 'new'\n---\n")).toEqual({ kind: "input", value: "new" });
  });
});

describe("the update on leaving a cell", () => {
  it.each([
    ["a changed value", "---\na: 1\nb: 2\n---\nbody", "a", "3", "---\na: 3\nb: 2\n---\nbody"],
    ["an unchanged value", "---\na: 1\n---\nbody", "a", "1", null],
    ["an emptied value removes the field", "---\na: 1\nb: 2\n---\nbody", "a", "", "---\nb: 2\n---\nbody"],
    ["the only field takes the front matter with it", "---\na: 1\n---\nbody", "a", "", "body"],
    ["a new field is added", "---\na: 1\n---\nbody", "b", "x", "---\na: 1\nb: x\n---\nbody"],
    ["a note without front matter gets one", "body", "b", "x", "---\nb: x\n---\n\nbody"],
    ["CRLF and BOM kept", "\uFEFF---\r\na: 1\r\nb: 2\r\n---\r\nbody", "b", "3", "\uFEFF---\r\na: 1\r\nb: 3\r\n---\r\nbody"],
  ])("%s", (_name, text, key, value, expected) => {
    const result = commitCell(text, key, value);
    expect(result.ok).toBe(true);
    expect(result.text).toBe(expected ?? text);
    expect(result.ok && result.changed).toBe(expected !== null);
  });

  it.each([
    ["a list value", "---\na: [x, y]\n---\n", "a", "z"],
    ["an unclosed front matter", "---\na: 1\nbody", "a", "2"],
    ["a new tags field", "---\na: 1\n---\n", "Tags", "x"],
  ])("refuses %s and leaves the text as it was", (_name, text, key, value) => {
    expect(commitCell(text, key, value)).toMatchObject({ ok: false, text });
  });
});

describe("at 20,000 notes", () => {
  // Each step must handle a bounded share of the work, whatever the machine's speed: a step that
  // handled every note at once would be one long task in the page. The times are printed only.
  const countSteps = <T>(task: Generator<void, T, void>): { steps: number; value: T } => {
    for (let steps = 1; ; steps += 1) {
      const step = task.next();
      if (step.done) return { steps, value: step.value };
    }
  };

  it("derives the model and sorts in many short steps, and filters what is prepared", () => {
    const notes = Array.from({ length: 20000 }, (_, i) =>
      note(`f${i % 50}/note ${i}.md`, {
        modified_ms: (i * 7919) % 100000,
        tags: [`t${i % 30}/s${i % 7}`],
        frontmatter: Array.from({ length: 1 + (i % 9) }, (_, k) => [`key${k}`, `value ${(i * 31 + k) % 997}`] as [string, string]),
      }),
    );
    const t0 = performance.now();
    const { steps: modelSteps, value: model } = countSteps(basesModelTask(notes, collator));
    const t1 = performance.now();
    const filtered = filterRows(model.rows, "value 42", "t3");
    const t2 = performance.now();
    // Comparisons are the sort's cost: counted between two steps, they bound a step's length.
    let compared = 0;
    let mostCompared = 0;
    const counting = { compare: (a: string, b: string) => (compared++, collator.compare(a, b)) } as Intl.Collator;
    const sortTask = sortRows(model.rows, { key: { kind: "property", key: "key0" }, ascending: true }, counting);
    const { steps: sortSteps, value: sorted } = countSteps(
      (function* () {
        for (;;) {
          compared = 0;
          const step = sortTask.next();
          mostCompared = Math.max(mostCompared, compared);
          if (step.done) return step.value;
          yield;
        }
      })(),
    );
    const t3 = performance.now();
    console.log(`20,000 notes: model ${(t1 - t0).toFixed(1)} ms in ${modelSteps} steps, filter ${(t2 - t1).toFixed(1)} ms, property sort ${(t3 - t2).toFixed(1)} ms in ${sortSteps} steps, at most ${mostCompared} comparisons a step`);
    expect(model.properties).toEqual(["key0", "key1", "key2", "key3", "key4", "key5"]);
    expect(model.properties).toEqual(topProperties(notes, collator));
    expect(filtered.length).toBeGreaterThan(0);
    expect(filtered.every((row) => hasTag(row.note, "t3") && row.haystack.includes("value 42"))).toBe(true);
    expect(sorted).toHaveLength(20000);
    // At most 512 notes between two steps of the model, and sorted blocks of at most 256 rows with
    // merges that stop every 512 rows: well over a hundred steps each.
    expect(modelSteps).toBeGreaterThanOrEqual(20000 / 512);
    expect(sortSteps).toBeGreaterThanOrEqual(20000 / 256);
    expect(mostCompared).toBeLessThanOrEqual(4096);
  });
});
