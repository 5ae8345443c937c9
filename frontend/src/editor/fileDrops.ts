// Images pasted or dropped into a note are saved as attachments and linked where they landed; notes
// dragged from the file tree become wiki links. The insertion point is kept in step with edits made
// while the images are being saved, so a link never lands in the middle of what the user typed since.

import { StateEffect, StateField, type Extension } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { attachmentFileName, embedLinkFor } from "./attachmentNames";
import { NOTE_DRAG_TYPE, noteDropLinks } from "./noteDrops";
import { editorServices } from "./services";
import { editorText } from "./texts";

const addAnchor = StateEffect.define<{ id: number; pos: number }>();
const removeAnchor = StateEffect.define<number>();

// Positions waiting for saved images, mapped through every change.
const anchors = StateField.define<ReadonlyMap<number, number>>({
  create: () => new Map(),
  update(value, tr) {
    let next: Map<number, number> | null = null;
    if (tr.docChanged && value.size > 0) {
      next = new Map();
      for (const [id, pos] of value) next.set(id, tr.changes.mapPos(pos, 1));
    }
    for (const effect of tr.effects) {
      if (effect.is(addAnchor)) (next ??= new Map(value)).set(effect.value.id, effect.value.pos);
      else if (effect.is(removeAnchor)) (next ??= new Map(value)).delete(effect.value);
    }
    return next ?? value;
  },
});

let nextAnchor = 1;

function readBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onerror = () => reject(reader.error ?? new Error("read failed"));
    reader.onload = () => {
      const url = String(reader.result);
      const comma = url.indexOf(",");
      resolve(comma < 0 ? "" : url.slice(comma + 1));
    };
    reader.readAsDataURL(file);
  });
}

// Links on lines of their own: a line break is added before or after where the text around needs one.
function insertLines(view: EditorView, pos: number, links: readonly string[]): void {
  const doc = view.state.doc;
  const at = Math.min(pos, doc.length);
  const line = doc.lineAt(at);
  const before = at > line.from ? "\n" : "";
  const after = at < line.to ? "\n" : "";
  const insert = before + links.join("\n") + after;
  view.dispatch({
    changes: { from: at, insert },
    selection: { anchor: at + before.length + links.join("\n").length },
    userEvent: "input.drop",
  });
}

export function imageFiles(files: Iterable<File>): File[] {
  return Array.from(files).filter((file) => file.type.startsWith("image/") && file.size > 0);
}

// Saves the images and links them at `pos`; returns once every file was tried.
export async function insertImages(view: EditorView, files: readonly File[], pos: number): Promise<void> {
  const services = view.state.facet(editorServices)?.current;
  if (!services || files.length === 0) return;
  const id = nextAnchor++;
  view.dispatch({ effects: addAnchor.of({ id, pos }) });
  const now = Date.now();
  const saved: string[] = [];
  let failed = 0;
  for (let i = 0; i < files.length; i++) {
    const file = files[i];
    try {
      const base64 = await readBase64(file);
      saved.push(await services.saveAttachment(attachmentFileName(file.name, file.type, i, now), base64));
    } catch {
      failed++;
    }
  }
  // The editor was closed meanwhile: the files are saved, but there is no text left to link them in.
  if (!view.dom.isConnected) {
    if (saved.length > 0) services.attachmentsSaved();
    return;
  }
  const target = view.state.field(anchors).get(id) ?? pos;
  view.dispatch({ effects: removeAnchor.of(id) });
  if (saved.length > 0) {
    insertLines(view, target, saved.map(embedLinkFor));
    services.attachmentsSaved();
  }
  if (failed > 0) {
    services.notice(`${editorText(services.language, "imageInsertFailed")} ${failed} / ${files.length}`, "error");
  }
}

function dropNotes(view: EditorView, payload: string, pos: number): void {
  const services = view.state.facet(editorServices)?.current;
  if (!services) return;
  const known = new Set(services.linkIndex.notes.map((note) => note.path));
  const { links, skipped } = noteDropLinks(payload, known, services.notePath);
  if (links.length > 0) insertLines(view, pos, links);
  if (skipped > 0) {
    const language = services.language;
    services.notice(editorText(language, "skippedFiles") + skipped + editorText(language, "skippedFilesReason"), "warning");
  }
}

export function fileDrops(): Extension {
  return [
    anchors,
    EditorView.domEventHandlers({
      paste(event, view) {
        const files = imageFiles(event.clipboardData?.files ?? []);
        if (files.length === 0) return false;
        event.preventDefault();
        void insertImages(view, files, view.state.selection.main.head);
        return true;
      },
      dragover(event) {
        if (event.dataTransfer?.types.includes(NOTE_DRAG_TYPE)) {
          event.preventDefault();
          return true;
        }
        return false;
      },
      drop(event, view) {
        const transfer = event.dataTransfer;
        if (!transfer) return false;
        const pos = view.posAtCoords({ x: event.clientX, y: event.clientY }) ?? view.state.selection.main.head;
        const notes = transfer.getData(NOTE_DRAG_TYPE);
        if (notes !== "") {
          event.preventDefault();
          dropNotes(view, notes, pos);
          return true;
        }
        const files = imageFiles(transfer.files);
        if (files.length === 0) return false;
        event.preventDefault();
        void insertImages(view, files, pos);
        return true;
      },
    }),
  ];
}
