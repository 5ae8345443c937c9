// The header of a fenced code block: its language and a button that copies the code. The button shows
// "Copied" (or "Cannot copy") for 1,200 ms.

import { EditorView, WidgetType } from "@codemirror/view";
import { editorServices } from "../services";
import { editorText } from "../texts";

export const COPY_FEEDBACK_MS = 1200;

export class CodeCopyWidget extends WidgetType {
  constructor(
    readonly lang: string,
    readonly code: string,
  ) {
    super();
  }

  eq(other: CodeCopyWidget): boolean {
    return other.lang === this.lang && other.code === this.code;
  }

  toDOM(view: EditorView): HTMLElement {
    const language = view.state.facet(editorServices)?.current.language ?? "ru";
    const bar = document.createElement("span");
    bar.className = "cm-lm-codecopy";
    const label = document.createElement("span");
    label.className = "cm-lm-codecopy-lang";
    label.textContent = this.lang;
    label.hidden = this.lang === "";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "cm-lm-codecopy-button";
    const idle = editorText(language, "copy");
    button.textContent = idle;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const feedback = (text: string) => {
      button.textContent = text;
      clearTimeout(timer);
      timer = setTimeout(() => (button.textContent = idle), COPY_FEEDBACK_MS);
    };
    button.addEventListener("mousedown", (event) => event.preventDefault());
    button.addEventListener("click", (event) => {
      event.preventDefault();
      const clipboard = navigator.clipboard;
      if (!clipboard) {
        feedback(editorText(language, "copyFailed"));
        return;
      }
      clipboard.writeText(this.code).then(
        () => feedback(editorText(language, "copied")),
        () => feedback(editorText(language, "copyFailed")),
      );
    });
    bar.append(label, button);
    return bar;
  }

  ignoreEvent(event: Event): boolean {
    return event.target instanceof Element && event.target.closest("button") !== null;
  }
}
