import { describe, expect, test } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { BOLD_MARKER, ITALIC_MARKER, STRIKE_MARKER, toggleMarkers } from "./formatting";

// The text with the selection written as [ and ].
function run(marked: string, marker: string): string {
  const from = marked.indexOf("[");
  const to = marked.indexOf("]") - 1;
  let state = EditorState.create({ doc: marked.replace("[", "").replace("]", ""), selection: EditorSelection.range(from, to) });
  toggleMarkers(marker)({ state, dispatch: (tr) => (state = tr.state) });
  const { from: f, to: t } = state.selection.main;
  const text = state.doc.toString();
  return text.slice(0, f) + "[" + text.slice(f, t) + "]" + text.slice(t);
}

describe("marker toggles", () => {
  test.each([
    ["adds bold around a word and keeps it selected", "say [hello] now", BOLD_MARKER, "say **[hello]** now"],
    ["removes bold already around the selected word", "say **[hello]** now", BOLD_MARKER, "say [hello] now"],
    ["removes bold that the selection includes", "say [**hello**] now", BOLD_MARKER, "say [hello] now"],
    ["an empty selection gets a pair to type into", "a[]b", BOLD_MARKER, "a**[]**b"],
    ["and takes an empty pair away again", "a**[]**b", BOLD_MARKER, "a[]b"],
    ["italic uses underscores", "[word]", ITALIC_MARKER, "_[word]_"],
    ["strike-through", "~~[gone]~~", STRIKE_MARKER, "[gone]"],
    ["italic inside bold is added, not confused with it", "**[word]**", ITALIC_MARKER, "**_[word]_**"],
  ])("%s", (_name, before, marker, after) => {
    expect(run(before, marker)).toBe(after);
  });
});
