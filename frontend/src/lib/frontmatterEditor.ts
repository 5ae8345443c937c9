// The operations of the properties panel on a note's front matter, built on the field reader and
// writer of ./frontmatter. Each operation answers the new text, or the text unchanged together with
// the reason it was refused, so the panel can tell the user and revert its inputs.
//
// Every change is read back before it is accepted: the changed field must come back with exactly
// the value the user gave, and every other field exactly as it was. A change that does not read back
// that way (a value whose quoting cannot hold it, a list given to a plain key) is refused rather than
// written, so the panel never turns a note's front matter into something it then cannot edit.

import {
  isSimpleKey,
  isValidTag,
  parseFrontMatter,
  updateFrontMatter,
  type FieldValue,
  type FrontMatter,
  type FrontMatterField,
} from "./frontmatter";

export { isSimpleKey, isValidTag, parseFrontMatter } from "./frontmatter";
export type { FieldValue, FrontMatter, FrontMatterField } from "./frontmatter";

export type Refusal =
  // The front matter as a whole cannot be edited here (unclosed, a line that is no field, a key
  // written twice).
  | "unsafe"
  // The field is written in a richer form (a block, a nested value, odd quoting).
  | "locked"
  // The key is not simple, or another field already has it.
  | "key"
  // A tag with characters other than letters, digits, "_", "-" and "/".
  | "tag"
  // The field is not there any more (the text changed under the panel).
  | "missing"
  // The change would not read back as given.
  | "value";

export type EditResult = { ok: true; text: string; changed: boolean } | { ok: false; text: string; reason: Refusal };

function refused(text: string, reason: Refusal): EditResult {
  return { ok: false, text, reason };
}

function unchanged(text: string): EditResult {
  return { ok: true, text, changed: false };
}

function isTagsKey(key: string): boolean {
  const lower = key.toLowerCase();
  return lower === "tag" || lower === "tags";
}

function sameList(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((item, i) => item === b[i]);
}

// What the panel compares to tell whether a field survived a change untouched.
function fieldShape(field: FrontMatterField): string {
  return JSON.stringify([field.key, field.value, field.quoting, field.comment, field.locked, field.isTags, field.tags]);
}

function holdsValue(field: FrontMatterField, value: FieldValue): boolean {
  if (field.locked) return false;
  if (Array.isArray(value)) return field.isTags && sameList(field.tags, value);
  return !field.isTags && field.value === value;
}

// Checks that `next` holds the intended change of `before` and nothing else: `fieldKey` (null for a
// new field) became `key` with `value` (null: gone), every other field read back as it was.
function readsBack(before: FrontMatter, next: string, fieldKey: string | null, key: string, value: FieldValue | null): boolean {
  const after = parseFrontMatter(next);
  if (!after.safe) return false;
  const others = before.fields.filter((field) => field.key !== fieldKey);
  const otherShapes = new Set(others.map(fieldShape));
  const remaining = after.fields.filter((field) => value === null || field.key !== key);
  if (remaining.length !== others.length || !remaining.every((field) => otherShapes.has(fieldShape(field)))) return false;
  if (value === null) return true;
  const changed = after.fields.find((field) => field.key === key);
  return changed !== undefined && holdsValue(changed, value);
}

function apply(text: string, fm: FrontMatter, fieldKey: string | null, key: string, value: FieldValue | null): EditResult {
  const next = updateFrontMatter(text, fieldKey, key, value);
  if (next === text || !readsBack(fm, next, fieldKey, key, value)) return refused(text, "value");
  return { ok: true, text: next, changed: true };
}

// The checks every edit of an existing field shares; the field, or the reason it cannot change.
function editable(fm: FrontMatter, fieldKey: string): FrontMatterField | Refusal {
  if (!fm.safe) return "unsafe";
  const field = fm.fields.find((f) => f.key === fieldKey);
  if (!field) return "missing";
  if (field.locked) return "locked";
  return field;
}

function keyTaken(fm: FrontMatter, key: string, except: FrontMatterField | null): boolean {
  return fm.fields.some((f) => f !== except && (f.key === key || (isTagsKey(key) && f.isTags)));
}

// Renames a field, keeping its value (and its line, apart from the key).
export function renameField(text: string, fieldKey: string, newKey: string): EditResult {
  const fm = parseFrontMatter(text);
  const field = editable(fm, fieldKey);
  if (typeof field === "string") return refused(text, field);
  const key = newKey.trim();
  if (key === field.key) return unchanged(text);
  // A key that turns a field into the tags field, or the tags field into a plain one, would change
  // what its value means; such a rename is left to source mode.
  if (!isSimpleKey(key) || keyTaken(fm, key, field) || isTagsKey(key) !== field.isTags) return refused(text, "key");
  return apply(text, fm, field.key, key, field.isTags ? field.tags : field.value);
}

