// The box of a task item. A press toggles the "[ ]" / "[x]" marker of its own line as an ordinary
// edit (saved and undoable like typing), without moving the cursor there.

import { EditorView, WidgetType } from "@codemirror/view";
import { editorServices } from "../services";
import { editorText } from "../texts";

const TASK_MARKER = /^(?: {0,3}>[ \t]?)*[ \t]*[-*+] \[([ xX])\]/;

// The change that flips the task marker of the line holding `pos`, or null when it holds none.
export function taskToggleChange(lineText: string, lineFrom: number): { from: number; to: number; insert: string } | null {
  const match = TASK_MARKER.exec(lineText);
  if (!match) return null;
  const at = lineFrom + match[0].length - 2;
  return { from: at, to: at + 1, insert: match[1] === " " ? "x" : " " };
}

export class TaskBoxWidget extends WidgetType {
  constructor(readonly checked: boolean) {
    super();
  }

  eq(other: TaskBoxWidget): boolean {
    return other.checked === this.checked;
  }

  toDOM(view: EditorView): HTMLElement {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.className = "cm-lm-taskbox";
    box.checked = this.checked;
    const language = view.state.facet(editorServices)?.current.language ?? "ru";
    box.setAttribute("aria-label", editorText(language, "taskDone"));
    box.addEventListener("mousedown", (event) => {
      event.preventDefault();
      if (event.button !== 0) return;
      const line = view.state.doc.lineAt(view.posAtDOM(box));
      const change = taskToggleChange(line.text, line.from);
      if (change) view.dispatch({ changes: change, userEvent: "input.toggle" });
    });
    // The press already toggled; the click must not flip the box a second time.
    box.addEventListener("click", (event) => event.preventDefault());
    return box;
  }

  ignoreEvent(): boolean {
    return true;
  }
}
