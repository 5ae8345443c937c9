import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { updateFrontMatter } from "./frontmatter";
import {
  addField,
  addTag,
  parseFrontMatter,
  propertiesModel,
  removeField,
  removeTag,
  renameField,
  setFieldValue,
  type EditResult,
} from "./frontmatterEditor";

// Notes are written here by hand, the way a person would type them, independently of the writer
// under test: each generated note knows the fields it holds, so a parse can be checked against it.

type Quoting = "plain" | "double" | "single";

interface GenField {
  key: string;
  value: string;
  quoting: Quoting;
  comment: string;
}

interface GenNote {
  bom: string;
  eol: string;
  fields: GenField[];
  tags: { style: "inline" | "block"; items: string[] } | null;
  // A comment line somewhere among the fields (index into the field lines), or -1.
  commentAt: number;
  body: string[];
}

const KEY = fc
  .stringMatching(/^[a-zа-я0-9_](?:[a-zа-я0-9_ .-]{0,5}[a-zа-я0-9_.-])?$/u)
  .filter((key) => !["tag", "tags"].includes(key.toLowerCase()));
const PLAIN_VALUE = fc.stringMatching(/^[A-Za-zА-Яа-я0-9_](?:[A-Za-zА-Яа-я0-9_ ./-]{0,8}[A-Za-zА-Яа-я0-9_./-])?$/u);
const LINE_BREAK = /[\r\n\u2028\u2029]/;
// Any text a single-line input can hold, with the characters that mean something in front matter
// mixed in on purpose.
const VALUE = fc
  .oneof(
    fc.string({ unit: "binary", maxLength: 12 }),
    fc.constantFrom("", " ", "#", " # not a comment", "it's", 'say "hi"', "a: b", "[x, y]", "|", "- item", "&anchor", "\\", "\t"),
    PLAIN_VALUE,
  )
  .filter((value) => !LINE_BREAK.test(value));
const TAG = fc.stringMatching(/^[a-zа-я0-9_/-]{1,8}$/u);
const COMMENT = fc.constantFrom("", "# why", "#x");

const FIELD: fc.Arbitrary<GenField> = fc.oneof(
  fc.record({ key: KEY, value: PLAIN_VALUE, quoting: fc.constant<Quoting>("plain"), comment: COMMENT }),
  fc.record({ key: KEY, value: VALUE, quoting: fc.constantFrom<Quoting>("double", "single"), comment: COMMENT }),
);

const BODY_LINE = fc.oneof(
  fc.string({ maxLength: 20 }).filter((line) => !LINE_BREAK.test(line)),
  fc.constantFrom("---", "# Heading", "key: not front matter", ""),
);

const NOTE: fc.Arbitrary<GenNote> = fc.record({
  bom: fc.constantFrom("", "\uFEFF"),
  eol: fc.constantFrom("\n", "\r\n"),
  fields: fc.uniqueArray(FIELD, { selector: (field) => field.key, minLength: 1, maxLength: 5 }),
  tags: fc.option(fc.record({ style: fc.constantFrom<"inline" | "block">("inline", "block"), items: fc.uniqueArray(TAG, { minLength: 1, maxLength: 4 }) }), {
    nil: null,
  }),
  commentAt: fc.integer({ min: -1, max: 5 }),
  body: fc.array(BODY_LINE, { maxLength: 5 }),
});

function writeValue(field: GenField): string {
  if (field.quoting === "double") return JSON.stringify(field.value);
  if (field.quoting === "single") return `'${field.value.replace(/'/g, "''")}'`;
  return field.value;
}

function fieldLines(note: GenNote): string[] {
  const lines = note.fields.map((field) => {
    const line = `${field.key}: ${writeValue(field)}`;
    return field.comment === "" ? line : `${line} ${field.comment}`;
  });
  if (note.tags) {
    if (note.tags.style === "inline") lines.push(`tags: [${note.tags.items.join(", ")}]`);
    else lines.push(["tags:", ...note.tags.items.map((tag) => `  - ${tag}`)].join(note.eol));
  }
  if (note.commentAt >= 0) lines.splice(Math.min(note.commentAt, lines.length), 0, "# a comment line");
  return lines;
}

