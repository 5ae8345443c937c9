// What the status bar shows for the note being edited: the cursor's line and column (1-based) at once,
// the word and character counts a little later, because counting a long note on every keystroke would
// slow typing down.

import type { EditorState } from "@codemirror/state";

export interface EditorStatus {
  line: number;
  col: number;
  words: number;
  chars: number;
}

// Words are runs of characters other than white space that hold at least one letter or digit, so
// Markdown markers standing alone ("-", "#", "|") are not counted. Characters are counted as Unicode
// code points, without line breaks.
export function countText(text: string): { words: number; chars: number } {
  let words = 0;
  for (const token of text.split(/\s+/u)) if (/[\p{L}\p{N}]/u.test(token)) words++;
  let chars = 0;
  for (const ch of text) if (ch !== "\n" && ch !== "\r") chars++;
  return { words, chars };
}

export function cursorPosition(state: EditorState): { line: number; col: number } {
  const head = state.selection.main.head;
  const line = state.doc.lineAt(head);
  return { line: line.number, col: head - line.from + 1 };
}
