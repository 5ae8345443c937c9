// A callout ("> [!type] title" and its "> " lines) drawn as a box in the colour of its type. Title and
// body are shown as text.

import { WidgetType } from "@codemirror/view";

export class CalloutWidget extends WidgetType {
  constructor(
    readonly type: string,
    readonly title: string,
    readonly body: string,
    readonly colour: string,
  ) {
    super();
  }

  eq(other: CalloutWidget): boolean {
    return other.type === this.type && other.title === this.title && other.body === this.body && other.colour === this.colour;
  }

  toDOM(): HTMLElement {
    const box = document.createElement("div");
    box.className = "cm-lm-callout";
    box.dataset.callout = this.type;
    box.style.setProperty("--lm-callout-colour", this.colour);
    const title = document.createElement("div");
    title.className = "cm-lm-callout-title";
    title.textContent = this.title;
    box.appendChild(title);
    if (this.body !== "") {
      const body = document.createElement("div");
      body.className = "cm-lm-callout-body";
      body.textContent = this.body;
      box.appendChild(body);
    }
    return box;
  }

  get estimatedHeight(): number {
    return 64;
  }

  ignoreEvent(): boolean {
    return false;
  }
}
