// The front-matter field editor: reads a note's front matter as simple fields and tags, and
// changes one field at a time without touching the rest of the text. Anything it cannot read back
// exactly (nested values, block scalars, anchors, repeated keys) is left alone: such a front matter
// is "unsafe" as a whole, or the one field is "locked", and every update of it is refused, so that
// an edit made here can never rewrite what a person wrote by hand in a richer form.

export type Quoting = "plain" | "double" | "single";

export interface FrontMatterField {
  key: string;
  // The scalar value as read (quotes removed), "" when the key has none.
  value: string;
  quoting: Quoting;
  // A trailing comment of the key line, from its "#" on; "" when there is none.
  comment: string;
  locked: boolean;
  isTags: boolean;
  // For the tags field: its tags (empty for a locked one).
  tags: string[];
  // Line numbers (0-based, counted in the text without a byte-order mark) of the key line and of
  // the last line that belongs to the field.
  startLine: number;
  endLine: number;
}

export interface FrontMatter {
  exists: boolean;
  // False when the block is not closed, has a line that is not a field, or repeats a key.
  safe: boolean;
  fields: FrontMatterField[];
  tagsField: FrontMatterField | null;
  // The line after the closing line (0 when there is no front matter).
  bodyStartLine: number;
  closingLine: number;
}

export type FieldValue = string | string[];

