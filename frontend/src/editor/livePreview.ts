// Live preview: the decoration plan of the whole document, recomputed whenever the text or the
// selection changes (or the page asks, for example after the index learnt new note names), turned into
// CodeMirror decorations. Block widgets (diagrams, callouts, display mathematics) must come from a
// state field, which is why the whole preview lives in one.

import { StateEffect, StateField, type EditorState, type Range } from "@codemirror/state";
import { Decoration, EditorView, type DecorationSet, type WidgetType } from "@codemirror/view";
import { planDecorations, type PlanContext, type PlanItem, type WidgetSpec } from "./decorationPlan";
import { hasAttachmentExtension, hasImageExtension } from "./linkResolution";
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
const lines = new Map<string, Decoration>();

function markFor(cls: string): Decoration {
  let mark = marks.get(cls);
  if (!mark) marks.set(cls, (mark = Decoration.mark({ class: cls })));
  return mark;
}

function lineFor(cls: string): Decoration {
  let line = lines.get(cls);
  if (!line) lines.set(cls, (line = Decoration.line({ class: cls })));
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

function toRange(item: PlanItem, state: EditorState): Range<Decoration> {
  switch (item.type) {
    case "line":
      return lineFor(item.cls).range(item.at);
    case "mark":
      return markFor(item.cls).range(item.from, item.to);
    case "hide":
      return (item.block ? HIDE_BLOCK : HIDE).range(item.from, item.to);
    case "widget": {
      const widget = widgetFor(item.widget, state);
      if (item.from === item.to) return Decoration.widget({ widget, side: 1 }).range(item.from);
      return Decoration.replace({ widget, block: item.block === true }).range(item.from, item.to);
    }
  }
}

export function buildPreview(state: EditorState): DecorationSet {
  const selection = state.selection.ranges.map((r) => ({ from: r.from, to: r.to }));
  const plan = planDecorations(state.doc, selection, planContext(state));
  const ranges: Range<Decoration>[] = [];
  for (const item of plan) {
    if (item.type === "mark" && item.from >= item.to) continue;
    if (item.type === "hide" && item.from >= item.to) continue;
    ranges.push(toRange(item, state));
  }
  return Decoration.set(ranges, true);
}

export const livePreview = StateField.define<DecorationSet>({
  create: buildPreview,
  update(value, tr) {
    if (tr.docChanged || tr.selection || tr.effects.some((e) => e.is(refreshPreview))) return buildPreview(tr.state);
    return value;
  },
  provide: (field) => EditorView.decorations.from(field),
});
