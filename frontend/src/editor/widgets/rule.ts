// A thematic break line shown as a rule.

import { WidgetType } from "@codemirror/view";

export class RuleWidget extends WidgetType {
  eq(): boolean {
    return true;
  }

  toDOM(): HTMLElement {
    const rule = document.createElement("span");
    rule.className = "cm-lm-rule";
    rule.setAttribute("role", "separator");
    return rule;
  }

  ignoreEvent(): boolean {
    return false;
  }
}
