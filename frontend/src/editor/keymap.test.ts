import { afterEach, describe, expect, test } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { EditorView, runScopeHandlers } from "@codemirror/view";
import { openSearchPanel, search } from "@codemirror/search";
import { markdown } from "@codemirror/lang-markdown";
import { editorKeymap } from "./keymap";
import { editorServices, type EditorServices } from "./services";

let view: EditorView | null = null;
const notices: string[] = [];

afterEach(() => {
  view?.destroy();
  view = null;
  notices.length = 0;
});

function editor(doc: string, anchor: number, head = anchor): EditorView {
  const services = { current: { language: "en", notice: (message: string) => notices.push(message) } as unknown as EditorServices };
  view = new EditorView({
    state: EditorState.create({
      doc,
      selection: EditorSelection.single(anchor, head),
      extensions: [editorServices.of(services), markdown(), search(), editorKeymap()],
    }),
    parent: document.body,
  });
  return view;
}

function press(target: EditorView, key: string, modifiers: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean } = {}): boolean {
  const event = new KeyboardEvent("keydown", { key, ...modifiers, bubbles: true, cancelable: true });
  // Browsers also report the physical key, which is how Ctrl+Shift+X is found whatever Shift makes of X.
  if (key.length === 1) Object.defineProperty(event, "keyCode", { value: key.toUpperCase().charCodeAt(0) });
  return runScopeHandlers(target, event, "editor");
}

describe("editor keys", () => {
  test("the workspace's keys pass through the editor", () => {
    const target = editor("some text", 3);
    expect(press(target, "ArrowLeft", { altKey: true })).toBe(false);
    expect(press(target, "ArrowRight", { altKey: true })).toBe(false);
    // Ctrl+G opens the graph unless the search panel is open.
    expect(press(target, "g", { ctrlKey: true })).toBe(false);
    openSearchPanel(target);
    expect(press(target, "g", { ctrlKey: true })).toBe(true);
  });

  test.each([
    ["b", { ctrlKey: true }, "a **word** b"],
    ["i", { ctrlKey: true }, "a _word_ b"],
    ["X", { ctrlKey: true, shiftKey: true }, "a ~~word~~ b"],
  ])("Ctrl+%s formats the selection", (key, modifiers, expected) => {
    const target = editor("a word b", 2, 6);
    expect(press(target, key, modifiers)).toBe(true);
    expect(target.state.doc.toString()).toBe(expected);
  });

  test("Ctrl+Alt+T makes a table of the selected lines, on lines of their own", () => {
    const target = editor("before a;b\nc;d after", 7, 14);
    expect(press(target, "t", { ctrlKey: true, altKey: true })).toBe(true);
    expect(target.state.doc.toString()).toBe("before \n| a | b |\n| --- | --- |\n| c | d |\n after");
    expect(target.state.doc.sliceString(target.state.selection.main.head)).toBe("c | d |\n after");
  });

  test("Ctrl+Alt+T on a selection that is no table says why and changes nothing", () => {
    const target = editor("a;b\nc;d;e", 0, 9);
    expect(press(target, "t", { ctrlKey: true, altKey: true })).toBe(true);
    expect(target.state.doc.toString()).toBe("a;b\nc;d;e");
    expect(notices).toEqual(["Use the same column count on every row. Limits are 2,000 rows, 64 columns and 512,000 characters."]);
  });

  test("Alt+PageDown and Alt+PageUp move between headings outside code", () => {
    const doc = "intro\n# One\n```\n# not a heading\n```\n## Two";
    const target = editor(doc, 0);
    press(target, "PageDown", { altKey: true });
    expect(target.state.selection.main.head).toBe(doc.indexOf("# One"));
    press(target, "PageDown", { altKey: true });
    expect(target.state.selection.main.head).toBe(doc.indexOf("## Two"));
    press(target, "PageDown", { altKey: true });
    expect(target.state.selection.main.head).toBe(doc.indexOf("## Two"));
    press(target, "PageUp", { altKey: true });
    expect(target.state.selection.main.head).toBe(doc.indexOf("# One"));
  });
});
