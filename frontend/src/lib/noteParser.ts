// The interface's own note metadata parser. It follows exactly the rules of the back-end's parser, so
// that an edited note's index entry can be recomputed at once, without waiting for the next index
// scan; a differential test runs both over the same generated notes and compares every entry.
//
// Strings here are UTF-16, the back-end's are UTF-8. Wherever a rule looks at "a character" it means a
// Unicode scalar value, so the code below steps over surrogate pairs as one character.

import type { HeadingItem, NoteMeta, WikiLinkItem } from "../api/types";

const WHITE_SPACE = /\p{White_Space}/u;
const ALPHABETIC = /\p{Alphabetic}/u;
const NUMERIC = /\p{N}/u;
const LEADING_SPACE = /^\p{White_Space}+/u;
const TRAILING_SPACE = /\p{White_Space}+$/u;
const ASCII_DIGITS = /^[0-9]+$/;

// Trimming removes White_Space characters only; String.prototype.trim would also remove the
// byte-order mark, which must stay (a note that starts with one has no front matter).
export function trimStart(s: string): string {
  return s.replace(LEADING_SPACE, "");
}

export function trim(s: string): string {
  return s.replace(LEADING_SPACE, "").replace(TRAILING_SPACE, "");
}

function isBlank(s: string): boolean {
  return trimStart(s) === "";
}

function isWhiteSpace(c: string): boolean {
  return WHITE_SPACE.test(c);
}

function isAlphabetic(c: string): boolean {
  return ALPHABETIC.test(c);
}

function isAlphanumeric(c: string): boolean {
  return ALPHABETIC.test(c) || NUMERIC.test(c);
}

// The character (one or two UTF-16 units) that starts at `index`.
function charAt(s: string, index: number): string {
  const code = s.codePointAt(index);
  return code === undefined ? "" : String.fromCodePoint(code);
}

// The character that ends just before `index`.
function charBefore(s: string, index: number): string {
  if (index <= 0) return "";
  const low = s.charCodeAt(index - 1);
  if (index >= 2 && low >= 0xdc00 && low <= 0xdfff) {
    const high = s.charCodeAt(index - 2);
    if (high >= 0xd800 && high <= 0xdbff) return s.slice(index - 2, index);
  }
  return s[index - 1];
}

// Lines end at each line feed, which takes a carriage return right before it along; a final line
// feed does not start an empty last line.
export function splitLines(content: string): string[] {
  const lines: string[] = [];
  let start = 0;
  while (start < content.length) {
    const feed = content.indexOf("\n", start);
    if (feed < 0) {
      lines.push(content.slice(start));
      break;
    }
    let end = feed;
    if (end > start && content[end - 1] === "\r") end -= 1;
    lines.push(content.slice(start, end));
    start = feed + 1;
  }
  return lines;
}

function stripChar(s: string, c: string): string {
  let start = 0;
  let end = s.length;
  while (start < end && s[start] === c) start += 1;
  while (end > start && s[end - 1] === c) end -= 1;
  return s.slice(start, end);
}

// Surrounding double quotes go first, then apostrophes; nothing is unescaped.
function stripQuotes(s: string): string {
  return stripChar(stripChar(s, '"'), "'");
}

function stripLeadingHashes(s: string): string {
  let start = 0;
  while (start < s.length && s[start] === "#") start += 1;
  return s.slice(start);
}

// The tag list of one note: the first spelling of a tag wins, whatever case later ones use.
class TagSet {
  private readonly seen = new Set<string>();
  constructor(private readonly tags: string[]) {}

  push(candidate: string): void {
    const tag = trim(stripLeadingHashes(candidate));
    if (tag === "" || ASCII_DIGITS.test(tag)) return;
    const lower = tag.toLowerCase();
    if (this.seen.has(lower)) return;
    this.seen.add(lower);
    this.tags.push(tag);
  }
}

type KeyKind = "tag" | "alias" | "other";

function keyKind(key: string): KeyKind {
  const lower = key.toLowerCase();
  if (lower === "tag" || lower === "tags") return "tag";
  if (lower === "alias" || lower === "aliases") return "alias";
  return "other";
}

// The items of an inline list ("[a, 'b', "c"]" without its brackets), empty pieces passed over.
function inlineListItems(inner: string): string[] {
  return inner
    .split(",")
    .map((piece) => stripQuotes(trim(piece)))
    .filter((piece) => piece !== "");
}

