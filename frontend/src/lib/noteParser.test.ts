import { describe, expect, it } from "vitest";
import { noteTitleFromPath, parseNoteMeta } from "./noteParser";

const parse = (content: string) => parseNoteMeta("n.md", content, 7);

describe("front matter", () => {
  it.each([
    ["---\ntags: a, b c\n---\n", ["a", "b", "c"], [["tags", "a, b c"]]],
    ["---\nTags: [#A, b]\n---\n#a", ["A", "b"], [["Tags", "#A, b"]]],
    ["---\ntags:\n  - x\n  - '#y'\n---\n", ["x", "y"], [["tags", "x, #y"]]],
    ["---\ntitle: T\n- dropped\n---\n", [], [["title", "T"]]],
    ["---\ntags: 2024\n---\n", [], [["tags", "2024"]]],
    ["---\ntags: 2024-01\n---\n", ["2024-01"], [["tags", "2024-01"]]],
    ["  ---  \na: 1\n...\n", [], [["a", "1"]]],
    ["---\r\nkey: \"v\"\r\n---\r\n", [], [["key", "v"]]],
  ])("%j", (content, tags, frontmatter) => {
    const meta = parse(content);
    expect(meta.tags).toEqual(tags);
    expect(meta.frontmatter).toEqual(frontmatter);
  });

  it.each([
    ["---\naliases: One, Two\n---\n", ["One, Two"]],
    ["---\naliases: [One, Two]\n---\n", ["One", "Two"]],
    ["---\nalias:\n - A\n - A\n---\n", ["A", "A"]],
  ])("aliases of %j", (content, aliases) => {
    expect(parse(content).aliases).toEqual(aliases);
  });

  it("is body text without a closing line, or after a byte-order mark, and counts its lines", () => {
    const open = parse("---\ntags: a\nbody");
    expect([open.frontmatter, open.tags, open.word_count]).toEqual([[], [], 4]);
    expect(parse("\ufeff---\na: 1\n---\n").frontmatter).toEqual([]);
    expect(parse("---\na: 1\n---\n# H").headings).toEqual([{ level: 1, text: "H", line: 4 }]);
  });
});

describe("body", () => {
  it.each([
    ["# Title ##", [{ level: 1, text: "Title", line: 1 }], []],
    ["#Title", [], ["Title"]],
    ["####### x", [], []],
    ["   ## In\tdent ", [{ level: 2, text: "In\tdent", line: 1 }], []],
  ])("headings and tags of %j", (content, headings, tags) => {
    const meta = parse(content);
    expect(meta.headings).toEqual(headings);
    expect(meta.tags).toEqual(tags);
  });

  it.each([
    ["[[Note#Part|Shown]]", [{ target: "Note", heading: "Part", alias: "Shown" }], []],
    ["[[#Part]]", [], ["Part"]],
    ["[[Note #Part]]", [{ target: "Note", heading: "Part", alias: null }], ["Part"]],
    ["[[Note#Part]]", [{ target: "Note", heading: "Part", alias: null }], []],
    ["[[|Shown]] [[ ]] [[a", [], []],
    ["`[[A]] #b` [[C]]", [{ target: "C", heading: null, alias: null }], []],
    ["x ` [[A]] #b", [], []],
  ])("links of %j", (content, links, tags) => {
    const meta = parse(content);
    expect(meta.wikilinks.map(({ target, heading, alias }) => ({ target, heading, alias }))).toEqual(links);
    expect(meta.tags).toEqual(tags);
  });

  it.each([
    ["#123", []],
    ["#a1", ["a1"]],
    ["x#a", []],
    ["(#a)", ["a"]],
    ["#a/b/", ["a/b"]],
    ["#tag.", ["tag"]],
    ["#ff0000", ["ff0000"]],
    ["#Тег и #тег", ["Тег"]],
    ["#_x #日本 #é", ["_x", "日本", "é"]],
  ])("tags of %j", (content, tags) => {
    expect(parse(content).tags).toEqual(tags);
  });

  it.each([
    ["```js\n#a\n```\n#b", ["b"]],
    ["````\n#a\n```\n#b\n````\n#c", ["c"]],
    ["```\n#a\n~~~\n#b", []],
    ["```\n#a\n``` x\n#b", []],
    ["```\n#a\n``\n#b\n```\n#c", ["c"]],
  ])("fences in %j", (content, tags) => {
    expect(parse(content).tags).toEqual(tags);
  });

  it("counts words outside fences and keeps carriage returns out of texts", () => {
    expect(parse("# Hello  world").word_count).toBe(3);
    expect(parse("a b\n```\nc d\n```\ne").word_count).toBe(3);
    const meta = parse("# Head\r\n[[L]] text\r\n");
    expect(meta.headings[0].text).toBe("Head");
    expect(meta.wikilinks[0].context).toBe("[[L]] text");
  });
});

describe("titles", () => {
  it.each([
    ["dir/Note.md", "Note"],
    ["dir/x.MD", "x"],
    ["MyNote.Md", "MyNote.Md"],
    ["dir/", ""],
    ["a\\b.md", "a\\b"],
  ])("%s gives %j", (path, title) => {
    expect(noteTitleFromPath(path)).toBe(title);
  });
});
