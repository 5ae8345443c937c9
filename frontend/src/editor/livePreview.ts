// Live preview, in two parts. The multi-line blocks (front matter, fenced code, diagrams, callouts,
// display mathematics) are found in the whole document on every change; their decorations come from a
// state field, because only a field may replace whole lines with a block widget. The single lines are
// decorated by a view plugin for the lines on screen (and CodeMirror's margin around them), recomputed
// on every change of text, selection or viewport. Planning every line of a long note on each keystroke
// would cost more than a frame; the lines off screen are not drawn, so they need no decorations.

import { StateEffect, StateField, type EditorState, type Range, type Transaction } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate, type WidgetType } from "@codemirror/view";
import { blockTouched, docLines, planBlocks, planLines, type PlanContext, type PlanItem, type WidgetSpec } from "./decorationPlan";
import { hasAttachmentExtension, hasImageExtension } from "./attachmentLinks";
import { mayChangeBlocks, scanBlocks, type Block } from "./markdownScan";
import { editorServices } from "./services";
import { CalloutWidget } from "./widgets/callout";
import { CodeCopyWidget } from "./widgets/codeCopy";
import { EmbedWidget } from "./widgets/embed";
import { ImageWidget } from "./widgets/image";
import { MathWidget } from "./widgets/math";
import { MermaidWidget } from "./widgets/mermaid";
import { RuleWidget } from "./widgets/rule";
import { TaskBoxWidget } from "./widgets/taskBox";

// Dispatched with no value when something outside the text changed what the preview shows.
export const refreshPreview = StateEffect.define<null>();

const HIDE = Decoration.replace({});
const HIDE_BLOCK = Decoration.replace({ block: true });
const marks = new Map<string, Decoration>();
const lineDecorations = new Map<string, Decoration>();

function markFor(cls: string): Decoration {
  let mark = marks.get(cls);
  if (!mark) marks.set(cls, (mark = Decoration.mark({ class: cls })));
  return mark;
}

function lineFor(cls: string): Decoration {
  let line = lineDecorations.get(cls);
  if (!line) lineDecorations.set(cls, (line = Decoration.line({ class: cls })));
  return line;
}

function widgetFor(spec: WidgetSpec, state: EditorState): WidgetType {
  switch (spec.kind) {
    case "task":
      return new TaskBoxWidget(spec.checked);
    case "rule":
      return new RuleWidget();
    case "image":
      return new ImageWidget(spec.src, spec.alt);
    case "embed": {
      const services = state.facet(editorServices)?.current;
      const note = spec.notePath === null ? null : services?.linkIndex.resolve(spec.target);
      return new EmbedWidget(spec.target, spec.heading, spec.notePath, note?.modified_ms ?? 0);
    }
    case "math":
      return new MathWidget(spec.tex, spec.display);
    case "mermaid":
      return new MermaidWidget(spec.source, state.facet(editorServices)?.current.theme ?? "dark");
    case "callout":
      return new CalloutWidget(spec.type, spec.title, spec.body, spec.colour);
    case "codeCopy":
      return new CodeCopyWidget(spec.lang, spec.code);
  }
}

function planContext(state: EditorState): PlanContext {
  const index = state.facet(editorServices)?.current.linkIndex;
  return {
    resolve: (target) => index?.resolve(target) ?? null,
    isAttachment: (target) => hasAttachmentExtension(target) || hasImageExtension(target),
  };
}

function toDecorations(plan: readonly PlanItem[], state: EditorState): DecorationSet {
  const ranges: Range<Decoration>[] = [];
  for (const item of plan) {
    switch (item.type) {
      case "line":
        ranges.push(lineFor(item.cls).range(item.at));
        break;
      case "mark":
        if (item.from < item.to) ranges.push(markFor(item.cls).range(item.from, item.to));
        break;
      case "hide":
        if (item.from < item.to) ranges.push((item.block ? HIDE_BLOCK : HIDE).range(item.from, item.to));
        break;
      case "widget": {
        const widget = widgetFor(item.widget, state);
        ranges.push(
          item.from === item.to
            ? Decoration.widget({ widget, side: 1 }).range(item.from)
            : Decoration.replace({ widget, block: item.block === true }).range(item.from, item.to),
        );
        break;
      }
    }
  }
  return Decoration.set(ranges, true);
}

function selectionOf(state: EditorState) {
  return state.selection.ranges.map((r) => ({ from: r.from, to: r.to }));
}

interface BlockPreview {
  blocks: readonly Block[];
  // Which blocks the selection touches: they show their Markdown.
  touched: readonly boolean[];
  decorations: DecorationSet;
}

function blockPreview(state: EditorState, blocks: readonly Block[]): BlockPreview {
  const selection = selectionOf(state);
  return {
    blocks,
    touched: blocks.map((block) => blockTouched(state.doc, block, selection)),
    decorations: toDecorations(planBlocks(state.doc, blocks, selection), state),
  };
}