// Flat "key: value" pairs, "- item" lists under a key without value and "[a, b]" inline lists;
// nesting is flattened and anything else is passed over.
class FrontMatterReader {
  private listKey: KeyKind | null = null;
  readonly tags: string[] = [];

  constructor(private readonly meta: NoteMeta) {}

  line(raw: string): void {
    const t = trim(raw);
    if (t === "" || t[0] === "#") return;
    if (t.startsWith("- ")) {
      this.listItem(stripQuotes(trim(t.slice(2))));
      return;
    }
    const colon = t.indexOf(":");
    if (colon < 0) return;
    this.pair(trim(t.slice(0, colon)), trim(t.slice(colon + 1)));
  }

  private listItem(item: string): void {
    if (item === "" || this.listKey === null) return;
    if (this.listKey === "tag") this.tags.push(stripLeadingHashes(item));
    if (this.listKey === "alias") this.meta.aliases.push(item);
    // The list belongs to the pair its key opened, which is always the last pair.
    const last = this.meta.frontmatter[this.meta.frontmatter.length - 1];
    last[1] = last[1] === "" ? item : `${last[1]}, ${item}`;
  }

  private pair(key: string, value: string): void {
    const kind = keyKind(key);
    if (value === "") {
      this.meta.frontmatter.push([key, ""]);
      this.listKey = kind;
      return;
    }
    this.listKey = null;
    if (value.length >= 2 && value[0] === "[" && value[value.length - 1] === "]") {
      const items = inlineListItems(value.slice(1, -1));
      for (const item of items) {
        if (kind === "tag") this.tags.push(stripLeadingHashes(item));
        if (kind === "alias") this.meta.aliases.push(item);
      }
      this.meta.frontmatter.push([key, items.join(", ")]);
      return;
    }
    const v = stripQuotes(value);
    if (kind === "tag") {
      // A scalar tag value is a list separated by commas and plain spaces.
      for (const piece of v.split(/[, ]/)) {
        const tag = stripLeadingHashes(trim(piece));
        if (tag !== "") this.tags.push(tag);
      }
    } else if (kind === "alias" && v !== "") {
      // One alias, commas included: an alias may well read "Smith, John".
      this.meta.aliases.push(v);
    }
    this.meta.frontmatter.push([key, v]);
  }
}

// A fence opens with three or more backticks or tildes and closes with a run of the same character
// at least as long, followed by white space only.
class FenceState {
  private open = false;
  private mark = "";
  private width = 0;

  // True when the line belongs to a fence, its opening and closing lines included.
  consume(s: string): boolean {
    const first = s.length > 0 ? s[0] : "";
    let run = 0;
    while (run < s.length && s[run] === first) run += 1;
    if (!this.open) {
      if ((first === "`" || first === "~") && run >= 3) {
        this.open = true;
        this.mark = first;
        this.width = run;
        return true;
      }
      return false;
    }
    if (first === this.mark && run >= this.width && isBlank(s.slice(run))) this.open = false;
    return true;
  }
}

function countWords(line: string): number {
  let words = 0;
  let inWord = false;
  for (const c of line) {
    const space = isWhiteSpace(c);
    if (!space && !inWord) words += 1;
    inWord = !space;
  }
  return words;
}

function readHeading(s: string, line: number, headings: HeadingItem[]): void {
  let marks = 0;
  while (marks < s.length && s[marks] === "#") marks += 1;
  if (marks < 1 || marks > 6 || marks >= s.length || (s[marks] !== " " && s[marks] !== "\t")) return;
  let text = trim(s.slice(marks));
  let end = text.length;
  while (end > 0 && text[end - 1] === "#") end -= 1;
  text = trim(text.slice(0, end));
  if (text !== "") headings.push({ level: marks, text, line });
}

// Every backtick and everything between a backtick and the next becomes one space per character,
// so links and tags inside inline code are not found; an unmatched backtick blanks the line's rest.
function blankInlineCode(line: string): string {
  let copy = "";
  let inCode = false;
  for (const c of line) {
    if (c === "`") {
      copy += " ";
      inCode = !inCode;
    } else {
      copy += inCode ? " " : c;
    }
  }
  return copy;
}

