import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { pick, translate } from "../../i18n";
import { placeCard } from "./cardPlacement";
import { excerpt } from "./excerpt";
import { BASE_COLOUR, safeColour } from "./filters";
import type { GraphNode } from "./model";

export interface CardRequest {
  node: GraphNode;
  menu: boolean;
  at: { x: number; y: number };
}

export interface NodeCardProps {
  request: CardRequest;
  language: string;
  global: boolean;
  pinned: boolean;
  view: { width: number; height: number };
  tint: (node: GraphNode) => string | null;
  readNote?: (path: string) => Promise<string>;
  onClose: () => void;
  onOpen: (node: GraphNode) => void;
  onFocus: (node: GraphNode) => void;
  onExplore: (node: GraphNode) => void;
  onPathFrom: (node: GraphNode) => void;
  onPin: (node: GraphNode) => void;
}

type Excerpt = { state: "reading" } | { state: "failed" } | { state: "read"; text: string };

// A node's card: a tooltip on hover, or a menu of actions from a right click or the keyboard.
export function NodeCard(props: NodeCardProps) {
  const { request, language } = props;
  const { node, menu } = request;
  const box = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(120);
  const [text, setText] = useState<Excerpt | null>(null);

  useEffect(() => {
    const read = props.readNote;
    if (!read || node.path === null) {
      setText(null);
      return;
    }
    let current = true;
    setText({ state: "reading" });
    read(node.path).then(
      (content) => current && setText({ state: "read", text: excerpt(content, node.title) }),
      () => current && setText({ state: "failed" }),
    );
    return () => {
      current = false;
    };
  }, [node.id]);

  useLayoutEffect(() => {
    const measured = box.current?.offsetHeight ?? 0;
    if (measured > 0 && measured !== height) setHeight(measured);
  });

  // The menu takes the keyboard at once; a press anywhere else dismisses it.
  useEffect(() => {
    if (!menu) return;
    box.current?.querySelector<HTMLButtonElement>("button")?.focus();
    const press = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) props.onClose();
    };
    document.addEventListener("pointerdown", press, true);
    return () => document.removeEventListener("pointerdown", press, true);
  }, [menu, node.id]);

  const place = placeCard(request.at, props.view, height, menu);
  const colour = node.unresolved ? "var(--text-muted)" : safeColour(props.tint(node), BASE_COLOUR);
  const notes = !node.unresolved;
  return (
    <div
      ref={box}
      className={`graph-card${menu ? " graph-card-menu" : ""}`}
      role={menu ? "menu" : "tooltip"}
      aria-label={node.title}
      style={{ left: place.left, top: place.top, width: place.width }}
      onKeyDown={(event) => {
        if (!menu) return;
        if (event.key === "ArrowDown" || event.key === "ArrowUp") {
          const buttons = [...(box.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
          const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
          const next = buttons[(at + (event.key === "ArrowDown" ? 1 : buttons.length - 1)) % buttons.length];
          next?.focus();
          event.preventDefault();
        }
      }}
    >
      <div className="graph-card-head">
        <span className="graph-dot" style={{ background: colour }} />
        <strong className="graph-card-title">{node.title}</strong>
        {menu && (
          <button type="button" className="graph-card-close" role="menuitem" onClick={props.onClose}>
            {translate(language, "close")}
          </button>
        )}
      </div>
      <div className="graph-card-line">
        {`${node.path ?? pick(language, "Нет заметки", "Missing note")} · ${pick(language, "Связей", "Links")} ${node.degree}`}
      </div>
      {text && (
        <p className="graph-card-excerpt">
          {text.state === "reading" ? "…" : text.state === "failed" ? pick(language, "Не удалось прочитать заметку", "Could not read note") : text.text}
        </p>
      )}
      {menu && (
        <div className="graph-card-actions">
          <button type="button" role="menuitem" onClick={() => props.onOpen(node)}>
            {node.unresolved ? pick(language, "Создать", "Create") : pick(language, "Открыть", "Open")}
          </button>
          <button type="button" role="menuitem" onClick={() => props.onFocus(node)}>
            {pick(language, "Показать соседей", "Show neighbours")}
          </button>
          {props.global && notes && (
            <>
              <button type="button" role="menuitem" onClick={() => props.onExplore(node)}>
                {pick(language, "Исследовать", "Explore")}
              </button>
              <button type="button" role="menuitem" onClick={() => props.onPathFrom(node)}>
                {pick(language, "Найти путь отсюда", "Find path from here")}
              </button>
              <button type="button" role="menuitem" onClick={() => props.onPin(node)}>
                {props.pinned ? pick(language, "Открепить", "Unpin") : pick(language, "Закрепить позицию", "Pin position")}
              </button>
            </>
          )}
        </div>
      )}
    </div>
  );
}
