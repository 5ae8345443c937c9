import { describe, expect, it } from "vitest";
import type { NoteMeta } from "../api/types";
import { initialView, type AppView } from "./appView";
import { DailyNotes } from "./dailyNotes";

const note = (path: string): NoteMeta => ({
  path,
  title: path.replace(/^.*\//, "").replace(/\.md$/, ""),
  headings: [],
  wikilinks: [],
  tags: [],
  aliases: [],
  frontmatter: [],
  modified_ms: 1,
  word_count: 0,
});

// 09:05 on 2025-03-04, local time.
const NOW = new Date(2025, 2, 4, 9, 5).getTime();

function setup(options: { notes: string[]; files?: Record<string, string>; daily?: string; active?: string }) {
  const base = initialView({ pending: 0, writing: false, error: null } as never) as AppView;
  const view: AppView = {
    ...base,
    vault: { path: "/v", name: "v" } as AppView["vault"],
    settings: { ...base.settings, daily_notes_folder: options.daily ?? "Ежедневник", templates_folder: "Шаблоны" },
    index: { ...base.index, notes: options.notes.map(note) },
  };
  const files = options.files ?? {};
  const log: string[] = [];
  const created: Array<{ folder: string; title: string; content: string; live: boolean }> = [];
  const edits: Array<[string, string]> = [];
  const daily = new DailyNotes({
    view: () => view,
    now: () => NOW,
    readText: async (path) => {
      if (!(path in files)) throw new Error(`cannot read ${path}`);
      return files[path];
    },
    loadText: async (path) => files[path],
    createNote: async (o) => {
      created.push(o);
    },
    openNote: async (path) => {
      log.push(`open ${path}`);
      return true;
    },
    editNote: (path, text) => edits.push([path, text]),
    activeNotePath: () => options.active,
    untitled: () => "Без названия",
    failed: (error) => log.push(`failed ${String(error)}`),
  });
  return { daily, log, created, edits };
}

describe("daily note", () => {
  it.each([
    {
      name: "opens an existing note whatever its case",
      notes: ["journal/2025-03-04.md"],
      daily: "Journal/",
      log: ["open journal/2025-03-04.md"],
      created: [],
    },
    {
      name: "creates the default content without a template",
      notes: [],
      daily: "Journal/",
      log: [],
      created: [{ folder: "Journal", title: "2025-03-04", content: "# 2025-03-04\n\n## План на день\n\n- [ ] \n", live: true }],
    },
    {
      name: "fills the daily template",
      notes: ["Шаблоны/Ежедневная заметка.md"],
      files: { "Шаблоны/Ежедневная заметка.md": "# {{title}} at {{time}} $&\n" },
      log: [],
      created: [{ folder: "Ежедневник", title: "2025-03-04", content: "# 2025-03-04 at 09:05 $&\n", live: true }],
    },
    {
      name: "keeps the default content when the template cannot be read",
      notes: ["шаблоны/ежедневная заметка.md"],
      log: [],
      created: [{ folder: "Ежедневник", title: "2025-03-04", content: "# 2025-03-04\n\n## План на день\n\n- [ ] \n", live: true }],
    },
  ])("$name", async ({ notes, files, daily, log, created }) => {
    const s = setup({ notes, files, daily });
    await s.daily.openDaily();
    expect(s.log).toEqual(log);
    expect(s.created).toEqual(created);
  });
});

describe("template insertion", () => {
  const template = { "Шаблоны/T.md": "{{title}} {{date}} {{time}}\n" };
  it("appends to the active note in its own line ending", async () => {
    const s = setup({ notes: ["Plan.md"], files: { ...template, "Plan.md": "line\r\n" }, active: "Plan.md" });
    await s.daily.insertTemplate("Шаблоны/T.md");
    expect(s.edits).toEqual([["Plan.md", "line\r\n\r\nPlan 2025-03-04 09:05\r\n"]]);
  });

  it("creates an untitled note in the root without an active note", async () => {
    const s = setup({ notes: [], files: template });
    await s.daily.insertTemplate("Шаблоны/T.md");
    expect(s.created).toEqual([{ folder: "", title: "Без названия", content: "Без названия 2025-03-04 09:05\n", live: false }]);
  });

  it("reports an unreadable template and changes nothing", async () => {
    const s = setup({ notes: ["Plan.md"], files: { "Plan.md": "x" }, active: "Plan.md" });
    await s.daily.insertTemplate("Шаблоны/gone.md");
    expect(s.edits).toEqual([]);
    expect(s.log).toEqual(["failed Error: cannot read Шаблоны/gone.md"]);
  });
});