function readWikiLinks(copy: string, source: string, line: number, links: WikiLinkItem[]): void {
  let pos = 0;
  for (;;) {
    const open = copy.indexOf("[[", pos);
    if (open < 0) return;
    const close = copy.indexOf("]]", open + 2);
    if (close < 0) return;
    const inner = trim(copy.slice(open + 2, close));
    pos = close + 2;
    if (inner === "") continue;
    let link = inner;
    let alias: string | null = null;
    const bar = inner.indexOf("|");
    if (bar >= 0) {
      link = trim(inner.slice(0, bar));
      alias = trim(inner.slice(bar + 1)) || null;
    }
    let target = link;
    let heading: string | null = null;
    const hash = link.indexOf("#");
    if (hash >= 0) {
      target = trim(link.slice(0, hash));
      heading = trim(link.slice(hash + 1)) || null;
    }
    if (target === "") continue;
    links.push({ target, alias, heading, line, context: trim(source) });
  }
}

function isTagChar(c: string): boolean {
  return c === "-" || c === "/" || c === "_" || isAlphanumeric(c);
}

// "#" starts a tag at the start of the line or after a character that is neither alphanumeric nor
// one of "#", "/", "_", and only when a letter or "_" follows. The tag runs over letters, digits,
// "-", "/" and "_"; trailing "/" go.
function readTags(copy: string, tags: TagSet): void {
  let pos = copy.indexOf("#");
  while (pos >= 0 && pos + 1 < copy.length) {
    const previous = charBefore(copy, pos);
    const mayStart =
      pos === 0 || (!isAlphanumeric(previous) && previous !== "#" && previous !== "/" && previous !== "_");
    const first = charAt(copy, pos + 1);
    if (!mayStart || (first !== "_" && !isAlphabetic(first))) {
      pos = copy.indexOf("#", pos + 1);
      continue;
    }
    let end = pos + 1;
    while (end < copy.length) {
      const c = charAt(copy, end);
      if (!isTagChar(c)) break;
      end += c.length;
    }
    let tagEnd = end;
    while (tagEnd > pos + 1 && copy[tagEnd - 1] === "/") tagEnd -= 1;
    tags.push(copy.slice(pos + 1, tagEnd));
    pos = copy.indexOf("#", end);
  }
}

function readBodyLine(line: string, number: number, meta: NoteMeta, tags: TagSet): void {
  meta.word_count += countWords(line);
  readHeading(trimStart(line), number, meta.headings);
  const mayLink = line.includes("[[");
  const mayTag = line.includes("#");
  if (!mayLink && !mayTag) return;
  const copy = line.includes("`") ? blankInlineCode(line) : line;
  if (mayLink) readWikiLinks(copy, line, number, meta.wikilinks);
  if (mayTag) readTags(copy, tags);
}

// The title of a note: its file name after the last "/", without a final ".md" (or ".MD"; other
// mixes of case stay part of the title). Backslashes are ordinary characters here.
export function noteTitleFromPath(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  return name.endsWith(".md") || name.endsWith(".MD") ? name.slice(0, -3) : name;
}

export function parseNoteMeta(path: string, content: string, modifiedMs: number): NoteMeta {
  const meta: NoteMeta = {
    path,
    title: noteTitleFromPath(path),
    headings: [],
    wikilinks: [],
    tags: [],
    aliases: [],
    frontmatter: [],
    modified_ms: modifiedMs,
    word_count: 0,
  };
  const lines = splitLines(content);
  const tags = new TagSet(meta.tags);

  let bodyStart = 0;
  if (lines.length >= 2 && trim(lines[0]) === "---") {
    let closing = 0;
    for (let i = 1; i < lines.length; i += 1) {
      const t = trim(lines[i]);
      if (t === "---" || t === "...") {
        closing = i;
        break;
      }
    }
    // Without a closing line the opening "---" is ordinary body text.
    if (closing !== 0) {
      const reader = new FrontMatterReader(meta);
      for (let i = 1; i < closing; i += 1) reader.line(lines[i]);
      for (const tag of reader.tags) tags.push(tag);
      bodyStart = closing + 1;
    }
  }

  const fence = new FenceState();
  for (let i = bodyStart; i < lines.length; i += 1) {
    const line = lines[i];
    if (fence.consume(trimStart(line))) continue;
    readBodyLine(line, i + 1, meta, tags);
  }
  return meta;
}
