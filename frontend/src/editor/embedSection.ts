// The text an embedded note shows: the note without its front matter, or only the section under the
// given heading (up to the next heading of the same or a higher level), trimmed and cut short.

import { arrayLines, frontMatterLines } from "./markdownScan";

export const EMBED_MAX_CHARS = 500;

const HEADING = /^(#{1,6})[ \t]+(.*?)[ \t#]*$/;
const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// The heading level and text of each line, or null; lines in fenced code are never headings.
function headingsOf(lines: readonly string[]): ({ level: number; text: string } | null)[] {
  let fence: string | null = null;
  return lines.map((line) => {
    const marker = FENCE.exec(line)?.[1] ?? null;
    if (fence !== null) {
      if (marker !== null && marker[0] === fence[0] && marker.length >= fence.length && line.trim() === marker) fence = null;
      return null;
    }
    if (marker !== null) {
      fence = marker;
      return null;
    }
    const match = HEADING.exec(line);
    return match ? { level: match[1].length, text: match[2].trim().toLowerCase() } : null;
  });
}

export function embedSection(text: string, heading: string | null, maxChars = EMBED_MAX_CHARS): string {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const front = frontMatterLines(arrayLines(lines));
  let body = front ? lines.slice(front.end + 1) : lines;
  const wanted = heading?.trim().toLowerCase() ?? "";
  if (wanted !== "") {
    const headings = headingsOf(body);
    const start = headings.findIndex((h) => h !== null && h.text === wanted);
    if (start < 0) return "";
    const level = headings[start]!.level;
    let end = start + 1;
    while (end < body.length && !(headings[end] !== null && headings[end]!.level <= level)) end++;
    body = body.slice(start, end);
  }
  const section = body.join("\n").trim();
  return section.length > maxChars ? section.slice(0, maxChars) : section;
}
