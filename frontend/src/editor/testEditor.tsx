// What the note editor's unit tests share: room for the editor to measure in jsdom, and the props
// of a plain note.

import type { NoteEditorProps } from "./NoteEditor";

// jsdom lays nothing out and gives text ranges no rectangles. The editor measures its text in an
// animation frame, which comes whenever a test waits for the editor's build long enough; without
// rectangles that measurement would fail halfway.
export function letEditorMeasure(): void {
  if (typeof Range.prototype.getClientRects === "function") return;
  const empty = { x: 0, y: 0, width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON: () => ({}) };
  Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => empty as DOMRect;
}

export function editorProps(overrides: Partial<NoteEditorProps> = {}): NoteEditorProps {
  return {
    vaultPath: "/vault",
    path: "Note.md",
    doc: "",
    mode: "live",
    language: "en",
    notes: [],
    onChange: () => {},
    onOpenLink: () => {},
    readAsset: () => Promise.reject(new Error("none")),
    saveAttachment: () => Promise.reject(new Error("none")),
    ...overrides,
  };
}
