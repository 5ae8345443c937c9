// A small line scanner for the constructs that live preview draws. It is deliberately not the Markdown
// parser: wiki links, tags, callouts and mathematics are not Markdown, and the preview needs a result
// for the whole document on every change, which the incremental syntax tree does not promise. The
// scanner's rules are line-based and cheap, and each line's result is cached by its text.

import { attachmentLinkPath } from "./attachmentLinks";

// Multi-line constructs, by 0-based line numbers, both ends inclusive.
export type Block =
  | { kind: "frontMatter"; start: number; end: number }
  | { kind: "fence"; start: number; end: number; lang: string; closed: boolean }
  | { kind: "callout"; start: number; end: number; type: string; fold: string; title: string; body: string }
  | { kind: "mathBlock"; start: number; end: number; tex: string };

// Offsets below are relative to the start of the line.
export type InlineSpan =
  | { kind: "code"; from: number; to: number; open: number; close: number }
  | { kind: "bold" | "italic" | "strike" | "highlight"; from: number; to: number; open: number; close: number }
  | { kind: "math"; from: number; to: number; tex: string; display: boolean }
  | {
      kind: "wiki";
      from: number;
      to: number;
      embed: boolean;
      target: string;
      heading: string | null;
      alias: string | null;
      // The part shown when the markers are hidden: the alias, or the link text.
      textFrom: number;
      textTo: number;
    }
  | { kind: "image"; from: number; to: number; alt: string; src: string }
  | { kind: "attachment"; from: number; to: number; path: string; textFrom: number; textTo: number }
  | { kind: "link"; from: number; to: number; url: string; textFrom: number; textTo: number }
  | { kind: "tag"; from: number; to: number; tag: string };

export interface LineScan {
  rule: boolean;
  heading: { level: number; markerEnd: number } | null;
  quote: { markerEnd: number } | null;
  // From the list bullet to the closing "]" of the box; `box` is the offset of "[".
  task: { from: number; to: number; box: number; checked: boolean } | null;
  spans: InlineSpan[];
}

export interface LineSource {
  readonly lines: number;
  // 0-based.
  line(index: number): string;
}

export function arrayLines(lines: readonly string[]): LineSource {
  return { lines: lines.length, line: (i) => lines[i] };
}

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const CALLOUT_HEAD = /^>\s*\[!([^\]\s]+)\]([+-]?)[ \t]*(.*)$/;
const FRONT_MATTER_CLOSE = /^(?:---|\.\.\.)\s*$/;