const BOM = "\uFEFF";
const KEY_LINE = /^([\p{L}\p{N}_][\p{L}\p{N}_ .-]*):(?:[ \t](.*))?$/u;
const SIMPLE_KEY = /^[\p{L}\p{N}_](?:[\p{L}\p{N}_ .-]*[\p{L}\p{N}_.-])?$/u;
const SIMPLE_PLAIN = /^[\p{L}\p{N}_](?:[\p{L}\p{N}_ ./-]*[\p{L}\p{N}_./-])?$/u;
const TAG = /^[\p{Alphabetic}\p{N}_/-]+$/u;
const LOCKING_START = /^[|>{[&*!]/;

export function isValidTag(tag: string): boolean {
  return TAG.test(tag);
}

export function isSimpleKey(key: string): boolean {
  return SIMPLE_KEY.test(key);
}

function isTagsKey(key: string): boolean {
  const lower = key.toLowerCase();
  return lower === "tag" || lower === "tags";
}

function splitText(text: string): { bom: string; lines: string[]; eol: string } {
  const bom = text.startsWith(BOM) ? BOM : "";
  const body = bom ? text.slice(1) : text;
  const eol = body.includes("\r\n") ? "\r\n" : "\n";
  return { bom, lines: body.split(/\r?\n/), eol };
}

interface ParsedValue {
  value: string;
  quoting: Quoting;
  comment: string;
  malformed: boolean;
}

// A comment after a value: the rest of the line must be blank or white space and "#…".
function trailingComment(rest: string): { comment: string; ok: boolean } {
  if (rest.trim() === "") return { comment: "", ok: true };
  const match = /^[ \t]+(#.*)$/.exec(rest);
  return match ? { comment: match[1], ok: true } : { comment: "", ok: false };
}

function parseValue(raw: string): ParsedValue {
  const text = raw.replace(/^[ \t]+/, "");
  if (text.startsWith('"')) {
    let end = 1;
    while (end < text.length && text[end] !== '"') end += text[end] === "\\" ? 2 : 1;
    if (end >= text.length) return { value: text, quoting: "double", comment: "", malformed: true };
    let value: string;
    try {
      value = JSON.parse(text.slice(0, end + 1)) as string;
    } catch {
      return { value: text, quoting: "double", comment: "", malformed: true };
    }
    const { comment, ok } = trailingComment(text.slice(end + 1));
    return { value, quoting: "double", comment, malformed: !ok };
  }
  if (text.startsWith("'")) {
    let value = "";
    let i = 1;
    for (;;) {
      if (i >= text.length) return { value: text, quoting: "single", comment: "", malformed: true };
      if (text[i] === "'") {
        if (text[i + 1] === "'") {
          value += "'";
          i += 2;
          continue;
        }
        break;
      }
      value += text[i];
      i += 1;
    }
    const { comment, ok } = trailingComment(text.slice(i + 1));
    return { value, quoting: "single", comment, malformed: !ok };
  }
  const hash = /[ \t]#/.exec(text);
  if (hash) {
    return {
      value: text.slice(0, hash.index).replace(/[ \t]+$/, ""),
      quoting: "plain",
      comment: text.slice(hash.index + 1).replace(/^[ \t]+/, ""),
      malformed: false,
    };
  }
  if (text.startsWith("#")) return { value: "", quoting: "plain", comment: text, malformed: false };
  return { value: text.replace(/[ \t]+$/, ""), quoting: "plain", comment: "", malformed: false };
}

function cleanTag(item: string): string {
  let tag = item.trim();
  if ((tag.startsWith('"') && tag.endsWith('"')) || (tag.startsWith("'") && tag.endsWith("'"))) {
    tag = tag.length >= 2 ? tag.slice(1, -1).trim() : "";
  }
  if (tag.startsWith("#")) tag = tag.slice(1);
  return tag;
}

// Tags written inline: a bracketed list, or items separated by commas or white space.
function inlineTags(value: string): string[] {
  let inner = value.trim();
  if (inner.startsWith("[") && inner.endsWith("]")) inner = inner.slice(1, -1);
  return inner
    .split(/[,\s]+/u)
    .map(cleanTag)
    .filter((tag) => tag !== "");
}

interface RawField {
  field: FrontMatterField;
  continuation: string[];
  // A blank line came between the key line and a later line of the field.
  gap: boolean;
  malformed: boolean;
}

function finishField(raw: RawField): FrontMatterField {
  const { field } = raw;
  if (field.isTags) {
    if (raw.continuation.length > 0) {
      const items = raw.continuation.map((line) => /^[ \t]*-[ \t]+(.*)$/.exec(line));
      const tags = items.map((match) => (match ? cleanTag(match[1]) : ""));
      const ok =
        field.value === "" &&
        !raw.gap &&
        !raw.malformed &&
        items.every((match) => match !== null) &&
        tags.every((tag) => isValidTag(tag));
      field.tags = ok ? tags : [];
      field.locked = !ok;
    } else {
      const tags = inlineTags(field.value);
      const ok = !raw.malformed && (field.quoting !== "plain" || !/^[|>{&*!]/.test(field.value)) && tags.every(isValidTag);
      field.tags = ok ? tags : [];
      field.locked = !ok;
    }
    return field;
  }
  field.locked =
    raw.malformed || raw.continuation.length > 0 || /[\r\n]/.test(field.value) || (field.quoting === "plain" && LOCKING_START.test(field.value));
  return field;
}

export function parseFrontMatter(text: string): FrontMatter {
  const { lines } = splitText(text);
  const none: FrontMatter = { exists: false, safe: true, fields: [], tagsField: null, bodyStartLine: 0, closingLine: -1 };
  if (lines.length === 0 || lines[0].replace(/[ \t]+$/, "") !== "---") return none;
  let closing = -1;
  for (let i = 1; i < lines.length; i += 1) {
    const line = lines[i].replace(/[ \t]+$/, "");
    if (line === "---" || line === "...") {
      closing = i;
      break;
    }
  }
  if (closing < 0) return { exists: true, safe: false, fields: [], tagsField: null, bodyStartLine: 0, closingLine: -1 };

  const fields: FrontMatterField[] = [];
  const seen = new Set<string>();
  let tagsField: FrontMatterField | null = null;
  let safe = true;
  let current: RawField | null = null;
  let blankSinceCurrent = false;
  const close = () => {
    if (current) fields.push(finishField(current));
    current = null;
  };

  for (let i = 1; i < closing && safe; i += 1) {
    const line = lines[i];
    if (line.trim() === "") {
      blankSinceCurrent = true;
      continue;
    }
    const belongs = /^[ \t]/.test(line) || line === "-" || line.startsWith("- ");
    if (belongs) {
      if (!current) {
        safe = false;
        break;
      }
      const open: RawField = current;
      open.continuation.push(line);
      if (blankSinceCurrent) open.gap = true;
      open.field.endLine = i;
      blankSinceCurrent = false;
      continue;
    }
    if (line.startsWith("#")) continue;
    const match = KEY_LINE.exec(line);
    if (!match) {
      safe = false;
      break;
    }
    close();
    const key = match[1];
    const tags = isTagsKey(key);
    if (seen.has(key) || (tags && tagsField !== null)) {
      safe = false;
      break;
    }
    seen.add(key);
    const parsed = parseValue(match[2] ?? "");
    const field: FrontMatterField = {
      key,
      value: parsed.value,
      quoting: parsed.quoting,
      comment: parsed.comment,
      locked: false,
      isTags: tags,
      tags: [],
      startLine: i,
      endLine: i,
    };
    if (tags) tagsField = field;
    current = { field, continuation: [], gap: false, malformed: parsed.malformed };
    blankSinceCurrent = false;
  }
  close();
  if (!safe) return { exists: true, safe: false, fields: [], tagsField: null, bodyStartLine: closing + 1, closingLine: closing };
  return { exists: true, safe: true, fields, tagsField, bodyStartLine: closing + 1, closingLine: closing };
}

function sameValue(a: FieldValue, field: FrontMatterField): boolean {
  if (Array.isArray(a)) return field.isTags && a.length === field.tags.length && a.every((tag, i) => tag === field.tags[i]);
  return !field.isTags && a === field.value;
}

function formatValue(value: FieldValue, quoting: Quoting): string {
  if (Array.isArray(value)) return `[${value.join(", ")}]`;
  if (quoting === "double") return JSON.stringify(value);
  if (quoting === "single") return `'${value.replace(/'/g, "''")}'`;
  if (value === "") return "";
  return SIMPLE_PLAIN.test(value) ? value : JSON.stringify(value);
}

function fieldLine(key: string, value: FieldValue, quoting: Quoting, comment: string): string {
  const formatted = formatValue(value, quoting);
  const head = formatted === "" ? `${key}:` : `${key}: ${formatted}`;
  return comment === "" ? head : `${head} ${comment}`;
}

// The text with one field changed: `fieldKey` names the field to change (null to add one), `key`
// its (possibly new) name and `value` its new value, null to remove it. Whenever the change cannot be
// made safely the text comes back unchanged, which callers use to tell a refusal.
export function updateFrontMatter(text: string, fieldKey: string | null, key: string, value: FieldValue | null): string {
  const fm = parseFrontMatter(text);
  if (!fm.safe) return text;
  const field = fieldKey === null ? null : (fm.fields.find((f) => f.key === fieldKey) ?? null);
  if (fieldKey !== null && field === null) return text;
  if (field?.locked) return text;
  if (!isSimpleKey(key)) return text;
  const clash = fm.fields.find((f) => f !== field && (f.key === key || (isTagsKey(key) && f.isTags)));
  if (clash) return text;
  if (isTagsKey(key) && value !== null && !Array.isArray(value)) return text;
  if (Array.isArray(value) && !value.every(isValidTag)) return text;

  const { bom, lines, eol } = splitText(text);
  const join = (out: string[]) => bom + out.join(eol);

  if (field === null) {
    if (value === null) return text;
    const line = fieldLine(key, value, "plain", "");
    if (!fm.exists) return bom + ["---", line, "---", ""].join(eol) + eol + text.slice(bom.length);
    const out = [...lines];
    out.splice(fm.closingLine, 0, line);
    return join(out);
  }

  const out = [...lines];
  if (value === null) {
    const kept = field.comment === "" ? [] : [field.comment];
    out.splice(field.startLine, field.endLine - field.startLine + 1, ...kept);
    if (fm.fields.length === 1 && kept.length === 0) {
      const closing = fm.closingLine - (field.endLine - field.startLine + 1);
      const onlyCommentsLeft = out.slice(1, closing).every((line) => line.trim() === "" || line.trimStart().startsWith("#"));
      if (onlyCommentsLeft) {
        let end = closing + 1;
        if (out[end] === "") end += 1;
        // A body that itself begins with "---" would be read as a new front matter once the block
        // above it is gone, and the note would change its meaning; such a removal is left undone.
        if (end < out.length && /^---[ \t]*$/.test(out[end])) return text;
        out.splice(0, end);
      }
    }
    return join(out);
  }

  if (key !== field.key && sameValue(value, field)) {
    out[field.startLine] = key + out[field.startLine].slice(field.key.length);
    return join(out);
  }
  const line = fieldLine(key, value, Array.isArray(value) ? "plain" : field.quoting, field.comment);
  out.splice(field.startLine, field.endLine - field.startLine + 1, line);
  return join(out);
}
