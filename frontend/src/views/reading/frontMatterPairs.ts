// The fields of a note's front matter as the reading view and the export list them: the same
// key-and-value reading as the note index, so the card shows what search and the properties table
// know of the note.

import { parseNoteMeta } from "../../lib/noteParser";
import { splitNoteLines } from "./prepare";

export function frontMatterPairs(text: string, frontMatter: { start: number; end: number } | null): [string, string][] {
  if (frontMatter === null) return [];
  const lines = splitNoteLines(text.replace(/^\uFEFF/, ""));
  const inner = lines.slice(frontMatter.start + 1, frontMatter.end);
  return parseNoteMeta("note.md", ["---", ...inner, "---"].join("\n"), 0).frontmatter;
}
