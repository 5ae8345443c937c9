// Where the cursor goes when a note opens: the position remembered for this pane and tab (clamped to
// the text, which may have changed meanwhile), else in live mode the start of the body after the front
// matter, else the start. The workspace keeps the remembered positions; the editor reports its
// position when it is left.

import type { Text } from "@codemirror/state";
import type { EditorView } from "@codemirror/view";
import { docLines } from "./decorationPlan";
import { frontMatterLines } from "./markdownScan";

export interface EditorPosition {
  // 1-based, as the status bar counts.
  line: number;
  col: number;
  scrollTop: number;
}

export function positionOffset(doc: Text, line: number, col: number): number {
  const clampedLine = Math.min(Math.max(1, Math.floor(line) || 1), doc.lines);
  const target = doc.line(clampedLine);
  return Math.min(target.from + Math.max(0, (Math.floor(col) || 1) - 1), target.to);
}

export function bodyStart(doc: Text): number {
  const front = frontMatterLines(docLines(doc));
  if (!front) return 0;
  return front.end + 2 <= doc.lines ? doc.line(front.end + 2).from : doc.length;
}

export function initialCursor(doc: Text, remembered: EditorPosition | null | undefined, live: boolean): number {
  if (remembered) return positionOffset(doc, remembered.line, remembered.col);
  return live ? bodyStart(doc) : 0;
}

export function capturePosition(view: EditorView): EditorPosition {
  const head = view.state.selection.main.head;
  const line = view.state.doc.lineAt(head);
  return { line: line.number, col: head - line.from + 1, scrollTop: view.scrollDOM.scrollTop };
}
