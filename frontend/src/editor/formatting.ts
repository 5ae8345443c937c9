// Ctrl+B, Ctrl+I and Ctrl+Shift+X: put a marker pair around each selection, or take it away again when
// the selection is already enclosed in that pair (just outside it, or as its own first and last
// characters). The selection stays on the same text either way.

import { EditorSelection, type StateCommand } from "@codemirror/state";

export const BOLD_MARKER = "**";
export const ITALIC_MARKER = "_";
export const STRIKE_MARKER = "~~";

export function toggleMarkers(marker: string): StateCommand {
  return ({ state, dispatch }) => {
    const size = marker.length;
    const transaction = state.changeByRange((range) => {
      const { from, to } = range;
      const before = state.sliceDoc(from - size, from);
      const after = state.sliceDoc(to, to + size);
      if (from >= size && before === marker && after === marker) {
        return {
          changes: [
            { from: from - size, to: from },
            { from: to, to: to + size },
          ],
          range: EditorSelection.range(from - size, to - size),
        };
      }
      const inner = state.sliceDoc(from, to);
      if (inner.length >= 2 * size && inner.startsWith(marker) && inner.endsWith(marker)) {
        return {
          changes: [
            { from, to: from + size },
            { from: to - size, to },
          ],
          range: EditorSelection.range(from, to - 2 * size),
        };
      }
      return {
        changes: [
          { from, insert: marker },
          { from: to, insert: marker },
        ],
        range: EditorSelection.range(from + size, to + size),
      };
    });
    dispatch(state.update(transaction, { scrollIntoView: true, userEvent: "input.format" }));
    return true;
  };
}