function isFenceClose(text: string, marker: string): boolean {
  const match = /^ {0,3}(`{3,}|~{3,})\s*$/.exec(text);
  return match !== null && match[1][0] === marker[0] && match[1].length >= marker.length;
}

function stripQuote(text: string): string {
  return text.replace(/^>[ \t]?/, "");
}

// The start and end line of the front matter, or null when the note has none. A first line "---"
// (after an optional byte-order mark) without a closing line is no front matter here.
export function frontMatterLines(source: LineSource): { start: number; end: number } | null {
  if (source.lines < 2) return null;
  const first = source.line(0).replace(/^\uFEFF/, "");
  if (first.trimEnd() !== "---") return null;
  for (let i = 1; i < source.lines; i++) {
    if (FRONT_MATTER_CLOSE.test(source.line(i))) return { start: 0, end: i };
  }
  return null;
}

// Whether editing a line from `before` to `after` can change where blocks begin and end. Blocks are
// only opened or closed by lines that start with one of a few characters (fences, "$$", ">", the
// front matter's "---" and "..."), possibly after blanks, and the front matter by the first line.
export function mayChangeBlocks(lineIndex: number, before: string, after: string): boolean {
  return lineIndex === 0 || BLOCK_LINE.test(before) || BLOCK_LINE.test(after);
}

const BLOCK_LINE = /^[ \t`~$>.-]/;

export function scanBlocks(source: LineSource): Block[] {
  const blocks: Block[] = [];
  let i = 0;
  const front = frontMatterLines(source);
  if (front) {
    blocks.push({ kind: "frontMatter", ...front });
    i = front.end + 1;
  }
  while (i < source.lines) {
    const text = source.line(i);
    const first = text.charCodeAt(0);
    // Most lines start with none of the characters below; skip them without a regular expression.
    if (first !== 96 && first !== 126 && first !== 32 && first !== 36 && first !== 62) {
      i++;
      continue;
    }
    const fence = FENCE_OPEN.exec(text);
    if (fence && !(fence[1][0] === "`" && fence[2].includes("`"))) {
      let end = i + 1;
      while (end < source.lines && !isFenceClose(source.line(end), fence[1])) end++;
      const closed = end < source.lines;
      const lang = fence[2].trim().split(/\s+/, 1)[0] ?? "";
      blocks.push({ kind: "fence", start: i, end: closed ? end : source.lines - 1, lang, closed });
      i = end + 1;
      continue;
    }
    if (text.trim() === "$$") {
      let end = i + 1;
      while (end < source.lines && source.line(end).trim() !== "$$") end++;
      if (end < source.lines) {
        const inner: string[] = [];
        for (let k = i + 1; k < end; k++) inner.push(source.line(k));
        blocks.push({ kind: "mathBlock", start: i, end, tex: inner.join("\n") });
        i = end + 1;
        continue;
      }
    }
    const callout = CALLOUT_HEAD.exec(text);
    if (callout) {
      let end = i;
      const body: string[] = [];
      // The next callout's head line ends this one, though it starts with ">" as well.
      while (end + 1 < source.lines && source.line(end + 1).startsWith(">") && !CALLOUT_HEAD.test(source.line(end + 1))) {
        end++;
        body.push(stripQuote(source.line(end)));
      }
      blocks.push({
        kind: "callout",
        start: i,
        end,
        type: callout[1].toLowerCase(),
        fold: callout[2],
        title: callout[3].trim(),
        body: body.join("\n"),
      });
      i = end + 1;
      continue;
    }
    i++;
  }
  return blocks;
}

const CALLOUT_COLOURS: Record<string, string> = {
  note: "#3b82f6",
  info: "#3b82f6",
  tip: "#10b981",
  hint: "#10b981",
  success: "#22c55e",
  done: "#22c55e",
  warning: "#f59e0b",
  caution: "#f59e0b",
  danger: "#ef4444",
  error: "#ef4444",
  important: "#8b5cf6",
  question: "#06b6d4",
  quote: "#71717a",
  example: "#a855f7",
};

export function calloutColour(type: string): string {
  return CALLOUT_COLOURS[type.toLowerCase()] ?? "#8b5cf6";
}

const RULE = /^(?:-{3,}|\*{3,}|_{3,})\s*$/;
const HEADING = /^(#{1,6})(?:[ \t]+|$)/;
const QUOTE = /^(?: {0,3}>[ \t]?)+/;
const TASK = /^([ \t]*)([-*+]) \[([ xX])\](?=\s|$)/;

// Characters that stand in for ranges already claimed by a construct, so that later rules neither
// match inside them nor across their edges. They are letters of no script and no blank.
const MASK = "\uE000";
const MARKER_MASK = "\uE001";

function mask(text: string, from: number, to: number, ch = MASK): string {
  return text.slice(0, from) + ch.repeat(to - from) + text.slice(to);
}

function codeSpans(text: string, spans: InlineSpan[]): string {
  if (!text.includes("`")) return text;
  let masked = text;
  const runs = /`+/g;
  let match: RegExpExecArray | null;
  while ((match = runs.exec(text)) !== null) {
    const open = match[0].length;
    const start = match.index;
    // The closing run has exactly as many backticks as the opening one.
    const closer = new RegExp(`(?<!\`)\`{${open}}(?!\`)`, "g");
    closer.lastIndex = start + open;
    const close = closer.exec(text);
    if (!close) continue;
    const end = close.index + open;
    if (close.index > start + open) {
      spans.push({ kind: "code", from: start, to: end, open, close: open });
      masked = mask(masked, start, end);
    }
    runs.lastIndex = end;
  }
  return masked;
}

const WIKI = /(!?)\[\[([^[\]\n]+?)\]\]/g;
const IMAGE = /!\[([^\]\n]*)\]\(([^()\s]+)(?:\s+"[^"\n]*")?\)/g;
const LINK = /\[([^\]\n]+)\]\(([^()\s]+)(?:\s+"[^"\n]*")?\)/g;
const DISPLAY_MATH = /\$\$(.+?)\$\$/g;
const INLINE_MATH = /(?<![\\$])\$(?![\s$])((?:\\.|[^\\$\n])+?)(?<!\s)\$(?!\$)/g;
const BOLD = /\*\*(?=[^\s*])(.*?[^\s])\*\*/g;
const ITALIC_STAR = /(?<![*\\])\*(?=[^\s*])([^*]*?[^\s*\\])\*(?!\*)/g;
const ITALIC_UNDERSCORE = /(?<![\p{L}\p{N}_\\])_(?=[^\s_])([^_]*?[^\s_\\])_(?![\p{L}\p{N}_])/gu;
const STRIKE = /~~(?=\S)(.*?\S)~~/g;
const HIGHLIGHT = /==(?=\S)(.*?\S)==/g;
const TAG = /(?<![\p{L}\p{N}_/#])#([\p{L}_][\p{L}\p{N}_/-]*)/gu;

function wikiSpan(match: RegExpExecArray): InlineSpan {
  const embed = match[1] === "!";
  const inner = match[2];
  const innerFrom = match.index + match[1].length + 2;
  const bar = inner.indexOf("|");
  const targetPart = bar < 0 ? inner : inner.slice(0, bar);
  const alias = bar < 0 ? null : inner.slice(bar + 1);
  const hash = targetPart.indexOf("#");
  const target = (hash < 0 ? targetPart : targetPart.slice(0, hash)).trim();
  const heading = hash < 0 ? null : targetPart.slice(hash + 1).trim();
  const showAlias = alias !== null && alias.trim() !== "";
  return {
    kind: "wiki",
    from: match.index,
    to: match.index + match[0].length,
    embed,
    target,
    heading,
    alias: showAlias ? alias.trim() : null,
    textFrom: showAlias ? innerFrom + bar + 1 : innerFrom,
    textTo: showAlias ? innerFrom + inner.length : innerFrom + (bar < 0 ? inner.length : bar),
  };
}

function collect(
  text: string,
  pattern: RegExp,
  make: (match: RegExpExecArray) => InlineSpan | null,
  spans: InlineSpan[],
  ch = MASK,
): string {
  pattern.lastIndex = 0;
  let masked = text;
  let match: RegExpExecArray | null;
  while ((match = pattern.exec(text)) !== null) {
    const span = make(match);
    if (!span) continue;
    spans.push(span);
    masked = mask(masked, span.from, span.to, ch);
  }
  return masked;
}

function emphasis(kind: "bold" | "italic" | "strike" | "highlight", size: number) {
  return (match: RegExpExecArray): InlineSpan => ({
    kind,
    from: match.index,
    to: match.index + match[0].length,
    open: size,
    close: size,
  });
}

function scanInline(text: string, spans: InlineSpan[]): void {
  let masked = codeSpans(text, spans);
  if (masked.includes("[[")) masked = collect(masked, WIKI, wikiSpan, spans);
  if (masked.includes("](")) {
    masked = collect(
      masked,
      IMAGE,
      (m) => ({ kind: "image", from: m.index, to: m.index + m[0].length, alt: m[1], src: m[2] }),
      spans,
    );
    masked = collect(
      masked,
      LINK,
      (m) => {
        const from = m.index;
        const to = from + m[0].length;
        const path = attachmentLinkPath(m[2]);
        if (path !== null) return { kind: "attachment", from, to, path, textFrom: from + 1, textTo: from + 1 + m[1].length };
        return { kind: "link", from, to, url: m[2], textFrom: from + 1, textTo: from + 1 + m[1].length };
      },
      spans,
    );
  }
  if (masked.includes("$")) {
    const math = (marker: number, display: boolean) => (m: RegExpExecArray): InlineSpan => {
      const to = m.index + m[0].length;
      return { kind: "math", from: m.index, to, tex: text.slice(m.index + marker, to - marker), display };
    };
    masked = collect(masked, DISPLAY_MATH, math(2, true), spans);
    masked = collect(masked, INLINE_MATH, math(1, false), spans);
  }
  // Emphasis may contain links and other emphasis, so only its markers are masked afterwards.
  const maskMarkers = (pattern: RegExp, kind: "bold" | "italic" | "strike" | "highlight", size: number, input: string) => {
    pattern.lastIndex = 0;
    let out = input;
    let match: RegExpExecArray | null;
    while ((match = pattern.exec(input)) !== null) {
      const span = emphasis(kind, size)(match);
      spans.push(span);
      out = mask(mask(out, span.from, span.from + size, MARKER_MASK), span.to - size, span.to, MARKER_MASK);
    }
    return out;
  };
  if (masked.includes("**")) masked = maskMarkers(BOLD, "bold", 2, masked);
  if (masked.includes("~~")) masked = maskMarkers(STRIKE, "strike", 2, masked);
  if (masked.includes("==")) masked = maskMarkers(HIGHLIGHT, "highlight", 2, masked);
  if (masked.includes("*")) masked = maskMarkers(ITALIC_STAR, "italic", 1, masked);
  if (masked.includes("_")) masked = maskMarkers(ITALIC_UNDERSCORE, "italic", 1, masked);
  if (masked.includes("#")) {
    TAG.lastIndex = 0;
    let match: RegExpExecArray | null;
    while ((match = TAG.exec(masked)) !== null) {
      spans.push({ kind: "tag", from: match.index, to: match.index + match[0].length, tag: match[1] });
    }
  }
}

export function scanLine(text: string): LineScan {
  const scan: LineScan = { rule: false, heading: null, quote: null, task: null, spans: [] };
  if (RULE.test(text)) {
    scan.rule = true;
    return scan;
  }
  const heading = HEADING.exec(text);
  if (heading) scan.heading = { level: heading[1].length, markerEnd: heading[0].length };
  let rest = 0;
  const quote = heading ? null : QUOTE.exec(text);
  if (quote) {
    scan.quote = { markerEnd: quote[0].length };
    rest = quote[0].length;
  }
  const task = heading ? null : TASK.exec(text.slice(rest));
  if (task) {
    const from = rest + task[1].length;
    scan.task = { from, to: rest + task[0].length, box: from + 2, checked: task[3] !== " " };
  }
  scanInline(text, scan.spans);
  scan.spans.sort((a, b) => a.from - b.from);
  return scan;
}

// Line scans are pure functions of the line's text; most lines are unchanged between two keystrokes.
const LINE_CACHE_LIMIT = 40000;
const lineCache = new Map<string, LineScan>();

export function scanLineCached(text: string): LineScan {
  let scan = lineCache.get(text);
  if (scan === undefined) {
    scan = scanLine(text);
    if (lineCache.size >= LINE_CACHE_LIMIT) lineCache.clear();
    lineCache.set(text, scan);
  }
  return scan;
}

// The front matter, fenced code and other multi-line blocks do not take part in heading navigation.
export function headingLines(source: LineSource): number[] {
  const skip = new Set<number>();
  for (const block of scanBlocks(source)) {
    if (block.kind === "frontMatter" || block.kind === "fence") {
      for (let i = block.start; i <= block.end; i++) skip.add(i);
    }
  }
  const result: number[] = [];
  for (let i = 0; i < source.lines; i++) {
    if (!skip.has(i) && HEADING.test(source.line(i))) result.push(i);
  }
  return result;
}
