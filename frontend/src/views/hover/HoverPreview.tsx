// The hover preview card of wiki links.
//
// The workspace keeps one controller per window (`useHoverController`) and hands its `linkEnter` and
// `linkLeave` to the editors and reading views as their onHoverLink and onHoverEnd, then renders
// <HoverPreview> once, anywhere in the frame.
//
// useHoverController(deps):
//   resolve(target)    the note a wiki-link target names ({path, title}) or null.
//   isAttachment(target)   whether the target names an attachment (never previewed).
//   loadText(path)     the note's open text, else its text read from disk.
// HoverPreview props:
//   controller         the controller above.
//   language           "ru" or "en".
//   contextKey         any value naming the focused pane and note; a change hides the card.
//   onOpen(path)       the card's open button.

import { useEffect, useMemo, useRef, useState } from "react";
import { translate } from "../../i18n";
import { HoverController, type HoverCard, type HoverDeps } from "./hoverController";
import { MarkdownExcerpt } from "../common/InlineMarkdown";
import "./hover.css";

export type HoverSources = Pick<HoverDeps, "resolve" | "isAttachment" | "loadText">;

export function useHoverController(sources: HoverSources): HoverController {
  const ref = useRef(sources);
  ref.current = sources;
  return useMemo(
    () =>
      new HoverController({
        resolve: (target) => ref.current.resolve(target),
        isAttachment: (target) => ref.current.isAttachment(target),
        loadText: (path) => ref.current.loadText(path),
        viewport: () => ({ width: window.innerWidth, height: window.innerHeight }),
      }),
    [],
  );
}

export interface HoverPreviewProps {
  controller: HoverController;
  language: string;
  contextKey?: unknown;
  onOpen(path: string): void;
}

export function HoverPreview({ controller, language, contextKey, onOpen }: HoverPreviewProps) {
  const [card, setCard] = useState<HoverCard | null>(controller.shown);
  const box = useRef<HTMLDivElement>(null);

  useEffect(() => controller.subscribe(setCard), [controller]);
  useEffect(() => () => controller.hide(), [controller]);
  useEffect(() => controller.hide(), [controller, contextKey]);

  useEffect(() => {
    if (card === null) return;
    const onPointerDown = (event: PointerEvent) => {
      if (!(event.target instanceof Node) || !box.current?.contains(event.target)) controller.hide();
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Escape" || event.key === "Control" || event.key === "Meta") controller.hide();
    };
    const onBlur = () => controller.hide();
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("blur", onBlur);
    return () => {
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [card, controller]);

  if (card === null) return null;
  return (
    <div
      ref={box}
      className="lm-hover-card"
      role="dialog"
      aria-label={card.title}
      style={{ top: card.top, left: card.left }}
      onMouseEnter={() => controller.cardEnter()}
      onMouseLeave={() => controller.cardLeave()}
    >
      <div className="lm-hover-head">
        <span className="lm-hover-title">{card.title}</span>
        <button
          type="button"
          onClick={() => {
            controller.hide();
            onOpen(card.path);
          }}
        >
          {translate(language, "openNote")}
        </button>
      </div>
      <div className="lm-hover-text">
        <MarkdownExcerpt text={card.text} />
      </div>
    </div>
  );
}
