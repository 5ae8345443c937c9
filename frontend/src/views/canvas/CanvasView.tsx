// A canvas tab: the file's open text checked and shown as a board, or, for a file the editor cannot
// accept, a read-only page with the reason and the raw text. Changes go back as the whole file
// through the controller's note editing, like typing in a note.

import { useEffect, useMemo, useRef } from "react";
import type { Tab } from "../../state/workspace";
import { useController, useOpenText, useView } from "../app/context";
import { Board } from "./Board";
import { checkCanvas, serializeCanvas, type CanvasDoc } from "./model";
import { Recovery } from "./Recovery";
import { canvasText } from "./texts";
import "./canvas.css";

export interface CanvasViewProps {
  tab: Tab;
}

export default function CanvasView({ tab }: CanvasViewProps) {
  const controller = useController();
  const view = useView();
  const path = tab.path ?? "";
  const text = useOpenText(path);
  // The document this board wrote last, with the text it wrote: the next rendering takes it as it
  // is instead of reading the text again, so that a drag does not parse the whole file every frame.
  const produced = useRef<{ text: string; doc: CanvasDoc } | null>(null);

  useEffect(() => {
    if (text === undefined && path !== "") void controller.loadNote(path);
  }, [controller, path, text === undefined]);

  const checked = useMemo(() => {
    if (text === undefined) return null;
    if (produced.current?.text === text) return { ok: true as const, doc: produced.current.doc };
    return checkCanvas(text);
  }, [text]);

  if (text === undefined || checked === null) {
    return (
      <div className="canvas-view canvas-loading" role="status">
        <p className="muted">{canvasText(view.language, "loading")}</p>
      </div>
    );
  }
  if (!checked.ok) return <Recovery path={path} raw={text} reason={checked.reason} />;

  const commit = (doc: CanvasDoc): boolean => {
    const next = serializeCanvas(doc);
    if (next === null) {
      controller.notice(canvasText(view.language, "notWritable"), "error");
      return false;
    }
    produced.current = { text: next, doc };
    controller.editNote(path, next);
    return true;
  };

  return <Board key={path} path={path} doc={checked.doc} commit={commit} />;
}