// Gives a plain field a new value, written in the field's former quoting where that can hold it.
export function setFieldValue(text: string, fieldKey: string, value: string): EditResult {
  const fm = parseFrontMatter(text);
  const field = editable(fm, fieldKey);
  if (typeof field === "string") return refused(text, field);
  if (field.isTags) return refused(text, "value");
  if (value === field.value) return unchanged(text);
  return apply(text, fm, field.key, field.key, value);
}

// Sets a plain field's value, adding the field (after the others, or in a new front matter) when
// the note has none by that key. The tags field is not a plain field and is refused here.
export function setField(text: string, key: string, value: string): EditResult {
  const fm = parseFrontMatter(text);
  if (fm.fields.some((f) => f.key === key)) return setFieldValue(text, key, value);
  if (!fm.safe) return refused(text, "unsafe");
  if (isTagsKey(key) || !isSimpleKey(key) || keyTaken(fm, key, null)) return refused(text, "key");
  return apply(text, fm, null, key, value);
}

export function removeField(text: string, fieldKey: string): EditResult {
  const fm = parseFrontMatter(text);
  const field = editable(fm, fieldKey);
  if (typeof field === "string") return refused(text, field);
  return apply(text, fm, field.key, field.key, null);
}

// The name a new field gets: the base name, else the base name with "_1", "_2", … that no field
// has yet.
export function newFieldName(fm: FrontMatter, base: string): string {
  const taken = new Set(fm.fields.map((f) => f.key));
  if (!taken.has(base)) return base;
  for (let n = 1; ; n += 1) {
    const candidate = `${base}_${n}`;
    if (!taken.has(candidate)) return candidate;
  }
}

// Adds a field with an empty value under the first free form of `baseName`; answers its key too.
export function addField(text: string, baseName: string): EditResult & { key?: string } {
  const fm = parseFrontMatter(text);
  if (!fm.safe) return refused(text, "unsafe");
  const key = newFieldName(fm, baseName);
  const result = apply(text, fm, null, key, "");
  return result.ok ? { ...result, key } : result;
}

// A tag as the user types it: surrounding blanks and one leading "#" go.
export function cleanTagInput(input: string): string {
  const tag = input.trim();
  return tag.startsWith("#") ? tag.slice(1) : tag;
}

function setTags(text: string, fm: FrontMatter, tags: string[]): EditResult {
  const field = fm.tagsField;
  if (field?.locked) return refused(text, "locked");
  return apply(text, fm, field?.key ?? null, field?.key ?? "tags", tags);
}

// Adds one tag to the tags field ("tags" is created when the note has none). A tag the note already
// has, in any letter case, changes nothing.
export function addTag(text: string, input: string): EditResult {
  const tag = cleanTagInput(input);
  if (tag === "") return unchanged(text);
  if (!isValidTag(tag)) return refused(text, "tag");
  const fm = parseFrontMatter(text);
  if (!fm.safe) return refused(text, "unsafe");
  const current = fm.tagsField?.tags ?? [];
  if (current.some((t) => t.toLowerCase() === tag.toLowerCase())) return unchanged(text);
  return setTags(text, fm, [...current, tag]);
}

export function removeTag(text: string, tag: string): EditResult {
  const fm = parseFrontMatter(text);
  if (!fm.safe) return refused(text, "unsafe");
  const current = fm.tagsField?.tags ?? [];
  if (!current.includes(tag)) return unchanged(text);
  return setTags(text, fm, current.filter((t) => t !== tag));
}

export interface PropertyRow {
  key: string;
  value: string;
  // The field's own lines as written, for a read-only row.
  source: string;
  editable: boolean;
}

export interface PropertiesModel {
  // A front matter block exists (closed or not).
  exists: boolean;
  // The whole front matter can be edited here.
  safe: boolean;
  // The fields other than the tags field, in their order.
  rows: PropertyRow[];
  tags: string[];
  tagsEditable: boolean;
  // The number of fields, the tags field included.
  count: number;
  // For an unsafe front matter: its lines as written (without the fences), to show read-only.
  rawLines: string[];
}

function textLines(text: string): string[] {
  return text.replace(/^\uFEFF/, "").split(/\r?\n/);
}

// What the properties panel shows of a note.
export function propertiesModel(text: string): PropertiesModel {
  const fm = parseFrontMatter(text);
  const lines = textLines(text);
  if (!fm.safe) {
    const rawLines = fm.closingLine > 0 ? lines.slice(1, fm.closingLine) : [];
    return { exists: fm.exists, safe: false, rows: [], tags: [], tagsEditable: false, count: 0, rawLines };
  }
  const rows = fm.fields
    .filter((field) => !field.isTags)
    .map((field) => ({
      key: field.key,
      value: field.value,
      source: lines.slice(field.startLine, field.endLine + 1).join("\n"),
      editable: !field.locked,
    }));
  const tags = fm.tagsField;
  return {
    exists: fm.exists,
    safe: true,
    rows,
    tags: tags?.tags ?? [],
    tagsEditable: !tags?.locked,
    count: fm.fields.length,
    rawLines: tags?.locked ? lines.slice(tags.startLine, tags.endLine + 1) : [],
  };
}