function bodyText(note: GenNote): string {
  return note.body.join(note.eol);
}

function noteText(note: GenNote, lines = fieldLines(note)): string {
  return note.bom + ["---", ...lines, "---", bodyText(note)].join(note.eol);
}

// The note's body as the reader sees it: everything after the closing line.
function bodyOf(text: string): string {
  const fm = parseFrontMatter(text);
  const plain = text.replace(/^\uFEFF/, "");
  if (!fm.exists) return plain;
  const lines = plain.split(/(?<=\n)/);
  return lines.slice(fm.bodyStartLine).join("");
}

function values(text: string): Map<string, string | string[]> {
  const fm = parseFrontMatter(text);
  return new Map(fm.fields.map((field) => [field.key, field.isTags ? field.tags : field.value]));
}

function expectedValues(note: GenNote): Map<string, string | string[]> {
  const map = new Map<string, string | string[]>(note.fields.map((field) => [field.key, field.value]));
  if (note.tags) map.set("tags", note.tags.items);
  return map;
}

function applied(result: EditResult): string {
  expect(result.ok).toBe(true);
  return result.text;
}

const RUNS = { numRuns: 300 };

describe("the field editor on front matter a person wrote", () => {
  it("reads every field back with the value it was written with", () => {
    fc.assert(
      fc.property(NOTE, (note) => {
        const text = noteText(note);
        const fm = parseFrontMatter(text);
        expect(fm.safe).toBe(true);
        expect(values(text)).toEqual(expectedValues(note));
        expect(fm.fields.every((field) => !field.locked)).toBe(true);
      }),
      RUNS,
    );
  });

  it("sets a value so that it reads back as given, and touches nothing else", () => {
    fc.assert(
      fc.property(NOTE, fc.nat(), VALUE, (note, pick, value) => {
        const text = noteText(note);
        const field = note.fields[pick % note.fields.length];
        const next = applied(setFieldValue(text, field.key, value));
        const expected = expectedValues(note);
        expected.set(field.key, value);
        expect(values(next)).toEqual(expected);
        expect(bodyOf(next)).toBe(bodyOf(text));
        expect(next.startsWith(note.bom + "---" + note.eol)).toBe(true);
        // The line ending of the note is the one every line keeps.
        if (note.eol === "\r\n") expect(next.replace(/\r\n/g, "")).not.toContain("\n");
        else expect(next).not.toContain("\r\n");
      }),
      RUNS,
    );
  });

  it("renames a field keeping its value, its place and the rest of the note", () => {
    fc.assert(
      fc.property(NOTE, fc.nat(), KEY, (note, pick, newKey) => {
        fc.pre(!note.fields.some((field) => field.key === newKey));
        const text = noteText(note);
        const field = note.fields[pick % note.fields.length];
        const next = applied(renameField(text, field.key, newKey));
        const keys = parseFrontMatter(next).fields.map((f) => f.key);
        const expectedKeys = parseFrontMatter(text).fields.map((f) => (f.key === field.key ? newKey : f.key));
        expect(keys).toEqual(expectedKeys);
        expect(values(next).get(newKey)).toBe(field.value);
        // Only the key changed: the rest of the key line, comment and quoting included, is as written.
        const before = text.split(note.eol);
        const after = next.split(note.eol);
        expect(after.length).toBe(before.length);
        const changed = after.flatMap((line, i) => (line === before[i] ? [] : [[before[i], line]]));
        expect(changed).toEqual([[before.find((line) => line.startsWith(field.key + ":"))!, expect.stringMatching(/.*/)]]);
        expect(changed[0][1]).toBe(newKey + changed[0][0].slice(field.key.length));
      }),
      RUNS,
    );
  });

  it("removes a field and keeps the others; the last field takes the whole block with it", () => {
    fc.assert(
      fc.property(NOTE, fc.nat(), (note, pick) => {
        const text = noteText(note);
        const field = note.fields[pick % note.fields.length];
        const result = removeField(text, field.key);
        const expected = expectedValues(note);
        expected.delete(field.key);
        if (expected.size === 0 && field.comment === "") {
          // The whole block goes, with the empty line after it. Should the body then start with a
          // line that opens a front matter of its own, the removal is refused instead.
          const rest = bodyText(note).replace(new RegExp(`^${note.eol}`), "");
          if (/^---[ \t]*(?:\r?\n|$)/.test(rest)) {
            expect(result).toEqual({ ok: false, text, reason: "value" });
            return;
          }
          expect(applied(result)).toBe(note.bom + rest);
          return;
        }
        const next = applied(result);
        expect(values(next)).toEqual(expected);
        {
          expect(bodyOf(next)).toBe(bodyOf(text));
        }
      }),
      RUNS,
    );
  });

  it("adds a field with an empty value under a free name, and adds and removes tags", () => {
    fc.assert(
      fc.property(NOTE, TAG, (note, tag) => {
        const text = noteText(note);
        const added = addField(text, note.fields[0].key);
        const withField = applied(added);
        // The first numbered name no field has: "a_1", or "a_2" when a field is already named "a_1".
        const taken = new Set(note.fields.map((field) => field.key));
        let n = 1;
        while (taken.has(`${note.fields[0].key}_${n}`)) n += 1;
        const free = `${note.fields[0].key}_${n}`;
        expect(added.ok && added.key).toBe(free);
        expect(values(withField).get(free)).toBe("");
        expect(bodyOf(withField)).toBe(bodyOf(text));

        const before = note.tags?.items ?? [];
        const tagged = applied(addTag(text, "#" + tag));
        const has = before.some((t) => t.toLowerCase() === tag.toLowerCase());
        expect(parseFrontMatter(tagged).tagsField?.tags).toEqual(has ? before : [...before, tag]);
        const untagged = applied(removeTag(tagged, has ? before.find((t) => t.toLowerCase() === tag.toLowerCase())! : tag));
        expect(parseFrontMatter(untagged).tagsField?.tags.length).toBe(has ? before.length - 1 : before.length);
        expect(bodyOf(untagged)).toBe(bodyOf(text));
      }),
      RUNS,
    );
  });

  it("gives a note without front matter one, after its byte-order mark", () => {
    fc.assert(
      fc.property(fc.constantFrom("", "\uFEFF"), fc.array(BODY_LINE.filter((l) => l !== "---"), { maxLength: 4 }), KEY, VALUE, (bom, body, key, value) => {
        const text = bom + body.join("\n");
        fc.pre(!parseFrontMatter(text).exists);
        const created = applied(addField(text, key));
        const next = applied(setFieldValue(created, key, value));
        expect(values(next)).toEqual(new Map([[key, value]]));
        expect(next.startsWith(bom + "---\n")).toBe(true);
        expect(next.endsWith("---\n\n" + body.join("\n"))).toBe(true);
      }),
      RUNS,
    );
  });
});

