import { describe, expect, it } from "vitest";
import type { NoteMeta, WikiLinkItem } from "../api/types";
import {
  LinkIndex,
  LinkMapStore,
  backlinkSources,
  buildLinkIndex,
  incomingLinksFor,
  linkTargetKey,
} from "./links";
import { runSliced, sortSliced } from "./sliced";

function link(target: string, line: number, context = ""): WikiLinkItem {
  return { target, alias: null, heading: null, line, context };
}

function note(path: string, extra: Partial<NoteMeta> = {}): NoteMeta {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return {
    path,
    title: name.replace(/\.md$/i, ""),
    headings: [],
    wikilinks: [],
    tags: [],
    aliases: [],
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
    ...extra,
  };
}

describe("link target keys", () => {
  it.each([
    ["Plan", "plan"],
    ["  Plan.MD ", "plan"],
    ["folder/Note.md", "folder/note"],
    ["Note.md.md", "note.md"],
    ["./My%20%5BNote%5D.md", "my [note]"],
    // Only the "./" form is decoded; elsewhere "%" is an ordinary character.
    ["Plan%20B", "plan%20b"],
    ["./plain", "./plain"],
    // A malformed escape stays as written.
    ["./bad%E0%A4%A", "bad%e0%a4%a"],
    ["ПЛАН", "план"],
  ])("%j has the key %j", (target, key) => {
    expect(linkTargetKey(target)).toBe(key);
  });
});

describe("link resolution", () => {
  // Listed out of path order on purpose: the answer must not depend on the index's order.
  const notes = [
    note("b/Plan.md", { aliases: ["roadmap"] }),
    note("zeta/Other.md", { aliases: ["Plan", "Roadmap", "side"] }),
    note("a/Plan.md"),
    note("Meeting.md"),
    note("archive/Meeting.md"),
  ];
  const index = new LinkIndex(notes);

  it.each([
    // Two notes titled Plan: the one whose lower-cased path sorts first wins the title.
    ["Plan", "a/Plan.md"],
    ["plan", "a/Plan.md"],
    // A path-like target reaches the other one.
    ["b/Plan", "b/Plan.md"],
    ["B/PLAN.md", "b/Plan.md"],
    // A title beats an alias, and an alias claimed by two notes goes to the first in path order.
    ["roadmap", "b/Plan.md"],
    ["side", "zeta/Other.md"],
    // The root note's path key "meeting" is claimed in the path pass, before any title.
    ["Meeting", "Meeting.md"],
    ["archive/meeting", "archive/Meeting.md"],
    ["Nowhere", null],
    ["   ", null],
  ])("%j resolves to %j", (target, path) => {
    expect(index.resolve(target)?.path ?? null).toBe(path);
  });

  it("keeps the newer entry of a path listed twice and orders notes by lower-cased path", () => {
    const older = note("x/Dup.md", { modified_ms: 1, aliases: ["old"] });
    const newer = note("x/Dup.md", { modified_ms: 2, aliases: ["new"] });
    const twice = new LinkIndex([older, note("B.md"), newer, note("a.md")]);
    expect(twice.notes.map((n) => n.path)).toEqual(["a.md", "B.md", "x/Dup.md"]);
    expect(twice.resolve("new")).toBe(newer);
    expect(twice.resolve("old")).toBeNull();
  });

  it("builds the same map in slices as at once, handing the thread back between slices", async () => {
    const many: NoteMeta[] = [];
    for (let i = 0; i < 9000; i += 1) {
      // Titles repeat every 1000 notes, so first-in-path-order matters on every key.
      many.push(note(`f${(i * 7919) % 97}/n${i}.md`, { title: `T${i % 1000}`, aliases: [`al${i % 300}`] }));
    }
    let yields = 0;
    let time = 0;
    const sliced = await buildLinkIndex(many, {
      now: () => (time += 1),
      sliceMs: 3,
      yieldToBrowser: async () => {
        yields += 1;
      },
    });
    const direct = new LinkIndex(many);
    expect(yields).toBeGreaterThan(20);
    expect(sliced.notes).toEqual(direct.notes);
    for (const target of ["T0", "t999", "al17", "f3/n3", "missing"]) {
      expect(sliced.resolve(target)).toBe(direct.resolve(target));
    }
  });

  it("stops a sliced build when its signal aborts", async () => {
    const controller = new AbortController();
    const many = Array.from({ length: 5000 }, (_, i) => note(`n${i}.md`));
    const build = buildLinkIndex(many, {
      signal: controller.signal,
      sliceMs: 0,
      yieldToBrowser: async () => controller.abort(),
    });
    await expect(build).rejects.toMatchObject({ name: "AbortError" });
  });
});

describe("sliced sorting", () => {
  it("sorts stably across blocks and merge passes", () => {
    const items = Array.from({ length: 10000 }, (_, i) => ({ key: (i * 31337) % 1013, seq: i }));
    const task = sortSliced(items, (a, b) => a.key - b.key);
    let step = task.next();
    while (!step.done) step = task.next();
    const expected = [...items].sort((a, b) => a.key - b.key || a.seq - b.seq);
    expect(step.value).toEqual(expected);
  });
});

