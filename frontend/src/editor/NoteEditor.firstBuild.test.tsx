// The page's first editor is built in tasks after its pane's commit. What the page asks of it in
// between (a new text, another mode, a jump, the focus) must not be lost, and an editor closed
// before it is built must leave nothing behind.

import { act, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { EditorView } from "@codemirror/view";
import type { NoteEditorHandle, NoteEditorProps } from "./NoteEditor";
import { editorProps, letEditorMeasure } from "./testEditor";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
letEditorMeasure();

let root: Root;
let container: HTMLElement;

beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

// The tasks the editor's build waits for; from the same copy of the module as the editor's.
let macrotask: () => Promise<void>;

// A fresh copy of the module, as a page that has not shown an editor yet has.
async function freshEditor() {
  vi.resetModules();
  ({ macrotask } = await import("../lib/sliced"));
  return (await import("./NoteEditor")).NoteEditor;
}

function props(overrides: Partial<NoteEditorProps> = {}): NoteEditorProps {
  return editorProps({ building: <p className="building">building</p>, ...overrides });
}

async function tasks(count = 4) {
  for (let i = 0; i < count; i += 1) await act(() => macrotask());
}

const viewIn = (element: Element) => EditorView.findFromDOM(element.querySelector(".cm-editor") as HTMLElement);

describe("the page's first editor", () => {
  test("is built after its pane's commit and takes the text, mode, jump and focus asked for meanwhile", async () => {
    const NoteEditor = await freshEditor();
    const handle = createRef<NoteEditorHandle>();
    act(() => root.render(<NoteEditor ref={handle} {...props({ doc: "**old** text" })} />));
    expect(container.querySelector(".cm-editor")).toBeNull();
    expect(container.querySelector(".building")).not.toBeNull();
    // The state is made in the first task, from the props as they are then; the view in the next.
    // (That task sets nothing of React's, and act would wait for the next one as well.)
    await macrotask();
    expect(container.querySelector(".cm-editor")).toBeNull();
    const doc = "first\n**second** line\nthird";
    act(() => root.render(<NoteEditor ref={handle} {...props({ doc, mode: "source", jump: { line: 2, serial: 1 } })} />));
    act(() => handle.current!.focus());
    await tasks();
    const view = viewIn(container)!;
    expect(view.state.doc.toString()).toBe(doc);
    expect(view.state.selection.main.head).toBe(doc.indexOf("**second**"));
    expect(container.querySelector(".cm-lm-strong")).toBeNull();
    expect(view.hasFocus || document.activeElement === view.contentDOM).toBe(true);
    expect(container.querySelector(".building")).toBeNull();

    // Once one is shown, the next note's editor takes the place of this one at once.
    act(() => root.render(<NoteEditor ref={handle} {...props({ doc: "next", path: "Next.md" })} />));
    expect(viewIn(container)?.state.doc.toString()).toBe("next");
  });

  test("closed before it is built, reports nothing and leaves nothing on the page", async () => {
    const NoteEditor = await freshEditor();
    const onRememberPosition = vi.fn();
    const onChange = vi.fn();
    act(() => root.render(<NoteEditor {...props({ doc: "text", onChange, onRememberPosition })} />));
    act(() => root.render(<p>elsewhere</p>));
    await tasks();
    expect(container.querySelector(".cm-editor")).toBeNull();
    expect(document.querySelector(".cm-editor")).toBeNull();
    expect(onRememberPosition).not.toHaveBeenCalled();
    expect(onChange).not.toHaveBeenCalled();
  });
});
