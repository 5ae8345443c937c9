import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { undo } from "@codemirror/commands";
import { EditorView } from "@codemirror/view";
import { macrotask } from "../lib/sliced";
import { NoteEditor, type NoteEditorProps } from "./NoteEditor";
import { editorProps, letEditorMeasure } from "./testEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
letEditorMeasure();

let root: Root | null = null;
let container: HTMLElement | null = null;

// Renders and waits for the editor: the page's first one is built in tasks of its own.
async function render(props: NoteEditorProps) {
  if (!container) {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  }
  act(() => root!.render(<NoteEditor {...props} />));
  for (let task = 0; task < 10 && !container.querySelector(".cm-editor"); task += 1) await act(() => macrotask());
  return EditorView.findFromDOM(container.querySelector(".cm-editor") as HTMLElement)!;
}

// Lets the editor's reports go out, as they do once a frame has been painted.
function settle() {
  act(() => {
    vi.advanceTimersByTime(200);
  });
}

function type(view: EditorView, at: number, text: string, wait = true) {
  act(() => view.dispatch({ changes: { from: at, insert: text }, selection: { anchor: at + text.length }, userEvent: "input.type" }));
  if (wait) settle();
}

beforeEach(() => {
  // Only timeouts: the editor's own layout measuring runs in animation frames, which this page cannot lay out.
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
});

afterEach(() => {
  act(() => root?.unmount());
  vi.useRealTimers();
  container?.remove();
  root = null;
  container = null;
});

describe("the note editor's text", () => {
  test("a CRLF note is reported in CRLF, and the page's echoes do not undo typing", async () => {
    const reports: string[] = [];
    const onChange = (text: string) => reports.push(text);
    const original = "one\r\ntwo\r\n";
    let view = await render(editorProps({ doc: original, onChange }));
    type(view, 3, "A");
    type(view, 4, "B");
    expect(reports).toEqual(["oneA\r\ntwo\r\n", "oneAB\r\ntwo\r\n"]);
    // The page catches up late: first the older report, then the newer one.
    view = await render(editorProps({ doc: reports[0], onChange }));
    expect(view.state.doc.toString()).toBe("oneAB\ntwo\n");
    view = await render(editorProps({ doc: reports[1], onChange }));
    expect(view.state.doc.toString()).toBe("oneAB\ntwo\n");
    expect(reports).toHaveLength(2);
  });

  test("an outside text replaces the editor's text without an undo step and is not reported back", async () => {
    const onChange = vi.fn();
    let view = await render(editorProps({ doc: "draft", onChange }));
    type(view, 5, " typed");
    const typed = onChange.mock.calls[0][0] as string;
    view = await render(editorProps({ doc: typed, onChange }));
    view = await render(editorProps({ doc: "draft typed\nline from sync", onChange }));
    expect(view.state.doc.toString()).toBe("draft typed\nline from sync");
    expect(onChange).toHaveBeenCalledTimes(1);
    act(() => {
      undo(view);
    });
    expect(view.state.doc.toString()).toBe("draft\nline from sync");
  });

  test("changes within one frame make one report, sent at once when a key goes on to the page", async () => {
    const onChange = vi.fn();
    const view = await render(editorProps({ doc: "", onChange }));
    type(view, 0, "a", false);
    type(view, 1, "b", false);
    expect(onChange).not.toHaveBeenCalled();
    settle();
    expect(onChange.mock.calls).toEqual([["ab"]]);
    type(view, 2, "c", false);
    act(() => {
      view.contentDOM.dispatchEvent(new KeyboardEvent("keydown", { key: "s", ctrlKey: true, bubbles: true }));
    });
    expect(onChange.mock.calls).toEqual([["ab"], ["abc"]]);
  });

  test("an outside text that meets unreported typing leaves the typing and reports it", async () => {
    const onChange = vi.fn();
    let view = await render(editorProps({ doc: "text", onChange }));
    type(view, 4, "!", false);
    view = await render(editorProps({ doc: "text from disk", onChange }));
    expect(view.state.doc.toString()).toBe("text!");
    expect(onChange.mock.calls).toEqual([["text!"]]);
  });

  test("closing the editor reports what was typed last", async () => {
    const onChange = vi.fn();
    const view = await render(editorProps({ doc: "x", onChange }));
    type(view, 1, "y", false);
    act(() => root!.unmount());
    root = null;
    expect(onChange.mock.calls).toEqual([["xy"]]);
  });

  test("switching between live and source keeps the editor and its history", async () => {
    const doc = "**bold** text";
    let view = await render(editorProps({ doc }));
    expect(container!.querySelector(".cm-lm-strong")).not.toBeNull();
    type(view, doc.length, "!");
    const same = await render(editorProps({ doc, mode: "source" }));
    expect(same).toBe(view);
    expect(container!.querySelector(".cm-lm-strong")).toBeNull();
    view = await render(editorProps({ doc, mode: "live" }));
    expect(view).toBe(same);
    expect(container!.querySelector(".cm-lm-strong")).not.toBeNull();
  });
});

describe("the note editor's cursor", () => {
  const note = "---\ntitle: x\n---\nBody line\nsecond\nthird";

  test("starts after the front matter in live mode, at 0 in source mode, else where it was left", async () => {
    expect((await render(editorProps({ doc: note }))).state.selection.main.head).toBe(note.indexOf("Body"));
    act(() => root!.unmount());
    container!.remove();
    container = null;
    expect((await render(editorProps({ doc: note, mode: "source" }))).state.selection.main.head).toBe(0);
    // A new note rebuilds the editor, which reports where it was left.
    const remembered = vi.fn();
    await render(editorProps({ doc: note, path: "A.md", position: { line: 5, col: 3, scrollTop: 0 }, onRememberPosition: remembered }));
    const other = await render(editorProps({ doc: "other", path: "B.md", onRememberPosition: remembered }));
    expect(remembered).toHaveBeenCalledWith({ line: 5, col: 3, scrollTop: 0 });
    expect(other.state.doc.toString()).toBe("other");
  });

  test("a remembered position beyond a shortened text is clamped", async () => {
    const view = await render(editorProps({ doc: "short", position: { line: 40, col: 80, scrollTop: 0 } }));
    expect(view.state.selection.main.head).toBe(5);
  });

  test("a jump request moves to the start of its line once, and reports line and column", async () => {
    const onStatus = vi.fn();
    await render(editorProps({ doc: note, onStatus }));
    let view = await render(editorProps({ doc: note, onStatus, jump: { line: 5, serial: 1 } }));
    settle();
    expect(view.state.selection.main.head).toBe(note.indexOf("second"));
    expect(onStatus).toHaveBeenLastCalledWith(expect.objectContaining({ line: 5, col: 1 }));
    act(() => view.dispatch({ selection: { anchor: 0 } }));
    // The same request again is no new jump; a line past the end goes to the last line.
    view = await render(editorProps({ doc: note, onStatus, jump: { line: 5, serial: 1 } }));
    expect(view.state.selection.main.head).toBe(0);
    view = await render(editorProps({ doc: note, onStatus, jump: { line: 99, serial: 2 } }));
    expect(view.state.selection.main.head).toBe(note.indexOf("third"));
    // A request for another note is not this editor's.
    view = await render(editorProps({ doc: note, onStatus, jump: { line: 2, serial: 3, path: "Else.md" } }));
    expect(view.state.selection.main.head).toBe(note.indexOf("third"));
  });
});
