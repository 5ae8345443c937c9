// The first step of rendering a note for reading: the constructs that are not Markdown (wiki links,
// embeds, mathematics, highlights, callouts, diagrams, task boxes) are cut out of the source and
// replaced by placeholders before markdown-it sees the text, so that its rules can neither mangle
// them nor be confused by them (a "|" inside a formula in a table row, a "*" inside a link target).
// After rendering, each placeholder is put back as the element it stands for.
//
// The constructs are found by the same line scanner as live preview, so the two modes agree on
// what is a link, a formula or a callout.

import { arrayLines, scanBlocks, scanLine, type LineSource } from "../../editor/markdownScan";

// Placeholders are a control character, the entry's number and another control character. Control
// characters end a web address for markdown-it's linkifier, are left alone by its inline rules and
// cannot come from the note itself: the note's own are replaced before scanning.
const OPEN = "\u0011";
const CLOSE = "\u0012";
export const PLACEHOLDER = /\u0011(\d+)\u0012/g;
const OWN_DELIMITERS = /[\u0011\u0012]/g;

export type Placeholder =
  | { kind: "task"; line: number; checked: boolean; source: string }
  | { kind: "wiki"; target: string; heading: string | null; alias: string | null; source: string }
  | { kind: "embed"; target: string; heading: string | null; source: string }
  | { kind: "math"; tex: string; display: boolean; source: string }
  | { kind: "markOpen"; source: string }
  | { kind: "markClose"; source: string }
  | { kind: "mermaid"; code: string; source: string }
  | { kind: "callout"; type: string; title: string; body: string; bodyLine: number; source: string };

export interface PrepareOptions {
  // The note line (0-based) of the first line of `text`, for task boxes inside callouts.
  lineOffset?: number;
  // Whether the text may start with a front matter block (only a whole note may).
  frontMatter?: boolean;
  // Which constructs to cut out; the export renders only mathematics.
  only?: "math";
}

export interface Prepared {
  markdown: string;
  placeholders: Placeholder[];
  // The note lines (0-based) of the front matter, when it has one.
  frontMatter: { start: number; end: number } | null;
  // For each line of `markdown`, the note line (0-based) it comes from.
  lineMap: number[];
}

export function splitNoteLines(text: string): string[] {
  return text.split(/\r\n|\r|\n/);
}

// Shifts a line source by one empty line, so that a callout body or an embedded section is never
// read as a front matter of its own.
function withoutFrontMatter(lines: readonly string[]): LineSource {
  return { lines: lines.length + 1, line: (i) => (i === 0 ? "" : lines[i - 1]) };
}

interface Edit {
  from: number;
  to: number;
  text: string;
}

export function prepareNote(text: string, options: PrepareOptions = {}): Prepared {
  const lineOffset = options.lineOffset ?? 0;
  const mathOnly = options.only === "math";
  const lines = splitNoteLines(text.replace(OWN_DELIMITERS, "\uFFFD"));
  const placeholders: Placeholder[] = [];
  const token = (entry: Placeholder) => {
    placeholders.push(entry);
    return OPEN + (placeholders.length - 1) + CLOSE;
  };

  const allowFront = options.frontMatter ?? true;
  const shift = allowFront ? 0 : 1;
  const blocks = scanBlocks(allowFront ? arrayLines(lines) : withoutFrontMatter(lines)).map((block) => ({
    ...block,
    start: block.start - shift,
    end: block.end - shift,
  }));

  const out: string[] = [];
  const lineMap: number[] = [];
  const emit = (text: string, line: number) => {
    out.push(text);
    lineMap.push(lineOffset + line);
  };
  // A block placeholder stands alone as a paragraph of its own, so that it never joins the text
  // around it.
  const block = (placeholder: string, line: number) => {
    emit("", line);
    emit(placeholder, line);
    emit("", line);
  };
  let frontMatter: Prepared["frontMatter"] = null;
  let next = 0;
  for (const b of blocks) {
    for (; next < b.start; next++) emit(prepareLine(lines[next], lineOffset + next, token, mathOnly), next);
    const raw = lines.slice(b.start, b.end + 1).join("\n");
    switch (b.kind) {
      case "frontMatter":
        frontMatter = { start: b.start, end: b.end };
        break;
      case "fence":
        if (!mathOnly && b.lang.toLowerCase() === "mermaid" && b.closed) {
          block(token({ kind: "mermaid", code: lines.slice(b.start + 1, b.end).join("\n"), source: raw }), b.start);
        } else {
          for (let i = b.start; i <= b.end; i++) emit(lines[i], i);
        }
        break;
      case "mathBlock":
        block(token({ kind: "math", tex: b.tex, display: true, source: raw }), b.start);
        break;
      case "callout":
        if (mathOnly) {
          for (let i = b.start; i <= b.end; i++) emit(prepareLine(lines[i], lineOffset + i, token, mathOnly), i);
        } else {
          block(token({ kind: "callout", type: b.type, title: b.title, body: b.body, bodyLine: lineOffset + b.start + 1, source: raw }), b.start);
        }
        break;
    }
    next = b.end + 1;
  }
  for (; next < lines.length; next++) emit(prepareLine(lines[next], lineOffset + next, token, mathOnly), next);
  return { markdown: out.join("\n"), placeholders, frontMatter, lineMap };
}

function prepareLine(line: string, noteLine: number, token: (entry: Placeholder) => string, mathOnly: boolean): string {
  // Most lines hold none of the constructs; they pass through untouched.
  if (!/[[$=!]/.test(line)) return line;
  const scan = scanLine(line);
  const edits: Edit[] = [];
  if (scan.task && !mathOnly) {
    const box = scan.task.box;
    edits.push({ from: box, to: box + 3, text: token({ kind: "task", line: noteLine, checked: scan.task.checked, source: line.slice(box, box + 3) }) });
  }
  for (const span of scan.spans) {
    const source = line.slice(span.from, span.to);
    if (span.kind === "math") {
      edits.push({ from: span.from, to: span.to, text: token({ kind: "math", tex: span.tex, display: span.display, source }) });
    } else if (mathOnly) {
      continue;
    } else if (span.kind === "wiki") {
      const entry: Placeholder = span.embed
        ? { kind: "embed", target: span.target, heading: span.heading, source }
        : { kind: "wiki", target: span.target, heading: span.heading, alias: span.alias, source };
      edits.push({ from: span.from, to: span.to, text: token(entry) });
    } else if (span.kind === "highlight") {
      edits.push({ from: span.from, to: span.from + 2, text: token({ kind: "markOpen", source: "==" }) });
      edits.push({ from: span.to - 2, to: span.to, text: token({ kind: "markClose", source: "==" }) });
    }
  }
  if (edits.length === 0) return line;
  edits.sort((a, b) => b.from - a.from);
  let result = line;
  let limit = Infinity;
  for (const edit of edits) {
    // Overlapping constructs cannot come from the scanner; should they ever, the later one wins.
    if (edit.to > limit) continue;
    result = result.slice(0, edit.from) + edit.text + result.slice(edit.to);
    limit = edit.from;
  }
  return result;
}

// The note's text with the placeholders put back as their source: what a placeholder shows where it
// landed inside code, which is shown as written.
export function restoreSources(text: string, placeholders: readonly Placeholder[]): string {
  return text.replace(PLACEHOLDER, (whole, n: string) => placeholders[Number(n)]?.source ?? whole);
}
