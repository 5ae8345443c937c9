// The note's file-name field: what it shows, when it is drawn as secondary, and what a typed name
// means.

import { fileName, folderOf } from "../../lib/paths";

export const INVALID_FILE_NAME = ["Введите допустимое имя файла.", "Enter a valid filename."] as const;
export const FILE_NAME_TAKEN = ["Заметка с таким именем уже есть в папке.", "A note with that name already exists here."] as const;

// eslint-disable-next-line no-control-regex
const FORBIDDEN = /[\\/:*?"<>|\u0000-\u001f\u007f]/;

export function shownName(path: string): string {
  return fileName(path).replace(/\.md$/i, "");
}

// The field steps back when the note's first non-empty body line is a level-1 heading that says
// the same as the file name.
export function nameRepeatsHeading(name: string, text: string): boolean {
  const lines = text.split(/\r\n|\r|\n/);
  let at = 0;
  if (lines[0]?.replace(/^\uFEFF/, "") === "---") {
    const close = lines.findIndex((line, i) => i > 0 && (line === "---" || line === "..."));
    if (close > 0) at = close + 1;
  }
  while (at < lines.length && lines[at].trim() === "") at += 1;
  const match = /^#\s+(.*?)\s*#*\s*$/.exec(lines[at] ?? "");
  return match !== null && match[1].trim().toLowerCase() === name.trim().toLowerCase();
}

export type NameDecision = { kind: "unchanged" } | { kind: "invalid" } | { kind: "taken" } | { kind: "rename"; title: string };

// What a typed name does to the note at `path`; `siblings` are the paths of the other files of the
// vault (only the ones in the same folder count).
export function decideName(path: string, typed: string, siblings: Iterable<string>): NameDecision {
  const title = typed.trim().replace(/\.md$/i, "").trim();
  if (title === "" || FORBIDDEN.test(title) || title.endsWith(".")) return { kind: "invalid" };
  if (title === shownName(path)) return { kind: "unchanged" };
  const folder = folderOf(path);
  const wanted = `${title}.md`.toLowerCase();
  for (const other of siblings) {
    if (other === path || folderOf(other) !== folder) continue;
    if (fileName(other).toLowerCase() === wanted) return { kind: "taken" };
  }
  return { kind: "rename", title };
}