describe("keeping the map across snapshots", () => {
  const base = [note("a.md", { wikilinks: [link("b", 1)] }), note("b.md", { aliases: ["bee"] })];

  it("carries the map over an edit that touches neither titles, aliases, links nor tags", async () => {
    const store = new LinkMapStore<NoteMeta>();
    const first = await store.get(base);
    expect(await store.get(base)).toBe(first);
    const edited = [base[0], { ...base[1], headings: [{ level: 1, text: "New", line: 1 }], word_count: 9 }];
    const carried = await store.get(edited);
    expect(carried).not.toBe(first);
    expect(carried.shape).toBe(first.shape);
    // The carried map answers with the newer entry.
    expect(carried.resolve("bee")).toBe(edited[1]);
  });

  it.each([
    ["a title", { title: "Bee" }],
    ["an alias", { aliases: ["wasp"] }],
    ["a tag", { tags: ["x"] }],
    ["a link", { wikilinks: [link("a", 3)] }],
  ])("rebuilds after an edit of %s", async (_what, change) => {
    const store = new LinkMapStore<NoteMeta>();
    const first = await store.get(base);
    const next = await store.get([base[0], { ...base[1], ...change }]);
    expect(next.shape).not.toBe(first.shape);
  });
});

describe("the tags the map knows", () => {
  it("lists every tag once in the order of localeCompare, the same built in slices or at once, and keeps them when carried", async () => {
    const notes = Array.from({ length: 3000 }, (_, i) => note(`n${i}.md`, { tags: [`тег-${i % 700}`, i % 2 ? "Beta" : "alpha", "ёж"] }));
    const expected = [...new Set(notes.flatMap((n) => n.tags))].sort((a, b) => a.localeCompare(b));
    const sliced = await buildLinkIndex(notes, { sliceMs: 0 });
    expect(sliced.tags).toEqual(expected);
    expect(new LinkIndex(notes).tags).toEqual(expected);
    const edited = notes.slice();
    edited[5] = { ...notes[5], word_count: 42 };
    expect(sliced.carriedTo(edited)?.tags).toBe(sliced.tags);
  });
});

describe("incoming links", () => {
  const target = note("Target.md", { aliases: ["tgt"] });
  const notes = [
    note("z.md", { wikilinks: [link("Target", 2, "second source")] }),
    note("a.md", {
      wikilinks: [
        link("Target", 1, "twice [[Target]] and [[tgt]]"),
        link("tgt", 1, "twice [[Target]] and [[tgt]]"),
        link("Elsewhere", 4),
        link("target.md", 5, "again"),
      ],
    }),
    target,
    // A note's link to itself is no mention of it.
    note("Self.md", { wikilinks: [link("Self", 1)] }),
  ];

  it("lists every link to the note in source order, one per line, without self-links", async () => {
    const index = new LinkIndex(notes);
    const incoming = await incomingLinksFor(index, { yieldToBrowser: async () => undefined });
    expect(incoming.of("Target.md").map((l) => [l.sourcePath, l.line, l.context])).toEqual([
      ["a.md", 1, "twice [[Target]] and [[tgt]]"],
      ["a.md", 5, "again"],
      ["z.md", 2, "second source"],
    ]);
    expect(incoming.of("Self.md")).toEqual([]);
    expect(backlinkSources(notes, "Target.md").map((n) => n.path)).toEqual(["a.md", "z.md"]);
  });

  it("reuses the lists for a map carried over to a newer snapshot", async () => {
    const store = new LinkMapStore<NoteMeta>();
    const first = await incomingLinksFor(await store.get(notes));
    const edited = notes.map((n) => ({ ...n, word_count: 5 }));
    expect(await incomingLinksFor(await store.get(edited))).toBe(first);
  });
});

describe("the sliced runner", () => {
  it("runs for about a slice before it yields", async () => {
    let time = 0;
    const marks: number[] = [];
    function* work() {
      for (let i = 0; i < 100; i += 1) {
        time += 1;
        yield;
      }
      return "done";
    }
    const result = await runSliced(work(), {
      now: () => time,
      sliceMs: 10,
      yieldToBrowser: async () => {
        marks.push(time);
      },
    });
    expect(result).toBe("done");
    expect(marks).toEqual([10, 20, 30, 40, 50, 60, 70, 80, 90, 100]);
  });
});

describe("the map store", () => {
  it("abandons the build of an older snapshot when a newer one is asked for", async () => {
    const store = new LinkMapStore<NoteMeta>();
    const older = Array.from({ length: 3000 }, (_, i) => note(`old${i}.md`));
    const newer = Array.from({ length: 3000 }, (_, i) => note(`new${i}.md`));
    const slow = { sliceMs: 0, yieldToBrowser: () => new Promise<void>((resolve) => setTimeout(resolve, 0)) };
    const first = store.get(older, slow);
    const second = store.get(newer, slow);
    await expect(first).rejects.toMatchObject({ name: "AbortError" });
    const index = await second;
    expect(index.resolve("new7")?.path).toBe("new7.md");
    expect(store.peek(newer)).toBe(index);
  });
});
