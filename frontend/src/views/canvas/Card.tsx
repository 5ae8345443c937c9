// One card and one arrow of the board. Both are memoised on their own values, so that moving a card
// draws that card and its arrows again and nothing else.

import { memo, useEffect, useSyncExternalStore } from "react";
import { useOpenText } from "../app/context";
import { Icon } from "../common/icons";
import { edgeGeometry } from "./geometry";
import { cardSize, type CanvasEdge, type CanvasNode } from "./model";
import { notePreview, noteCardTitle, type NoteCardTexts } from "./noteCards";

// What the cards may ask of the board; one object for the board's lifetime.
export interface CardActions {
  text(id: string, text: string): void;
  open(file: string): void;
  focus(id: string): void;
}

export interface CardLabels {
  card: string;
  placeholder: string;
  open: string;
  connect: string;
}

// Browsers cannot place boxes much beyond ten million pixels; a card further out is drawn at that
// edge, still off screen, instead of with a position the browser would drop.
const FAR = 1e7;
const drawn = (n: number) => Math.max(-FAR, Math.min(FAR, n));

const supportedColours = new Map<string, boolean>();

// A card's colour is used only when it is a colour: anything else draws no colour (and stays in
// the file as it is).
export function usableColour(value: string | undefined): string | undefined {
  if (value === undefined) return undefined;
  let ok = supportedColours.get(value);
  if (ok === undefined) {
    ok = typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("color", value);
    if (supportedColours.size > 1000) supportedColours.clear();
    supportedColours.set(value, ok);
  }
  return ok ? value : undefined;
}

// A note card shows the note's open text when it is open (and follows its typing, without the
// board rendering again), else the text read from disk.
function NotePreview({ file, texts, stamp }: { file: string; texts: NoteCardTexts; stamp: number | undefined }) {
  const openText = useOpenText(file);
  const loaded = useSyncExternalStore(
    (listener) => texts.subscribe(file, listener),
    () => texts.get(file),
  );
  useEffect(() => {
    if (openText === undefined) texts.want(file);
  }, [texts, file, stamp, openText === undefined]);
  let shown: string;
  if (openText !== undefined) shown = notePreview(openText, file);
  else if (loaded.state === "ready") shown = notePreview(loaded.text, file);
  else if (loaded.state === "failed") shown = file;
  else shown = "…";
  return <div className="canvas-card-note">{shown}</div>;
}

interface CardProps {
  node: CanvasNode;
  selected: boolean;
  linking: boolean;
  labels: CardLabels;
  actions: CardActions;
  texts: NoteCardTexts;
  stamp: number | undefined;
}

export const Card = memo(function Card({ node, selected, linking, labels, actions, texts, stamp }: CardProps) {
  const { width, height } = cardSize(node);
  const colour = usableColour(node.color);
  const title = node.type === "file" ? noteCardTitle(node.file!) : labels.card;
  return (
    <div
      className={`canvas-card${selected ? " selected" : ""}${linking ? " linking" : ""}`}
      data-card-id={node.id}
      data-type={node.type}
      style={{ left: drawn(node.x), top: drawn(node.y), width: drawn(width), height: drawn(height), borderColor: colour }}
    >
      <div className="canvas-card-inner">
        <div
          className="canvas-card-header"
          data-part="header"
          tabIndex={0}
          style={colour ? { borderTopColor: colour, borderTopWidth: 3 } : undefined}
          onFocus={() => actions.focus(node.id)}
        >
          <span className="canvas-card-title">{title}</span>
          {node.type === "file" && (
            <button type="button" className="icon canvas-card-open" title={labels.open} aria-label={labels.open} onClick={() => actions.open(node.file!)}>
              <Icon name="forward" size={12} />
            </button>
          )}
        </div>
        {node.type === "text" ? (
          <textarea
            className="canvas-card-text"
            value={node.text ?? ""}
            placeholder={labels.placeholder}
            aria-label={labels.placeholder}
            spellCheck={false}
            onChange={(event) => actions.text(node.id, event.target.value)}
          />
        ) : (
          <NotePreview file={node.file!} texts={texts} stamp={stamp} />
        )}
      </div>
      <div className="canvas-port" data-part="port" title={labels.connect} />
      <div className="canvas-resize" data-part="resize" />
    </div>
  );
});

export const Edge = memo(function Edge({ edge, from, to, selected }: { edge: CanvasEdge; from: CanvasNode | undefined; to: CanvasNode | undefined; selected: boolean }) {
  // An arrow whose end is gone, or whose numbers overflow, is not drawn.
  const geometry = from && to ? edgeGeometry(from, to) : null;
  if (!geometry) return null;
  return (
    <g className={`canvas-edge${selected ? " selected" : ""}`} data-edge-id={edge.id}>
      <path className="canvas-edge-hit" d={geometry.curve} />
      <path className="canvas-edge-line" d={geometry.curve} />
      <path className="canvas-edge-head" d={geometry.head} />
    </g>
  );
});