// Every way the panel can change a note, aimed at one field key.
function allEdits(key: string, value: string, tag: string): ((text: string) => EditResult)[] {
  return [
    (text) => setFieldValue(text, key, value),
    (text) => renameField(text, key, key + "x"),
    (text) => removeField(text, key),
    (text) => addField(text, "property"),
    (text) => addTag(text, tag),
    (text) => removeTag(text, tag),
  ];
}

// Ways a person can make front matter that the panel must not touch.
const UNSAFE_MUTATIONS: [string, (lines: string[], note: GenNote) => string[]][] = [
  ["no closing line", (lines) => lines.filter((line, i) => !(i > 0 && line === "---"))],
  ["a repeated key", (lines, note) => [...lines.slice(0, 1), `${note.fields[0].key}: again`, ...lines.slice(1)]],
  ["a line that is no field", (lines) => [...lines.slice(0, 1), "just some words", ...lines.slice(1)]],
  ["a second tags key", (lines) => [...lines.slice(0, 1), "tags: [a]", "Tag: b", ...lines.slice(1)]],
  ["an indented line before any field", (lines) => [...lines.slice(0, 1), "  - stray", ...lines.slice(1)]],
];

describe("front matter the panel must leave alone", () => {
  // Found by the property above: with the block gone, a body opening with "---" became the new
  // front matter and the note's text read as something else.
  it.each([
    ["a comment line above the field", "---\n# a comment line\na: \"\"\n---\n---\n---"],
    ["an empty line before the body", "---\na: 1\n---\n\n---\nb: 2\n---\nbody"],
    ["CRLF line endings", "---\r\na: 1\r\n---\r\n--- \r\ntext"],
  ])("keeps the last field when removing it would turn the body into front matter (%s)", (_name, text) => {
    expect(removeField(text, "a")).toEqual({ ok: false, text, reason: "value" });
  });

  it.each(UNSAFE_MUTATIONS)("is unchanged byte for byte with %s", (_name, mutate) => {
    fc.assert(
      fc.property(NOTE, VALUE, TAG, (note, value, tag) => {
        const lines = mutate(noteText(note).split(note.eol), note);
        const text = lines.join(note.eol);
        expect(parseFrontMatter(text).safe).toBe(false);
        for (const edit of allEdits(note.fields[0].key, value, tag)) {
          const result = edit(text);
          expect(result.text).toBe(text);
          expect(result.ok).toBe(false);
        }
        // The writer underneath refuses too, whatever it is asked.
        expect(updateFrontMatter(text, note.fields[0].key, note.fields[0].key, value)).toBe(text);
        expect(updateFrontMatter(text, null, "fresh", value)).toBe(text);
        expect(propertiesModel(text).safe).toBe(false);
      }),
      { numRuns: 100 },
    );
  });

  const LOCKED_FIELDS: [string, string[]][] = [
    ["a block scalar", ["text: |", "  first", "  second"]],
    ["a folded scalar", ["text: >", "  folded"]],
    ["a block list", ["text:", "  - a", "  - b"]],
    ["a flow list", ["text: [1, 2]"]],
    ["a flow mapping", ["text: {a: 1}"]],
    ["an anchor", ["text: &a value"]],
    ["an alias", ["text: *a"]],
    ["a type tag", ["text: !!str 1"]],
    ["unclosed single quotes", ["text: 'open"]],
    ["words after closing quotes", ['text: "closed" and more']],
    ["an escaped line break", ['text: "one\\ntwo"']],
    ["a bad JSON escape", ['text: "\\q"']],
  ];

  it.each(LOCKED_FIELDS)("does not change %s, and still edits the other fields", (_name, locked) => {
    fc.assert(
      fc.property(NOTE, VALUE, (note, value) => {
        fc.pre(!note.fields.some((field) => field.key === "text" || field.key === "textx"));
        const lines = fieldLines(note);
        lines.splice(1, 0, ...locked.flatMap((line) => line.split("\n")));
        const text = noteText(note, lines.length ? lines : locked);
        const fm = parseFrontMatter(text);
        expect(fm.safe).toBe(true);
        expect(fm.fields.find((field) => field.key === "text")?.locked).toBe(true);
        for (const edit of allEdits("text", value, "t").slice(0, 3)) {
          const result = edit(text);
          expect(result).toEqual({ ok: false, text, reason: "locked" });
        }
        expect(updateFrontMatter(text, "text", "text", value)).toBe(text);
        expect(updateFrontMatter(text, "text", "renamed", null)).toBe(text);
        // The locked field survives an edit of its neighbour exactly as written.
        const other = note.fields[0];
        const next = applied(setFieldValue(text, other.key, value));
        expect(next).toContain(locked.join(note.eol));
        expect(propertiesModel(next).rows.find((row) => row.key === "text")?.editable).toBe(false);
      }),
      { numRuns: 100 },
    );
  });

  it("locks tags it cannot write back, and refuses tags with other characters", () => {
    const text = "---\ntags:\n  - two words\n---\nbody";
    expect(addTag(text, "x")).toEqual({ ok: false, text, reason: "locked" });
    expect(removeTag("---\ntags: [a]\n---\n", "a")).toEqual({ ok: true, text: "---\ntags: []\n---\n", changed: true });
    for (const bad of ["a b", "a!", "a,b", "#"]) expect(addTag("---\ntags: [a]\n---\n", bad).ok).toBe(bad === "#");
    expect(addTag("body", "a b")).toEqual({ ok: false, text: "body", reason: "tag" });
  });

  it("never answers a text it cannot read back, whatever text it is given", () => {
    const anyText = fc.oneof(
      fc.string({ unit: "binary", maxLength: 60 }),
      fc.array(fc.oneof(fc.constantFrom("---", "...", "tags:", "  - a", "a: 1", "b: 'x'", "# c", ""), fc.string({ maxLength: 10 })), { maxLength: 8 }).map((lines) => lines.join("\n")),
    );
    fc.assert(
      fc.property(anyText, KEY, VALUE, TAG, (text, key, value, tag) => {
        const fields = parseFrontMatter(text).fields.map((field) => field.key);
        const target = fields[0] ?? key;
        for (const edit of allEdits(target, value, tag)) {
          const result = edit(text);
          if (!result.ok || !result.changed) {
            expect(result.text).toBe(text);
            continue;
          }
          expect(parseFrontMatter(text).safe).toBe(true);
          expect(parseFrontMatter(result.text).safe).toBe(true);
        }
      }),
      { numRuns: 500 },
    );
  });
});

