// Builds an EditorView without the whole-window layout its constructor would otherwise cause.
//
// The constructor asks for `document.fonts.ready` so that it measures its text again once web fonts
// have loaded. In Chromium, reading that property brings style and layout of the entire document up
// to date on the spot; in the task that mounts a note, after the page's own changes, that is a
// layout of the whole window, as long as the rest of the editor's set-up. The frame that follows
// lays the window out anyway, so the editor is handed a promise that reads the real one in that
// frame's animation callback, where the layout it causes is the frame's own. The editor measures
// again when the fonts are ready, exactly as before, only a frame later at most.

import { EditorView, type EditorViewConfig } from "@codemirror/view";

function readyInNextFrame(): Promise<FontFaceSet> {
  return new Promise((resolve, reject) => {
    const read = () => document.fonts.ready.then(resolve, reject);
    // Without animation frames (a hidden page, a test environment) a plain task does.
    if (typeof requestAnimationFrame === "function") requestAnimationFrame(read);
    else setTimeout(read, 0);
  });
}

export function createView(config: EditorViewConfig): EditorView {
  const fonts = typeof document !== "undefined" ? document.fonts : undefined;
  // A set that already has an own `ready` (another editor being built further up the stack, or an
  // environment without the accessor) is left as it is.
  if (!fonts || Object.prototype.hasOwnProperty.call(fonts, "ready")) return new EditorView(config);
  let deferred: Promise<FontFaceSet> | null = null;
  Object.defineProperty(fonts, "ready", {
    configurable: true,
    get: () => (deferred ??= readyInNextFrame()),
  });
  try {
    return new EditorView(config);
  } finally {
    delete (fonts as { ready?: unknown }).ready;
  }
}
