// Inline and display mathematics, rendered by KaTeX once it has loaded; until then, and whenever KaTeX
// cannot render the formula, the source shows.

import { WidgetType } from "@codemirror/view";
import { renderMath } from "../mathRender";

export class MathWidget extends WidgetType {
  constructor(
    readonly tex: string,
    readonly display: boolean,
  ) {
    super();
  }

  eq(other: MathWidget): boolean {
    return other.tex === this.tex && other.display === this.display;
  }

  toDOM(): HTMLElement {
    const element = document.createElement(this.display ? "div" : "span");
    element.className = this.display ? "cm-lm-math cm-lm-math-display" : "cm-lm-math";
    renderMath(element, this.tex, this.display);
    return element;
  }

  get estimatedHeight(): number {
    return this.display ? 48 : -1;
  }

  ignoreEvent(): boolean {
    return false;
  }
}
