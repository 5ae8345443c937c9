// Toggling a task box of the reading view: the first "[ ]" or "[x]" of the box's source line flips,
// and nothing else of the text changes (line endings included).

const MARKER = /\[([ xX])\]/;

// `line` counts from 0, with lines ending at CRLF, CR or LF as the renderer counts them. Answers
// the text unchanged when that line holds no task marker (the text changed under the view).
export function toggleTaskLine(text: string, line: number): string {
  const pattern = /\r\n|\r|\n/g;
  let start = 0;
  for (let n = 0; n < line; n++) {
    const match = pattern.exec(text);
    if (!match) return text;
    start = match.index + match[0].length;
  }
  const end = pattern.exec(text)?.index ?? text.length;
  const source = text.slice(start, end);
  const match = MARKER.exec(source);
  if (!match) return text;
  const at = start + match.index;
  const next = match[1] === " " ? "[x]" : "[ ]";
  return text.slice(0, at) + next + text.slice(at + 3);
}
