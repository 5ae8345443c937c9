// A fenced "mermaid" block drawn as its diagram. "Mermaid..." shows while mermaid loads and renders;
// an invalid diagram shows its source.

import { EditorView, WidgetType } from "@codemirror/view";
import { cachedDiagram, renderDiagram, type DiagramTheme } from "../mermaidRender";
import { MERMAID_RENDERING } from "../texts";
import { sanitizedSvgFragment } from "./sanitize";

export class MermaidWidget extends WidgetType {
  constructor(
    readonly source: string,
    readonly theme: DiagramTheme,
  ) {
    super();
  }

  eq(other: MermaidWidget): boolean {
    return other.source === this.source && other.theme === this.theme;
  }

  toDOM(view: EditorView): HTMLElement {
    const box = document.createElement("div");
    box.className = "cm-lm-mermaid";
    const show = (svg: string) => {
      box.replaceChildren(sanitizedSvgFragment(svg));
      view.requestMeasure();
    };
    const cached = cachedDiagram(this.theme, this.source);
    if (cached !== undefined) {
      show(cached);
      return box;
    }
    box.textContent = MERMAID_RENDERING;
    renderDiagram(this.theme, this.source).then(show, () => {
      const source = document.createElement("pre");
      source.className = "cm-lm-mermaid-error";
      source.textContent = this.source;
      box.replaceChildren(source);
      view.requestMeasure();
    });
    return box;
  }

  get estimatedHeight(): number {
    return 200;
  }

  ignoreEvent(): boolean {
    return false;
  }
}