describe("the properties panel's view of a note", () => {
  it.each([
    ["an opening line without a closing one", "---\ntitle: Plan\nbody text"],
    ["a second tags key added by hand", "---\ntags: [a]\ntitle: x\ntags: [b]\n---\nbody"],
  ])("is read-only for %s", (_name, text) => {
    const model = propertiesModel(text);
    expect(model).toMatchObject({ exists: true, safe: false, rows: [] });
    expect(addField(text, "Свойство")).toEqual({ ok: false, text, reason: "unsafe" });
  });

  it("names new fields with the first free number and counts the tags field", () => {
    let text = "---\ntags: [a, b]\n---\n";
    for (const expected of ["Свойство", "Свойство_1", "Свойство_2"]) {
      const result = addField(text, "Свойство");
      expect(result.ok && result.key).toBe(expected);
      text = result.text;
    }
    const model = propertiesModel(text);
    expect(model.count).toBe(4);
    expect(model.tags).toEqual(["a", "b"]);
    expect(model.rows.map((row) => [row.key, row.value, row.editable])).toEqual([
      ["Свойство", "", true],
      ["Свойство_1", "", true],
      ["Свойство_2", "", true],
    ]);
  });

  it.each([
    ["onto another key", "---\na: 1\nb: 2\n---\n", "a", "b"],
    ["to a key with a colon", "---\na: 1\n---\n", "a", "a:b"],
    ["to an empty key", "---\na: 1\n---\n", "a", "  "],
    ["to the tags key", "---\na: 1\n---\n", "a", "Tags"],
    ["of the tags field to a plain key", "---\ntags: [x]\n---\n", "tags", "labels"],
  ])("refuses a rename %s", (_name, text, from, to) => {
    expect(renameField(text, from, to)).toEqual({ ok: false, text, reason: "key" });
  });

  it("refuses a value its field's quoting could not hold instead of breaking the block", () => {
    // A single-quoted value cannot hold a line break: written as it is, the second line would
    // make the whole front matter unreadable.
    const text = "---\na: 'x'\nb: 2\n---\n";
    expect(setFieldValue(text, "a", "one\ntwo")).toEqual({ ok: false, text, reason: "value" });
    expect(setFieldValue(text, "gone", "x")).toEqual({ ok: false, text, reason: "missing" });
  });
});
