// A text that arrives from outside the editor (a refresh from disk, a sync, the same note edited in
// another pane) replaces only the part that differs, so that the cursor, the folds and the scroll
// position around an unchanged region stay where they were. It is no edit of the user's and is kept
// out of the undo history: undo must never bring back a version the user did not type here.

import { Annotation, EditorSelection, Transaction, type TransactionSpec, type EditorState } from "@codemirror/state";

// Marks transactions the editor makes itself to follow an outside text; they are not reported back.
export const externalChange = Annotation.define<boolean>();

export interface Replacement {
  from: number;
  to: number;
  insert: string;
}

// The common prefix and suffix are kept; the suffix never reaches into the prefix.
export function minimalReplacement(oldText: string, newText: string): Replacement | null {
  if (oldText === newText) return null;
  const limit = Math.min(oldText.length, newText.length);
  let start = 0;
  while (start < limit && oldText.charCodeAt(start) === newText.charCodeAt(start)) start++;
  // Do not split a surrogate pair.
  if (start > 0 && start < limit && isLowSurrogate(oldText.charCodeAt(start))) start--;
  let oldEnd = oldText.length;
  let newEnd = newText.length;
  while (oldEnd > start && newEnd > start && oldText.charCodeAt(oldEnd - 1) === newText.charCodeAt(newEnd - 1)) {
    oldEnd--;
    newEnd--;
  }
  if (oldEnd < oldText.length && isLowSurrogate(oldText.charCodeAt(oldEnd))) {
    oldEnd++;
    newEnd++;
  }
  return { from: start, to: oldEnd, insert: newText.slice(start, newEnd) };
}

function isLowSurrogate(code: number): boolean {
  return code >= 0xdc00 && code <= 0xdfff;
}

// The transaction that brings the state to `text` (already LF-normalised), or null when equal. In live
// mode a wholly replaced text with the cursor at 0 (a note that was empty or just loaded) puts the
// cursor after the inserted part.
export function externalTextTransaction(state: EditorState, text: string, live: boolean): TransactionSpec | null {
  const old = state.doc.toString();
  const replacement = minimalReplacement(old, text);
  if (replacement === null) return null;
  const spec: TransactionSpec = {
    changes: replacement,
    annotations: [Transaction.addToHistory.of(false), externalChange.of(true), Transaction.remote.of(true)],
  };
  const whole = replacement.from === 0 && replacement.to === old.length;
  if (live && whole && state.selection.main.empty && state.selection.main.head === 0) {
    spec.selection = EditorSelection.cursor(replacement.insert.length);
  }
  return spec;
}
