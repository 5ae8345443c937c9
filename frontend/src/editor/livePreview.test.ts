import { afterEach, describe, expect, test } from "vitest";
import { EditorSelection, EditorState, RangeSet, type TransactionSpec } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { blockField, linePlugin, livePreview } from "./livePreview";

const note = [
  "---",
  "title: x",
  "---",
  "plain line",
  "$$",
  "a^2",
  "$$",
  "between",
  "> [!tip] Title",
  "> body",
  "after callout",
  "```mermaid",
  "graph TD",
  "```",
  "last line",
].join("\n");

function lineEnd(state: EditorState, line: number): number {
  return state.doc.line(line).to;
}

// Each step is applied to the running state; its block decorations must equal those of a state built
// from scratch with the same text and selection.
const steps: [string, (state: EditorState) => TransactionSpec][] = [
  ["typing in a plain line", (s) => ({ changes: { from: lineEnd(s, 4), insert: "!" }, selection: EditorSelection.cursor(lineEnd(s, 4) + 1) })],
  ["typing in a plain line between blocks", (s) => ({ changes: { from: lineEnd(s, 8), insert: " more" }, selection: EditorSelection.cursor(lineEnd(s, 8) + 5) })],
  ["editing the formula from outside", (s) => ({ changes: { from: lineEnd(s, 6), insert: "+b^2" } })],
  ["a plain line that becomes a fence", (s) => ({ changes: { from: s.doc.line(4).from, insert: "```" } })],
  ["the fence again taken away", (s) => ({ changes: { from: s.doc.line(4).from, to: s.doc.line(4).from + 3 } })],
  ["a line that joins the callout", (s) => ({ changes: { from: s.doc.line(11).from, insert: "> " } })],
  ["a new line", (s) => ({ changes: { from: lineEnd(s, 4), insert: "\nnew" } })],
  ["the cursor into the diagram", (s) => ({ selection: EditorSelection.cursor(s.doc.line(14).from + 2) })],
  ["the cursor out again", (s) => ({ selection: EditorSelection.cursor(s.doc.length) })],
  ["the cursor into the front matter", () => ({ selection: EditorSelection.cursor(5) })],
  ["typing in the last line", (s) => ({ changes: { from: s.doc.length, insert: "?" } })],
];

describe("block decorations follow edits", () => {
  test("typing keeps them equal to a fresh computation", () => {
    let state = EditorState.create({ doc: note, selection: EditorSelection.cursor(note.length), extensions: [blockField] });
    for (const [name, step] of steps) {
      state = state.update(step(state)).state;
      const fresh = EditorState.create({ doc: state.doc, selection: state.selection, extensions: [blockField] });
      const kept = state.field(blockField).decorations;
      const built = fresh.field(blockField).decorations;
      expect(RangeSet.eq([kept], [built]), name).toBe(true);
      expect(kept.size, name).toBe(built.size);
    }
  });
});

describe("line decorations follow typing", () => {
  const views: EditorView[] = [];
  afterEach(() => views.splice(0).forEach((view) => view.destroy()));

  const text = ["# Heading", "some **bold** and `code` text", "- [ ] a task with [[Link|alias]]", "plain #tag", "", "last"].join("\n");
  const editSteps: [string, (view: EditorView) => TransactionSpec][] = [
    ["the cursor into the bold word", (v) => ({ selection: EditorSelection.cursor(v.state.doc.line(2).from + 8) })],
    ["typing inside it", (v) => ({ changes: { from: v.state.selection.main.head, insert: "er" }, selection: EditorSelection.cursor(v.state.selection.main.head + 2) })],
    ["the cursor to the task line", (v) => ({ selection: EditorSelection.cursor(v.state.doc.line(3).to) })],
    ["typing that closes a code span", (v) => ({ changes: { from: v.state.doc.line(4).to, insert: " `x`" } })],
    ["a line break in the middle of the bold", (v) => ({ changes: { from: v.state.doc.line(2).from + 9, insert: "\n" } })],
    ["deleting the heading marker", () => ({ changes: { from: 0, to: 2 }, selection: EditorSelection.cursor(0) })],
    ["a selection over several lines", (v) => ({ selection: EditorSelection.range(0, v.state.doc.length) })],
    ["and back to a cursor", (v) => ({ selection: EditorSelection.cursor(v.state.doc.length) })],
  ];

  test("patched decorations equal freshly built ones after each step", () => {
    const view = new EditorView({ state: EditorState.create({ doc: text, selection: EditorSelection.cursor(text.length), extensions: [livePreview] }), parent: document.body });
    views.push(view);
    for (const [name, step] of editSteps) {
      view.dispatch(step(view));
      const fresh = new EditorView({ state: EditorState.create({ doc: view.state.doc, selection: view.state.selection, extensions: [livePreview] }), parent: document.body });
      views.push(fresh);
      const kept = view.plugin(linePlugin)!.decorations;
      const built = fresh.plugin(linePlugin)!.decorations;
      expect(built.size, name).toBeGreaterThan(0);
      expect(RangeSet.eq([kept], [built]), name).toBe(true);
    }
  });
});
