// An embedded note ("![[note#heading]]"): a box with the note's title, which opens it, and the text of
// the note or of the named section. An embed that names no known note shows its link text.

import { EditorView, WidgetType } from "@codemirror/view";
import { embedSection } from "../embedSection";
import { editorServices } from "../services";

export class EmbedWidget extends WidgetType {
  constructor(
    readonly target: string,
    readonly heading: string | null,
    readonly notePath: string | null,
    readonly version: number,
  ) {
    super();
  }

  eq(other: EmbedWidget): boolean {
    return (
      other.target === this.target && other.heading === this.heading && other.notePath === this.notePath && other.version === this.version
    );
  }

  private linkText(): string {
    return "[[" + this.target + (this.heading !== null ? "#" + this.heading : "") + "]]";
  }

  toDOM(view: EditorView): HTMLElement {
    const services = view.state.facet(editorServices)?.current;
    if (this.notePath === null || !services) {
      const missing = document.createElement("span");
      missing.className = "cm-lm-embed-missing";
      missing.textContent = this.linkText();
      return missing;
    }
    const box = document.createElement("span");
    box.className = "cm-lm-embed";
    const header = document.createElement("button");
    header.type = "button";
    header.className = "cm-lm-embed-header";
    const title = this.notePath.replace(/^.*\//, "").replace(/\.md$/i, "");
    header.textContent = this.heading ? `${title} › ${this.heading}` : title;
    header.addEventListener("mousedown", (event) => {
      event.preventDefault();
      services.openLink(this.target, {
        kind: "embed",
        heading: this.heading,
        ctrlKey: event.ctrlKey || event.metaKey,
        shiftKey: event.shiftKey,
      });
    });
    header.addEventListener("mouseenter", (event) => {
      const rect = header.getBoundingClientRect();
      services.hoverLink({
        target: this.target,
        heading: this.heading,
        rect: { left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom },
        ctrlKey: event.ctrlKey,
      });
    });
    header.addEventListener("mouseleave", () => services.hoverEnd());
    const body = document.createElement("span");
    body.className = "cm-lm-embed-body";
    body.textContent = "…";
    box.append(header, body);
    const notePath = this.notePath;
    services.readNote(notePath).then(
      (text) => {
        body.textContent = embedSection(text, this.heading) || "…";
        view.requestMeasure();
      },
      () => {
        body.textContent = this.linkText();
      },
    );
    return box;
  }

  get estimatedHeight(): number {
    return 80;
  }

  ignoreEvent(event: Event): boolean {
    // The header is a button of its own; elsewhere a press puts the cursor into the link to edit it.
    return event.target instanceof Element && event.target.closest(".cm-lm-embed-header") !== null;
  }
}
