import { describe, expect, it } from "vitest";
import { parseFrontMatter, updateFrontMatter } from "./frontmatter";
import { addTag } from "./frontmatterEditor";

describe("reading front matter", () => {
  it("reads simple fields, quoting, comments and tags", () => {
    const fm = parseFrontMatter(
      ["---", "title: Plan  # working title", 'quoted: "a: \\"b\\""', "single: 'it''s'", "# a comment", "", "tags: [x, '#y', z/w]", "---", "body"].join(
        "\n",
      ),
    );
    expect(fm.safe).toBe(true);
    expect(fm.fields.map((f) => [f.key, f.value, f.quoting, f.comment, f.locked])).toEqual([
      ["title", "Plan", "plain", "# working title", false],
      ["quoted", 'a: "b"', "double", "", false],
      ["single", "it's", "single", "", false],
      ["tags", "[x, '#y', z/w]", "plain", "", false],
    ]);
    expect(fm.tagsField?.tags).toEqual(["x", "y", "z/w"]);
    expect(fm.bodyStartLine).toBe(8);
  });

  it.each([
    ["an unclosed block", "---\ntitle: x\nbody"],
    ["a line that is not a field", "---\njust text\n---\n"],
    ["a repeated key", "---\na: 1\na: 2\n---\n"],
    ["a second tags key", "---\ntags: [a]\nTag: b\n---\n"],
    ["an indented line without a field", "---\n  - x\n---\n"],
    ["a key without a blank after the colon", "---\na:1\n---\n"],
  ])("is unsafe with %s", (_name, text) => {
    expect(parseFrontMatter(text).safe).toBe(false);
  });

  it.each([
    ["a block list", "---\nlist:\n  - a\n---\n", "list"],
    ["a block scalar", "---\ntext: |\n  line\n---\n", "text"],
    ["a flow mapping", "---\nmap: {a: 1}\n---\n", "map"],
    ["an anchor", "---\nref: &x 1\n---\n", "ref"],
    ["a multi-line string", '---\ns: "a\\nb"\n---\n', "s"],
    ["unclosed quoting", "---\nq: 'open\n---\n", "q"],
    ["a tag with a blank inside its item", "---\ntags:\n  - two words\n---\n", "tags"],
    ["tag items with a gap", "---\ntags:\n  - a\n\n  - b\n---\n", "tags"],
    ["an invalid inline tag", "---\ntags: a, b!c\n---\n", "tags"],
  ])("locks %s", (_name, text, key) => {
    const fm = parseFrontMatter(text);
    expect(fm.safe).toBe(true);
    expect(fm.fields.find((f) => f.key === key)?.locked).toBe(true);
  });

  it("reads tags as block items and as separated words", () => {
    expect(parseFrontMatter("---\ntags:\n  - a\n  - '#b'\n---\n").tagsField?.tags).toEqual(["a", "b"]);
    expect(parseFrontMatter("---\ntag: a, b c\n---\n").tagsField?.tags).toEqual(["a", "b", "c"]);
    expect(parseFrontMatter("\uFEFF---\ntags: x\n---\n").tagsField?.tags).toEqual(["x"]);
  });
});

describe("changing front matter", () => {
  it.each([
    ["a value in its quoting", "---\na: 'x' # c\nb: 1\n---\nbody", "a", "a", "new 'one'", "---\na: 'new ''one''' # c\nb: 1\n---\nbody"],
    ["a plain value that needs quotes", "---\na: x\n---\n", "a", "a", "x: y", '---\na: "x: y"\n---\n'],
    ["only the key when the value is unchanged", "---\nold: \"v\" # keep\n---\n", "old", "new", "v", '---\nnew: "v" # keep\n---\n'],
    ["a list in brackets", "---\ntags:\n  - a\n  - b\nafter: 1\n---\n", "tags", "tags", ["a", "b", "c"], "---\ntags: [a, b, c]\nafter: 1\n---\n"],
    ["a new field before the closing line", "---\na: 1\n---\nbody", null, "b", "two", "---\na: 1\nb: two\n---\nbody"],
    ["a front matter where there was none", "body\n", null, "tags", ["t"], "---\ntags: [t]\n---\n\nbody\n"],
    ["the line ending", "---\r\na: 1\r\n---\r\nbody", null, "b", "2", "---\r\na: 1\r\nb: 2\r\n---\r\nbody"],
    ["a removed field, its comment kept", "---\na: 1 # why\nb: 2\n---\n", "a", "a", null, "---\n# why\nb: 2\n---\n"],
    ["the whole block when its only field goes", "---\na: 1\n---\n\nbody", "a", "a", null, "body"],
  ])("writes %s", (_name, text, field, key, value, expected) => {
    expect(updateFrontMatter(text, field, key, value)).toBe(expected);
  });

  it("keeps the byte-order mark in front", () => {
    expect(updateFrontMatter("\uFEFFbody", null, "a", "1")).toBe("\uFEFF---\na: 1\n---\n\nbody");
  });

  it.each([
    ["an unsafe front matter", "---\na: 1\na: 2\n---\n", "a", "a", "x"],
    ["a locked field", "---\na: [1, 2]\n---\n", "a", "a", "x"],
    ["a key that is not simple", "---\na: 1\n---\n", "a", "a:b", "x"],
    ["a rename onto another key", "---\na: 1\nb: 2\n---\n", "a", "b", "1"],
    ["a tags key with a text value", "---\ntags: [a]\n---\n", "tags", "tags", "x"],
    ["a new tags key beside the old one", "---\ntag: a\n---\n", null, "Tags", ["b"]],
  ])("refuses %s", (_name, text, field, key, value) => {
    expect(updateFrontMatter(text, field, key, value)).toBe(text);
  });

  it("adds a tag once, and refuses where the tags cannot be written", () => {
    expect(addTag("Text", "idea")).toEqual({ ok: true, changed: true, text: "---\ntags: [idea]\n---\n\nText" });
    expect(addTag("---\ntag: a\n---\n", "b")).toEqual({ ok: true, changed: true, text: "---\ntag: [a, b]\n---\n" });
    expect(addTag("---\ntags: [Idea]\n---\n", "idea")).toMatchObject({ ok: true, changed: false });
    expect(addTag("---\ntags: {a: 1}\n---\n", "b")).toMatchObject({ ok: false });
    expect(addTag("---\nopen: 1\n", "b")).toMatchObject({ ok: false });
  });
});
