import { describe, expect, it } from "vitest";
import type { NoteMeta, UnlinkedMention } from "../../api/types";
import { linkMentionInText } from "./linkAction";
import { MentionCache, mentionKey } from "./mentionCache";
import { collectTags, sortTags } from "./tagsModel";

describe("linking an unlinked mention", () => {
  it.each([
    ["LF", "intro\nwe met the Project Lead today\nend", 2, "project lead", "intro\nwe met the [[Project Lead]] today\nend"],
    ["CRLF", "intro\r\nwe met the Project Lead today\r\nend\r\n", 2, "project lead", "intro\r\nwe met the [[Project Lead]] today\r\nend\r\n"],
    ["mixed endings", "a\r\nplan b\nc\r\n", 2, "Plan", "a\r\n[[plan]] b\nc\r\n"],
    ["only the first occurrence", "plan and plan", 1, "Plan", "[[plan]] and plan"],
    ["a title with pattern characters", "costs (Q1) + more", 1, "(q1) +", "costs [[(Q1) +]] more"],
    ["a title with surrounding blanks", "see Plan.", 1, "  Plan ", "see [[Plan]]."],
    ["Cyrillic letters in another case", "обсудили ПЛАН встречи", 1, "план", "обсудили [[ПЛАН]] встречи"],
    ["the last line without an ending", "x\r\nplan", 2, "plan", "x\r\n[[plan]]"],
  ])("wraps the title on a line with %s", (_what, text, line, title, expected) => {
    expect(linkMentionInText(text, line, title)).toBe(expected);
  });

  it.each([
    ["a line that already holds a link", "see [[Other]] and Plan", 1, "Plan"],
    ["a line without the title", "nothing here\r\n", 1, "Plan"],
    ["a line past the end", "plan", 3, "Plan"],
    ["line zero", "plan", 0, "Plan"],
    ["a blank title", "plan", 1, "  "],
  ])("leaves %s alone", (_what, text, line, title) => {
    expect(linkMentionInText(text, line, title)).toBeNull();
  });
});

describe("the mention cache", () => {
  const result = (n: number): UnlinkedMention[] => [{ source_path: `${n}.md`, source_title: `${n}`, line: n, context: "" }];
  const key = (clock: number) => mentionKey({ vault: "/v", path: "a.md", title: "a", clock });

  it("keeps twelve keys per tree snapshot, dropping the oldest first", () => {
    const cache = new MentionCache();
    const tree = {};
    for (let clock = 0; clock < 13; clock += 1) cache.set(tree, key(clock), result(clock));
    expect(cache.get(tree, key(0))).toBeUndefined();
    expect(cache.get(tree, key(1))).toEqual(result(1));
    // Setting a key again makes it the newest.
    cache.set(tree, key(1), result(100));
    cache.set(tree, key(13), result(13));
    expect(cache.get(tree, key(1))).toEqual(result(100));
    expect(cache.get(tree, key(2))).toBeUndefined();
    // Another snapshot starts empty.
    expect(cache.get({}, key(5))).toBeUndefined();
  });

  it("tells vault, path, title and clock apart", () => {
    const keys = [
      mentionKey({ vault: "/v", path: "a.md", title: "a", clock: 1 }),
      mentionKey({ vault: "/w", path: "a.md", title: "a", clock: 1 }),
      mentionKey({ vault: "/v", path: "b.md", title: "a", clock: 1 }),
      mentionKey({ vault: "/v", path: "a.md", title: "b", clock: 1 }),
      mentionKey({ vault: "/v", path: "a.md", title: "a", clock: 2 }),
      // Separators inside the parts cannot make two keys equal.
      mentionKey({ vault: "/v", path: "a.md\u0000a", title: "", clock: 1 }),
    ];
    expect(new Set(keys).size).toBe(keys.length);
  });
});

describe("the tags view's list", () => {
  const note = (path: string, tags: string[]): NoteMeta => ({
    path,
    title: path,
    headings: [],
    wikilinks: [],
    tags,
    aliases: [],
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
  });
  const notes = [note("a", ["work", "Idea"]), note("b", ["idea", "ёлка"]), note("c", ["Work", "zebra"]), note("d", ["еда"])];

  it("groups tags across notes without regard to case, under their first spelling", () => {
    const groups = collectTags(notes);
    expect(groups.map((g) => [g.name, g.notes.map((n) => n.path)])).toEqual([
      ["work", ["a", "c"]],
      ["Idea", ["a", "b"]],
      ["ёлка", ["b"]],
      ["zebra", ["c"]],
      ["еда", ["d"]],
    ]);
  });

  it.each([
    // Ties in count fall back to the name, in the interface language's order: Cyrillic first in Russian.
    ["count", "ru", ["Idea", "work", "еда", "ёлка", "zebra"]],
    ["alpha", "ru", ["еда", "ёлка", "Idea", "work", "zebra"]],
    ["alpha", "en", ["Idea", "work", "zebra", "еда", "ёлка"]],
  ] as const)("sorts by %s in %s", (sort, language, names) => {
    expect(sortTags(collectTags(notes), sort, language).map((g) => g.name)).toEqual(names);
  });
});
