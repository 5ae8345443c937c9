import { describe, expect, it } from "vitest";
import type { NoteMeta } from "../api/types";
import { TodayStore, type TodayDeps } from "./today";

const note = (path: string, modified_ms: number): NoteMeta => ({
  path,
  title: path,
  headings: [],
  wikilinks: [],
  tags: [],
  aliases: [],
  frontmatter: [],
  modified_ms,
  word_count: 0,
});

function setup(files: Record<string, string>, options: Partial<TodayDeps> = {}) {
  const disk = { ...files };
  const reads: string[] = [];
  const saves: Array<[string, string, string]> = [];
  const open = new Map<string, string>();
  let busy = false;
  const notes = Object.keys(files).map((path, at) => note(path, at + 1));
  const store = new TodayStore({
    notes: () => notes,
    openTexts: () => open,
    dailyPath: () => "Ежедневник/2025-01-31.md",
    read: async (path) => {
      reads.push(path);
      if (!(path in disk)) throw new Error("gone");
      return disk[path];
    },
    search: async () => Object.keys(disk).filter((path) => disk[path].includes("[ ]")),
    pause: async () => undefined,
    busy: () => busy,
    writePending: async () => undefined,
    readDisk: async (path) => disk[path],
    saveNow: async (path, text, expected) => {
      saves.push([path, text, expected]);
      disk[path] = text;
    },
    ...options,
  });
  return { store, disk, reads, saves, open, notes, setBusy: (b: boolean) => (busy = b) };
}

describe("the Today scan", () => {
  it("lists tasks newest first with the daily note's first, and lists failed reads", async () => {
    const s = setup({ "old.md": "- [ ] old\n", "Ежедневник/2025-01-31.md": "- [ ] daily\n", "new.md": "- [ ] new\n```\n- [ ] fenced\n```\n" });
    delete s.disk["old.md"];
    await s.store.scan();
    expect(s.store.tasks(false).map((task) => task.text)).toEqual(["daily", "new"]);
    expect(s.store.tasks(true).map((task) => task.text)).toEqual(["daily"]);
    expect(s.store.snapshot.failed).toEqual(["old.md"]);
  });

  it("reads only the search's candidates on the first scan of a large vault, and reuses entries", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 40; i += 1) files[`n${i}.md`] = i % 10 === 0 ? `- [ ] task ${i}\n` : "plain\n";
    const s = setup(files);
    await s.store.scan();
    expect(s.reads.sort()).toEqual(["n0.md", "n10.md", "n20.md", "n30.md"]);
    expect(s.store.tasks(false).map((task) => task.text)).toEqual(["task 30", "task 20", "task 10", "task 0"]);
    s.reads.length = 0;
    await s.store.scan();
    expect(s.reads).toEqual([]);
  });

  it("reads every note when the search fails", async () => {
    const files: Record<string, string> = {};
    for (let i = 0; i < 33; i += 1) files[`n${i}.md`] = "plain\n";
    const s = setup(files, { search: async () => Promise.reject(new Error("no search")) });
    await s.store.scan();
    expect(s.reads.length).toBe(33);
  });
});

describe("completing a task", () => {
  const text = "a\r\n- [ ] one\r\n- [ ] two\r\n";
  it("ticks the task through the save with the text just read as expected", async () => {
    const s = setup({ "n.md": text });
    await s.store.scan();
    const task = s.store.tasks(false)[1];
    expect(await s.store.complete(task)).toBe("completed");
    expect(s.saves).toEqual([["n.md", "a\r\n- [ ] one\r\n- [x] two\r\n", text]]);
  });

  it.each([
    ["the note changed on disk", (s: ReturnType<typeof setup>) => (s.disk["n.md"] = "- [ ] two\r\n" + text), "stale"],
    ["the open text holds an unsaved change", (s: ReturnType<typeof setup>) => s.open.set("n.md", text + "typed"), "stale"],
    ["a file operation runs", (s: ReturnType<typeof setup>) => s.setBusy(true), "failed"],
  ])("changes nothing when %s", async (_name, change, result) => {
    const s = setup({ "n.md": text });
    await s.store.scan();
    const task = s.store.tasks(false)[0];
    change(s);
    const before = s.disk["n.md"];
    expect(await s.store.complete(task)).toBe(result);
    expect(s.saves).toEqual([]);
    expect(s.disk["n.md"]).toBe(before);
  });
});
