// Alt+PageDown and Alt+PageUp: the next or previous heading line, skipping headings-looking lines in
// fenced code and the front matter. The heading is centred, and the keys are taken even when there is
// no further heading so that the page itself does not scroll away.

import { EditorSelection } from "@codemirror/state";
import { EditorView, type Command } from "@codemirror/view";
import { docLines } from "./decorationPlan";
import { headingLines } from "./markdownScan";

// The 0-based line of the heading to move to, or null.
export function neighbourHeading(headings: readonly number[], currentLine: number, direction: 1 | -1): number | null {
  if (direction > 0) {
    for (const line of headings) if (line > currentLine) return line;
    return null;
  }
  for (let i = headings.length - 1; i >= 0; i--) if (headings[i] < currentLine) return headings[i];
  return null;
}

function moveToHeading(direction: 1 | -1): Command {
  return (view) => {
    const { state } = view;
    const current = state.doc.lineAt(state.selection.main.head).number - 1;
    const target = neighbourHeading(headingLines(docLines(state.doc)), current, direction);
    if (target === null) return true;
    const pos = state.doc.line(target + 1).from;
    view.dispatch({
      selection: EditorSelection.cursor(pos),
      effects: EditorView.scrollIntoView(pos, { y: "center" }),
      userEvent: "select",
    });
    return true;
  };
}

export const nextHeading = moveToHeading(1);
export const previousHeading = moveToHeading(-1);
