// What live preview draws, as plain data: which ranges are hidden, styled or replaced by a widget.
// The plan follows from the text, the selection and the link resolver; a construct that the selection
// touches (overlaps or borders) is left as plain Markdown so that the user edits exactly what is
// written. The multi-line blocks are planned for the whole document, the single lines for any range
// of lines (the editor asks for the visible ones). Turning the plan into decorations is livePreview.ts.

import type { Text } from "@codemirror/state";
import { arrayLines, calloutColour, scanBlocks, scanLineCached, type Block, type LineSource } from "./markdownScan";
import { hasImageExtension } from "./attachmentLinks";

export type WidgetSpec =
  | { kind: "task"; checked: boolean }
  | { kind: "rule" }
  | { kind: "image"; src: string; alt: string }
  | { kind: "embed"; target: string; heading: string | null; notePath: string | null }
  | { kind: "math"; tex: string; display: boolean }
  | { kind: "mermaid"; source: string }
  | { kind: "callout"; type: string; title: string; body: string; colour: string }
  | { kind: "codeCopy"; lang: string; code: string };

export type PlanItem =
  | { type: "line"; at: number; cls: string }
  | { type: "mark"; from: number; to: number; cls: string }
  | { type: "hide"; from: number; to: number; block?: boolean }
  | { type: "widget"; from: number; to: number; widget: WidgetSpec; block?: boolean };

export interface SelectionRange {
  from: number;
  to: number;
}

export interface PlanContext {
  // The note a wiki target resolves to, or null; attachments count as resolved without a note.
  resolve(target: string): { path: string } | null;
  isAttachment(target: string): boolean;
}

// The document's lines as the scanner reads them; copying the line list is cheaper than looking each
// line up in the document tree.
export function docLines(doc: Text): LineSource {
  return arrayLines(doc.toJSON());
}

function touches(selection: readonly SelectionRange[], from: number, to: number): boolean {
  for (const range of selection) if (range.from <= to && range.to >= from) return true;
  return false;
}

const EMPHASIS_CLASS = {
  bold: "cm-lm-strong",
  italic: "cm-lm-em",
  strike: "cm-lm-strike",
  highlight: "cm-lm-highlight",
} as const;

// Whether the selection touches a block, which then shows its Markdown.
export function blockTouched(doc: Text, block: Block, selection: readonly SelectionRange[]): boolean {
  return touches(selection, doc.line(block.start + 1).from, doc.line(block.end + 1).to);
}

function planBlock(doc: Text, block: Block, selection: readonly SelectionRange[], out: PlanItem[]): void {
  const first = doc.line(block.start + 1);
  const last = doc.line(block.end + 1);
  const touched = touches(selection, first.from, last.to);
  const eachLine = (cls: string) => {
    for (let n = block.start + 1; n <= block.end + 1; n++) out.push({ type: "line", at: doc.line(n).from, cls });
  };
  switch (block.kind) {
    case "frontMatter":
      if (touched) eachLine("cm-lm-frontmatter");
      else out.push({ type: "hide", from: first.from, to: last.to, block: true });
      return;
    case "mathBlock":
      if (touched) eachLine("cm-lm-math-source");
      else {
        // Read from the text, not the scan: live preview keeps its blocks while lines inside change.
        const inner: string[] = [];
        for (let n = block.start + 2; n <= block.end; n++) inner.push(doc.line(n).text);
        const widget: WidgetSpec = { kind: "math", tex: inner.join("\n"), display: true };
        out.push({ type: "widget", from: first.from, to: last.to, block: true, widget });
      }
      return;
    case "callout":
      if (touched) {
        eachLine("cm-lm-quote");
        return;
      }
      out.push({
        type: "widget",
        from: first.from,
        to: last.to,
        block: true,
        widget: {
          kind: "callout",
          type: block.type,
          title: block.title || block.type.toUpperCase(),
          body: block.body,
          colour: calloutColour(block.type),
        },
      });
      return;
    case "fence": {
      const inner: string[] = [];
      const innerEnd = block.closed ? block.end : block.end + 1;
      for (let n = block.start + 2; n <= innerEnd; n++) inner.push(doc.line(n).text);
      const code = inner.join("\n");
      if (block.lang.toLowerCase() === "mermaid" && block.closed && !touched) {
        out.push({ type: "widget", from: first.from, to: last.to, block: true, widget: { kind: "mermaid", source: code } });
        return;
      }
      for (let n = block.start + 1; n <= block.end + 1; n++) {
        let cls = "cm-lm-codeblock";
        if (n === block.start + 1) cls += " cm-lm-codeblock-first";
        else if (n === block.end + 1 && block.closed) cls += " cm-lm-codeblock-last";
        out.push({ type: "line", at: doc.line(n).from, cls });
      }
      if (touched) {
        // The opening fence is shown as typed, language and all; the bar after it must not
        // repeat the language.
        out.push({ type: "widget", from: first.to, to: first.to, widget: { kind: "codeCopy", lang: "", code } });
      } else {
        const copy: WidgetSpec = { kind: "codeCopy", lang: block.lang, code };
        out.push({ type: "widget", from: first.from, to: first.to, widget: copy });
        if (block.closed && last.to > last.from) out.push({ type: "hide", from: last.from, to: last.to });
      }
      return;
    }
  }
}

