import { describe, expect, it } from "vitest";
import { CHECK_ABORTED, checkVault, fnv1a, type CheckReport } from "./vaultCheck";

function run(vault: Record<string, string | null>, extra: { hash?: (text: string) => number } = {}) {
  return checkVault({
    files: Object.keys(vault),
    read: async (path) => {
      const text = vault[path];
      if (text === null || text === undefined) throw "Cannot read";
      return text;
    },
    yieldToUi: async () => undefined,
    ...extra,
  });
}

const NONE: Omit<CheckReport, "notes"> = { missing: [], duplicates: [], names: [], unused: [], unreadable: [] };

describe("the vault check", () => {
  it.each<[string, Record<string, string | null>, Partial<CheckReport>]>([
    [
      "an image link resolves by vault path before the referring folder",
      { "notes/x.md": "![](images/a.png)", "images/a.png": "", "notes/images/a.png": "" },
      { unused: ["notes/images/a.png"] },
    ],
    ["an image link resolves relative to the note", { "notes/x.md": "![](images/a.png)", "notes/images/a.png": "" }, {}],
    ["../ above the root is missing", { "a.md": "", "b.md": "[up](../a.md)" }, { missing: [{ from: "b.md", target: "../a.md", line: 1 }] }],
    ["two empty notes are not identical", { "a.md": "", "b.md": "  \n" }, {}],
    ["identical texts group, sorted", { "b.md": "same", "a.md": "same", "c.md": "other" }, { duplicates: [["a.md", "b.md"]] }],
    [
      "é precomposed and decomposed is one name",
      { "x/Caf\u00e9.md": "", "y/Cafe\u0301.md": "", "z.md": "[[CAFE\u0301]]" },
      { names: [["x/Caf\u00e9.md", "y/Cafe\u0301.md"]] },
    ],
    ["a percent-encoded address resolves", { "My Note.md": "", "b.md": "[n](My%20Note.md)" }, {}],
    [
      "a malformed escape is kept as typed",
      { "b.md": "line\n[n](%E0.md)" },
      { missing: [{ from: "b.md", target: "%E0.md", line: 2 }] },
    ],
    ["schemes, // and # are skipped", { "b.md": "[a](https://x.org/a.png) [b](//host/c.png) [c](#x) [d](mailto:a@b)" }, {}],
    ["the query and fragment are cut", { "a.md": "", "b.md": "[a](a.md?x) [b](a.md#top)" }, {}],
    ["a target ending in / is never missing", { "b.md": "[f](folder/)" }, {}],
    [
      "a canvas without nodes is unreadable; an unreadable note too",
      { "c.canvas": '{"edges":[]}', "d.canvas": "{", "n.md": null },
      { unreadable: ["c.canvas", "d.canvas", "n.md"] },
    ],
    [
      "canvas file and text references",
      { "c.canvas": JSON.stringify({ nodes: [{ file: "pic.png" }, { text: "see [[Gone]] and [[Here]]" }] }), "pic.png": "", "Here.md": "" },
      { missing: [{ from: "c.canvas", target: "Gone" }] },
    ],
    [
      "wiki links resolve by title and alias, missing ones listed by path and line",
      { "p/Target.md": "---\naliases: [Nick]\n---\n", "a.md": "[[target]]\n[[nick]]\n[[Nobody]]", "z.md": "[[Gone]]", "doc.pdf": "" },
      {
        missing: [
          { from: "a.md", target: "Nobody", line: 3 },
          { from: "z.md", target: "Gone", line: 1 },
        ],
        unused: ["doc.pdf"],
      },
    ],
  ])("%s", async (_name, vault, expected) => {
    const report = await run(vault);
    const { notes: _notes, ...rest } = report;
    expect(rest).toEqual({ ...NONE, ...expected });
  });

  it("confirms an equal content key by the exact text", async () => {
    const report = await run({ "a.md": "abc", "b.md": "xyz", "c.md": "abc" }, { hash: () => 7 });
    expect(report.duplicates).toEqual([["a.md", "c.md"]]);
  });

  it("keeps six reads in flight, starts the next as soon as one ends, and none after the abort", async () => {
    const files = Array.from({ length: 20 }, (_, i) => `n${i}.md`);
    const controller = new AbortController();
    const pending = new Map<string, () => void>();
    let most = 0;
    const check = checkVault({
      files,
      signal: controller.signal,
      yieldToUi: async () => undefined,
      read: (path) =>
        new Promise<string>((resolve) => {
          pending.set(path, () => resolve("x"));
          most = Math.max(most, pending.size);
        }),
    });
    const settle = async () => {
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    };
    const answer = async (path: string) => {
      const resolve = pending.get(path)!;
      pending.delete(path);
      resolve();
      await settle();
    };
    await settle();
    expect([...pending.keys()]).toEqual(["n0.md", "n1.md", "n2.md", "n3.md", "n4.md", "n5.md"]);
    // One slow read holds back nothing: the seventh starts while the other five still wait.
    await answer("n2.md");
    expect([...pending.keys()]).toEqual(["n0.md", "n1.md", "n3.md", "n4.md", "n5.md", "n6.md"]);
    await answer("n6.md");
    await answer("n7.md");
    expect(pending.size).toBe(6);
    controller.abort();
    for (const path of [...pending.keys()]) await answer(path);
    await expect(check).rejects.toThrow(CHECK_ABORTED);
    expect(pending.size).toBe(0);
    expect(most).toBe(6);
  });

  it("gives the interface a turn after every sixty reads even when every read answers at once", async () => {
    const files = Array.from({ length: 130 }, (_, i) => `n${i}.md`);
    let turns = 0;
    await checkVault({
      files,
      now: () => 0,
      yieldToUi: async () => {
        turns += 1;
      },
      read: async (path) => `text of ${path}`,
    });
    expect(turns).toBe(2);
  });

  it("gives the interface a turn once a slice has run long, however few the reads", async () => {
    let time = 0;
    const turnsAt: number[] = [];
    await checkVault({
      files: ["a.md", "b.md", "c.md"],
      now: () => time,
      yieldToUi: async () => {
        turnsAt.push(time);
      },
      read: async (path) => {
        // Each read with its parse takes 20 ms of the (fake) clock.
        time += 20;
        return path;
      },
    });
    expect(turnsAt.length).toBeGreaterThan(0);
  });

  it("hashes UTF-16 code units with FNV-1a", () => {
    expect(fnv1a("")).toBe(2166136261);
    expect(fnv1a("a")).toBe(0xe40c292c);
  });
});
