// Live preview, in two parts. The multi-line blocks (front matter, fenced code, diagrams, callouts,
// display mathematics) are found in the whole document on every change; their decorations come from a
// state field, because only a field may replace whole lines with a block widget. The single lines are
// decorated by a view plugin for the lines on screen (and CodeMirror's margin around them), recomputed
// on every change of text, selection or viewport. Planning every line of a long note on each keystroke
// would cost more than a frame; the lines off screen are not drawn, so they need no decorations.

import { StateEffect, StateField, type EditorState, type Range } from "@codemirror/state";
import { Decoration, EditorView, ViewPlugin, type DecorationSet, type ViewUpdate, type WidgetType } from "@codemirror/view";
import { docLines, planBlocks, planLines, type PlanContext, type PlanItem, type WidgetSpec } from "./decorationPlan";
import { hasAttachmentExtension, hasImageExtension } from "./attachmentLinks";
import { scanBlocks, type Block } from "./markdownScan";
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
  decorations: DecorationSet;
}

function blockPreview(state: EditorState, blocks: readonly Block[]): BlockPreview {
  return { blocks, decorations: toDecorations(planBlocks(state.doc, blocks, selectionOf(state)), state) };
}

const blockField = StateField.define<BlockPreview>({
  create: (state) => blockPreview(state, scanBlocks(docLines(state.doc))),
  update(value, tr) {
    const refresh = tr.effects.some((e) => e.is(refreshPreview));
    if (!tr.docChanged && !tr.selection && !refresh) return value;
    return blockPreview(tr.state, tr.docChanged ? scanBlocks(docLines(tr.state.doc)) : value.blocks);
  },
  provide: (field) => EditorView.decorations.from(field, (value) => value.decorations),
});

function linePreview(view: EditorView): DecorationSet {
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
    if (first <= last) planLines(state.doc, first, last, blocks, selection, context, plan);
    done = Math.max(done, last);
  }
  return toDecorations(plan, state);
}

const linePlugin = ViewPlugin.fromClass(
  class {
    decorations: DecorationSet;

    constructor(view: EditorView) {
      this.decorations = linePreview(view);
    }

    update(update: ViewUpdate) {
      const refresh = update.transactions.some((tr) => tr.effects.some((e) => e.is(refreshPreview)));
      if (update.docChanged || update.selectionSet || update.viewportChanged || refresh) this.decorations = linePreview(update.view);
    }
  },
  { decorations: (plugin) => plugin.decorations },
);

export const livePreview = [blockField, linePlugin];
