// The editor's keys. The standard editing keys stay, except that Alt+ArrowLeft and Alt+ArrowRight are
// left to the workspace's history, and Ctrl+G finds the next match only while the search panel is
// open: otherwise it belongs to the workspace (the graph).

import { defaultKeymap, historyKeymap, indentWithTab } from "@codemirror/commands";
import { findNext, findPrevious, searchKeymap, searchPanelOpen } from "@codemirror/search";
import { Prec, type Extension } from "@codemirror/state";
import { keymap, type KeyBinding } from "@codemirror/view";
import { BOLD_MARKER, ITALIC_MARKER, STRIKE_MARKER, toggleMarkers } from "./formatting";
import { nextHeading, previousHeading } from "./headingNavigation";
import { insertTableFromSelection } from "./tableFromSelection";

const LEFT_TO_WORKSPACE = new Set(["Alt-ArrowLeft", "Alt-ArrowRight", "Mod-g"]);

function withoutWorkspaceKeys(bindings: readonly KeyBinding[]): KeyBinding[] {
  return bindings.filter((binding) => binding.key === undefined || !LEFT_TO_WORKSPACE.has(binding.key));
}

export const noteKeys: readonly KeyBinding[] = [
  { key: "Ctrl-Alt-t", run: insertTableFromSelection, preventDefault: true },
  { key: "Mod-b", run: toggleMarkers(BOLD_MARKER), preventDefault: true },
  { key: "Mod-i", run: toggleMarkers(ITALIC_MARKER), preventDefault: true },
  { key: "Mod-Shift-x", run: toggleMarkers(STRIKE_MARKER), preventDefault: true },
  { key: "Alt-PageDown", run: nextHeading, preventDefault: true },
  { key: "Alt-PageUp", run: previousHeading, preventDefault: true },
  {
    key: "Mod-g",
    run: (view) => searchPanelOpen(view.state) && findNext(view),
    shift: (view) => searchPanelOpen(view.state) && findPrevious(view),
    scope: "editor search-panel",
  },
];

export function editorKeymap(): Extension {
  return [
    Prec.high(keymap.of(noteKeys)),
    keymap.of([
      ...withoutWorkspaceKeys(searchKeymap),
      ...withoutWorkspaceKeys(defaultKeymap),
      ...historyKeymap,
      indentWithTab,
    ]),
  ];
}
