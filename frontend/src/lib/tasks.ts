// The open tasks ("- [ ]") of a note's text, read with the editor's own Markdown parser and its
// task-list extension, so that a marker inside a code block or a quote's code is never a task.
// Offsets and line numbers are those of the whole text, front matter included.

import { markdownLanguage } from "@codemirror/lang-markdown";

export interface OpenTask {
  // Position of "[" in the whole text.
  offset: number;
  // 1-based line in the whole text.
  line: number;
  text: string;
}

export interface TaskReading {
  tasks: OpenTask[];
  // The first line of the first paragraph, trimmed, at most 240 characters (for the daily note).
  preview: string;
}

const OPEN_MARKER = "[ ]";
const PREVIEW_LENGTH = 240;

// Where the body begins: after a front matter (first line "---", optionally after a byte-order
// mark and with trailing blanks, up to and including its closing "---" line), then after a
// byte-order mark at the start of the body.
export function bodyStart(text: string): number {
  let start = 0;
  const first = /^\uFEFF?---[ \t]*(\r?\n)/.exec(text);
  if (first) {
    const closing = /(^|\n)---[ \t]*(\r?\n|$)/g;
    closing.lastIndex = first[0].length - 1;
    const found = closing.exec(text);
    if (found) start = found.index + found[0].length;
  }
  if (text.charCodeAt(start) === 0xfeff) start += 1;
  return start;
}

function lineOf(text: string, offset: number, from: { offset: number; line: number }): number {
  let line = from.line;
  for (let at = from.offset; at < offset; at += 1) if (text.charCodeAt(at) === 10) line += 1;
  from.offset = offset;
  from.line = line;
  return line;
}

// The body with "\r\n" read as "\n", as the editor sees it (the parser would otherwise take "\r"
// for text, so a blank CRLF line would not end an HTML block), and a map back to the original
// offsets: `crAt` holds, ascending, the positions in the new text of each "\n" that lost its "\r".
function withoutCarriageReturns(body: string): { body: string; crAt: number[] } {
  if (!body.includes("\r\n")) return { body, crAt: [] };
  const crAt: number[] = [];
  let removed = 0;
  for (let at = body.indexOf("\r\n"); at >= 0; at = body.indexOf("\r\n", at + 2)) {
    crAt.push(at - removed);
    removed += 1;
  }
  return { body: body.replace(/\r\n/g, "\n"), crAt };
}

export function readTasks(text: string, daily = false): TaskReading {
  if (!daily && !text.includes(OPEN_MARKER)) return { tasks: [], preview: "" };
  const start = bodyStart(text);
  const { body, crAt } = withoutCarriageReturns(text.slice(start));
  // Offsets come in ascending order, so the count of carriage returns before one only grows.
  let crossed = 0;
  const original = (offset: number) => {
    while (crossed < crAt.length && crAt[crossed] <= offset) crossed += 1;
    return start + offset + crossed;
  };
  const tree = markdownLanguage.parser.parse(body);
  const tasks: OpenTask[] = [];
  let preview = "";
  let previewSeen = !daily;
  const cursor = { offset: 0, line: 1 };
  tree.iterate({
    enter(node) {
      if (!previewSeen && node.name === "Paragraph") {
        previewSeen = true;
        preview = body.slice(node.from, node.to).split("\n")[0].trim().slice(0, PREVIEW_LENGTH);
      }
      if (node.name !== "TaskMarker") return;
      if (body.slice(node.from, node.to) !== OPEN_MARKER) return;
      const lineEnd = body.indexOf("\n", node.to);
      const rest = body.slice(node.to, lineEnd < 0 ? body.length : lineEnd).trim();
      if (rest === "") return;
      const offset = original(node.from);
      tasks.push({ offset, line: lineOf(text, offset, cursor), text: rest });
    },
  });
  return { tasks, preview };
}

// A task ticked off: the space inside its marker becomes "x". Null when the text is not the one
// the task was read from or the marker moved ("stale"): nothing may then be changed.
export function completeTask(current: string, readFrom: string, task: OpenTask): string | null {
  if (current !== readFrom) return null;
  if (current.slice(task.offset, task.offset + 3) !== OPEN_MARKER) return null;
  return current.slice(0, task.offset + 1) + "x" + current.slice(task.offset + 2);
}