// The line (0-based) that every change of the transaction stays within, or -1 when a change spans or
// adds or removes line breaks.
function singleChangedLine(tr: Transaction): number {
  let line = -2;
  tr.changes.iterChanges((fromA, toA, _fromB, _toB, inserted) => {
    const start = tr.startState.doc.lineAt(fromA);
    const index = start.number - 1;
    if (line === -1 || toA > start.to || inserted.lines > 1 || (line !== -2 && line !== index)) line = -1;
    else line = index;
  });
  return line < 0 ? -1 : line;
}

function insideBlock(blocks: readonly Block[], line: number): boolean {
  return blocks.some((block) => block.start <= line && line <= block.end);
}

// Typing within one ordinary line keeps every block where it was; the block decorations then only
// move with the text, unless the selection entered or left a block.
function keepBlocks(value: BlockPreview, tr: Transaction): boolean {
  if (tr.docChanged) {
    const line = singleChangedLine(tr);
    if (line < 0 || insideBlock(value.blocks, line)) return false;
    const before = tr.startState.doc.line(line + 1).text;
    const after = tr.state.doc.line(line + 1).text;
    if (mayChangeBlocks(line, before, after)) return false;
  }
  const selection = selectionOf(tr.state);
  return value.blocks.every((block, i) => blockTouched(tr.state.doc, block, selection) === value.touched[i]);
}

export const blockField = StateField.define<BlockPreview>({
  create: (state) => blockPreview(state, scanBlocks(docLines(state.doc))),
  update(value, tr) {
    const refresh = tr.effects.some((e) => e.is(refreshPreview));
    if (!tr.docChanged && !tr.selection && !refresh) return value;
    if (!refresh && keepBlocks(value, tr)) {
      return tr.docChanged ? { ...value, decorations: value.decorations.map(tr.changes) } : value;
    }
    return blockPreview(tr.state, tr.docChanged ? scanBlocks(docLines(tr.state.doc)) : value.blocks);
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.decorations),
});

function linePlan(view: EditorView, wanted: (line: number) => boolean = () => true): PlanItem[] {
  const { state } = view;
  const blocks = state.field(blockField).blocks;
  const selection = selectionOf(state);
  const context = planContext(state);
  const plan: PlanItem[] = [];
  let done = 0;
  for (const { from, to } of view.visibleRanges) {
    // Two visible ranges may share a line around a hidden part; each line is planned once.
    const first = Math.max(state.doc.lineAt(from).number, done + 1);
    const last = state.doc.lineAt(to).number;
    for (let n = first; n <= last; n++) if (wanted(n)) planLines(state.doc, n, n, blocks, selection, context, plan);
    done = Math.max(done, last);
  }
  return plan;
}

function linePreview(view: EditorView): DecorationSet {
  return toDecorations(linePlan(view), view.state);
}

// Beyond this many lines to redo, drawing the visible lines afresh is as quick.
const PATCH_LIMIT = 8;

// The lines (1-based, in the new document) whose decorations a typing step can change: the lines it
// edited and the lines the selection left or entered. Null when that is too many to patch.
function linesToRedo(update: ViewUpdate): Set<number> | null {
  const lines = new Set<number>();
  const doc = update.state.doc;
  const add = (from: number, to: number) => {
    const first = doc.lineAt(from).number;
    const last = doc.lineAt(to).number;
    if (last - first >= PATCH_LIMIT) return false;
    for (let n = first; n <= last; n++) lines.add(n);
    return true;
  };
  let ok = true;
  update.changes.iterChangedRanges((_fromA, _toA, fromB, toB) => {
    ok &&= add(fromB, toB);
  });
  for (const range of update.startState.selection.ranges) {
    ok &&= add(update.changes.mapPos(range.from, -1), update.changes.mapPos(range.to, 1));
  }
  for (const range of update.state.selection.ranges) ok &&= add(range.from, range.to);
  return ok && lines.size <= PATCH_LIMIT ? lines : null;
}

export const linePlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;

    constructor(view: EditorView) {
      this.decorations = linePreview(view);
    }

    update(update: ViewUpdate) {
      const refresh = update.transactions.some((tr) => tr.effects.some((e) => e.is(refreshPreview)));
      if (!update.docChanged && !update.selectionSet && !update.viewportChanged && !refresh) return;
      const sameBlocks = update.startState.field(blockField).blocks === update.state.field(blockField).blocks;
      const redo = refresh || update.viewportChanged || !sameBlocks ? null : linesToRedo(update);
      if (redo === null) {
        this.decorations = linePreview(update.view);
        return;
      }
      // Typing and moving the cursor change a few lines only: the others' decorations move along.
      const doc = update.state.doc;
      let from = doc.length;
      let to = 0;
      for (const n of redo) {
        const line = doc.line(n);
        from = Math.min(from, line.from);
        to = Math.max(to, line.to);
      }
      const inRedo = (pos: number) => redo.has(doc.lineAt(pos).number);
      const fresh = toDecorations(linePlan(update.view, (n) => redo.has(n)), update.state);
      const add: Range<Decoration>[] = [];
      for (let cursor = fresh.iter(); cursor.value; cursor.next()) add.push(cursor.value.range(cursor.from, cursor.to));
      this.decorations = this.decorations.map(update.changes).update({
        filterFrom: from,
        filterTo: to,
        filter: (start) => !inRedo(start),
        add,
        sort: true,
      });
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

export const livePreview = [blockField, linePlugin];
