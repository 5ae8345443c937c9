// Turning an unlinked mention into a wiki link inside the source note's text.

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// Wraps the first occurrence of the title on the given line (1-based) in "[[" and "]]", keeping the
// spelling found in the text. The line is left alone when it already holds a link ("[[") or no longer
// contains the title; the answer is then null. Lines are split at line feeds only and joined the
// same way, so a carriage return before a line feed stays where it was: a note with CRLF line ends
// keeps them on every line.
export function linkMentionInText(text: string, line: number, title: string): string | null {
  const wanted = title.trim();
  if (wanted === "") return null;
  const lines = text.split("\n");
  const index = line - 1;
  if (!Number.isInteger(index) || index < 0 || index >= lines.length) return null;
  const original = lines[index];
  const hasReturn = original.endsWith("\r");
  const body = hasReturn ? original.slice(0, -1) : original;
  if (body.includes("[[")) return null;
  const match = new RegExp(escapeRegExp(wanted), "iu").exec(body);
  if (!match) return null;
  const start = match.index;
  const end = start + match[0].length;
  lines[index] = `${body.slice(0, start)}[[${body.slice(start, end)}]]${body.slice(end)}${hasReturn ? "\r" : ""}`;
  return lines.join("\n");
}
