import { describe, expect, it } from "vitest";
import type { NoteMeta } from "../../api/types";
import { baseOrder, moreNotesLabel, nextRow, prepare, rankNotes } from "./switcherModel";

function note(path: string, title?: string, aliases: string[] = []): NoteMeta {
  return {
    path,
    title: title ?? path.replace(/^.*\//, "").replace(/\.md$/, ""),
    headings: [],
    wikilinks: [],
    tags: [],
    aliases,
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
  };
}

const paths = (list: NoteMeta[]) => list.map((n) => n.path);

describe("quick switcher ranks", () => {
  it("ranks an exact title, a prefix, a part of the title and an alias part in that order", () => {
    // Index order deliberately puts the weaker matches first: ranks, not positions, decide.
    const notes = [note("z/aliased.md", "Aliased", ["Plans"]), note("my plan.md"), note("planning.md"), note("plan.md")];
    const ranked = rankNotes(baseOrder({ notes, recentNotes: [], bookmarks: [], activePath: null }).map(prepare), "plan");
    expect(paths(ranked.notes)).toEqual(["plan.md", "planning.md", "my plan.md", "z/aliased.md"]);
    expect(ranked.exact).toBe(true);
  });

  it.each([
    // query, expected order
    ["  ARCHIVE/Old  ", ["archive/old.md"]],
    ["archive/old.md", ["archive/old.md"]],
    ["ideas", ["x/Thoughts.md", "ideas-folder/a.md"]],
    ["though", ["x/Thoughts.md"]],
    ["nothing", []],
  ])("%j gives %j", (query, expected) => {
    const notes = [note("archive/old.md"), note("ideas-folder/a.md"), note("x/Thoughts.md", "Thoughts", ["Ideas"])];
    const ranked = rankNotes(notes.map(prepare), query);
    expect(paths(ranked.notes)).toEqual(expected);
  });

  it("offers no exact match when only a part matches, so a note may be created", () => {
    const ranked = rankNotes([note("planning.md")].map(prepare), "plan");
    expect(ranked.exact).toBe(false);
  });

  it("keeps the base order among equal ranks", () => {
    const notes = [note("b/plan x.md"), note("a/plan y.md")];
    const order = baseOrder({ notes, recentNotes: ["a/plan y.md"], bookmarks: [], activePath: null });
    expect(paths(rankNotes(order.map(prepare), "plan").notes)).toEqual(["a/plan y.md", "b/plan x.md"]);
  });
});

describe("quick switcher base order", () => {
  it("puts the previous note first, then bookmarks, recent notes, the active note and the rest", () => {
    const notes = ["a.md", "b.md", "c.md", "d.md", "e.md", "f.md"].map((p) => note(p));
    const order = baseOrder({
      notes,
      // "gone.md" is not indexed and the active note is never among the recent ones.
      recentNotes: ["c.md", "gone.md", "e.md", "b.md"],
      bookmarks: ["board.canvas", "d.md", "e.md", "c.md"],
      activePath: "c.md",
    });
    expect(paths(order)).toEqual(["e.md", "d.md", "b.md", "c.md", "a.md", "f.md"]);
  });
});

describe("quick switcher rows", () => {
  it.each([
    ["ru", 60, "Ещё 25 заметок"],
    ["ru", 3, "Ещё 3 заметки"],
    ["en", 1, "Show 1 note"],
  ])("%s with %i remaining reads %j", (language, remaining, label) => {
    expect(moreNotesLabel(language, remaining)).toBe(label);
  });

  it.each([
    ["ArrowDown", 9, 10, 0],
    ["ArrowUp", 0, 10, 9],
    ["PageDown", 5, 10, 9],
    ["PageDown", 0, 10, 8],
    ["PageUp", 3, 10, 0],
    ["Enter", 3, 10, null],
  ] as const)("%s from row %i of %i goes to %s", (key, from, count, to) => {
    expect(nextRow(key, from, count)).toBe(to);
  });
});