function planLine(
  lineFrom: number,
  lineTo: number,
  text: string,
  selection: readonly SelectionRange[],
  context: PlanContext,
  out: PlanItem[],
): void {
  const scan = scanLineCached(text);
  const lineTouched = touches(selection, lineFrom, lineTo);
  if (scan.rule) {
    if (!lineTouched) out.push({ type: "widget", from: lineFrom, to: lineTo, widget: { kind: "rule" } });
    return;
  }
  if (scan.heading) {
    out.push({ type: "line", at: lineFrom, cls: `cm-lm-heading cm-lm-h${scan.heading.level}` });
    if (!lineTouched) out.push({ type: "hide", from: lineFrom, to: lineFrom + scan.heading.markerEnd });
  }
  if (scan.quote) {
    out.push({ type: "line", at: lineFrom, cls: "cm-lm-quote" });
    if (!lineTouched) out.push({ type: "hide", from: lineFrom, to: lineFrom + scan.quote.markerEnd });
  }
  if (scan.task) {
    const from = lineFrom + scan.task.from;
    const to = lineFrom + scan.task.to;
    if (!touches(selection, from, to)) out.push({ type: "widget", from, to, widget: { kind: "task", checked: scan.task.checked } });
    if (scan.task.checked && to < lineTo) out.push({ type: "mark", from: to, to: lineTo, cls: "cm-lm-task-done" });
  }
  for (const span of scan.spans) {
    const from = lineFrom + span.from;
    const to = lineFrom + span.to;
    const touched = touches(selection, from, to);
    switch (span.kind) {
      case "code":
        out.push({ type: "mark", from, to, cls: "cm-lm-code" });
        if (!touched) {
          out.push({ type: "hide", from, to: from + span.open });
          out.push({ type: "hide", from: to - span.close, to });
        }
        break;
      case "bold":
      case "italic":
      case "strike":
      case "highlight":
        out.push({ type: "mark", from: from + span.open, to: to - span.close, cls: EMPHASIS_CLASS[span.kind] });
        if (!touched) {
          out.push({ type: "hide", from, to: from + span.open });
          out.push({ type: "hide", from: to - span.close, to });
        }
        break;
      case "math":
        if (touched) out.push({ type: "mark", from, to, cls: "cm-lm-math-source" });
        else out.push({ type: "widget", from, to, widget: { kind: "math", tex: span.tex, display: span.display } });
        break;
      case "wiki": {
        if (span.embed && !touched) {
          const image = hasImageExtension(span.target);
          const widget: WidgetSpec = image
            ? { kind: "image", src: span.target, alt: span.target }
            : { kind: "embed", target: span.target, heading: span.heading, notePath: context.resolve(span.target)?.path ?? null };
          out.push({ type: "widget", from, to, widget });
          break;
        }
        const resolved = span.target === "" || context.isAttachment(span.target) || context.resolve(span.target) !== null;
        const cls = resolved ? "cm-lm-wikilink cm-lm-resolved" : "cm-lm-wikilink cm-lm-unresolved";
        if (touched) {
          out.push({ type: "mark", from, to, cls });
        } else {
          out.push({ type: "hide", from, to: lineFrom + span.textFrom });
          out.push({ type: "mark", from: lineFrom + span.textFrom, to: lineFrom + span.textTo, cls });
          out.push({ type: "hide", from: lineFrom + span.textTo, to });
        }
        break;
      }
      case "image":
        if (!touched) out.push({ type: "widget", from, to, widget: { kind: "image", src: span.src, alt: span.alt } });
        break;
      case "attachment":
        if (touched) {
          out.push({ type: "mark", from, to, cls: "cm-lm-attachment" });
        } else {
          out.push({ type: "hide", from, to: lineFrom + span.textFrom });
          out.push({ type: "mark", from: lineFrom + span.textFrom, to: lineFrom + span.textTo, cls: "cm-lm-attachment" });
          out.push({ type: "hide", from: lineFrom + span.textTo, to });
        }
        break;
      case "link":
        out.push({ type: "mark", from, to, cls: "cm-lm-url" });
        break;
      case "tag":
        out.push({ type: "mark", from, to, cls: "cm-lm-tag" });
        break;
    }
  }
}

// The items of the multi-line blocks.
export function planBlocks(doc: Text, blocks: readonly Block[], selection: readonly SelectionRange[]): PlanItem[] {
  const out: PlanItem[] = [];
  for (const block of blocks) planBlock(doc, block, selection, out);
  return out;
}

// The first block that ends at or after `line` (0-based), by binary search over the sorted blocks.
function blockIndexAt(blocks: readonly Block[], line: number): number {
  let low = 0;
  let high = blocks.length;
  while (low < high) {
    const mid = (low + high) >> 1;
    if (blocks[mid].end < line) low = mid + 1;
    else high = mid;
  }
  return low;
}

// The items of the single lines from `fromLine` to `toLine` (1-based, inclusive), outside blocks.
export function planLines(
  doc: Text,
  fromLine: number,
  toLine: number,
  blocks: readonly Block[],
  selection: readonly SelectionRange[],
  context: PlanContext,
  out: PlanItem[],
): void {
  let next = blockIndexAt(blocks, fromLine - 1);
  for (let n = fromLine; n <= toLine; n++) {
    const block = blocks[next];
    if (block && block.start + 1 <= n) {
      n = block.end + 1;
      next++;
      continue;
    }
    const line = doc.line(n);
    if (line.length > 0) planLine(line.from, line.to, line.text, selection, context, out);
  }
}

// The whole document's plan: what the reader sees everywhere.
export function planDecorations(doc: Text, selection: readonly SelectionRange[], context: PlanContext): PlanItem[] {
  const blocks = scanBlocks(docLines(doc));
  const out = planBlocks(doc, blocks, selection);
  planLines(doc, 1, doc.lines, blocks, selection, context, out);
  return out;
}
