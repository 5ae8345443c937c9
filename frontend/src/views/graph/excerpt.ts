// The excerpt of a note shown in the node card: its first words as plain text, without front
// matter, heading marks, a first line repeating the title, or link syntax.

const HEAD = 6000;
const LENGTH = 300;

export function excerpt(text: string, title: string): string {
  let body = text.slice(0, HEAD);
  const front = /^---[ \t]*\r?\n[\s\S]*?\r?\n---[ \t]*(?:\r?\n|$)/.exec(body);
  if (front) body = body.slice(front[0].length);
  const lines = body
    .split(/\r?\n/)
    .map((line) => line.replace(/^\s*#{1,6}(?:\s+|$)/, "").trim())
    .filter((line) => line !== "");
  if (lines.length > 0 && lines[0] === title.trim()) lines.shift();
  const joined = lines
    .join(" ")
    .replace(/!?\[\[([^\]|]*)(?:\|([^\]]*))?\]\]/g, (_all, target: string, alias?: string) => (alias ?? target).trim())
    .replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1");
  return joined.length > LENGTH ? joined.slice(0, LENGTH) : joined;
}
