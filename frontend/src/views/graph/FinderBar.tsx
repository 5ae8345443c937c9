import { useId, useMemo, useRef, useState } from "react";
import { pick } from "../../i18n";
import { safeColour } from "./filters";
import { cycle, finderCaption, finderPlaceholder, finderResults, folderOf } from "./finder";
import type { GraphLayout, GraphNode } from "./model";

export interface FinderBarProps {
  language: string;
  layout: GraphLayout;
  focused: string | null;
  picking: boolean;
  onChoose: (id: string) => void;
  onClearFocus: () => void;
  onOpen: (node: GraphNode) => void;
  onExplore: (id: string) => void;
  onStartPath: () => void;
  onCancelPick: () => void;
  // A node's dot colour: the custom tint, else its group colour.
  dot: (node: GraphNode) => string;
}

// The finder of the global graph; with a focused node (and no path end being chosen) it becomes
// the focus bar.
export function FinderBar(props: FinderBarProps) {
  const { language, layout, focused, picking } = props;
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [selected, setSelected] = useState(-1);
  const input = useRef<HTMLInputElement>(null);
  const listId = useId();
  const choosingEnd = picking && focused !== null;
  const results = useMemo(() => (open ? finderResults(layout, { text, choosingEnd, focused }) : []), [open, layout, text, choosingEnd, focused]);
  const node = focused ? (layout.byId.get(focused) ?? null) : null;

  if (node && !picking) {
    return (
      <div className="graph-finder graph-focusbar" role="group" aria-label={node.title}>
        <button type="button" className="graph-focus-title" title={node.unresolved ? pick(language, "Создать", "Create") : pick(language, "Открыть", "Open")} onClick={() => props.onOpen(node)}>
          <span className="graph-dot" style={{ background: safeColour(props.dot(node), "#ae94ff") }} />
          <span>{node.title}</span>
        </button>
        {!node.unresolved && (
          <button type="button" onClick={() => props.onExplore(node.id)}>
            {pick(language, "Исследовать", "Explore")}
          </button>
        )}
        {layout.links.length > 0 && !node.unresolved && (
          <button type="button" title={pick(language, "Найти путь между заметками", "Find path between notes")} onClick={props.onStartPath}>
            {pick(language, "Путь", "Path")}
          </button>
        )}
        <button type="button" aria-label={pick(language, "Снять выделение", "Clear focus")} title={pick(language, "Снять выделение", "Clear focus")} onClick={props.onClearFocus}>
          ×
        </button>
      </div>
    );
  }

  const choose = (chosen: GraphNode) => {
    setText("");
    setOpen(false);
    setSelected(-1);
    input.current?.blur();
    props.onChoose(chosen.id);
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      setOpen(true);
      setSelected((current) => cycle(current, event.key === "ArrowDown" ? 1 : -1, results.length));
    } else if (event.key === "Enter") {
      event.preventDefault();
      const chosen = results[selected >= 0 ? selected : 0];
      if (chosen) choose(chosen);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setText("");
      setOpen(false);
      setSelected(-1);
      input.current?.blur();
      if (choosingEnd) props.onClearFocus();
      else if (picking) props.onCancelPick();
    }
  };

  return (
    <div className="graph-finder">
      <input
        ref={input}
        type="search"
        role="combobox"
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={open && selected >= 0 ? `${listId}-${selected}` : undefined}
        placeholder={finderPlaceholder(language, picking, focused !== null)}
        aria-label={finderPlaceholder(language, picking, focused !== null)}
        value={text}
        autoFocus={picking}
        onFocus={() => setOpen(true)}
        onBlur={() => setOpen(false)}
        onChange={(event) => {
          setText(event.target.value);
          setOpen(true);
          setSelected(-1);
        }}
        onKeyDown={onKeyDown}
      />
      {open && (
        <div className="graph-finder-results">
          <div className="graph-caption">{finderCaption(language, choosingEnd, text, results.length)}</div>
          <ul id={listId} role="listbox">
            {results.map((result, i) => (
              <li
                key={result.id}
                id={`${listId}-${i}`}
                role="option"
                aria-selected={i === selected}
                onMouseDown={(event) => {
                  event.preventDefault();
                  choose(result);
                }}
              >
                <span className="graph-dot" style={{ background: safeColour(props.dot(result), "#ae94ff") }} />
                <span className="graph-row-title">{result.title}</span>
                <span className="graph-row-folder">{folderOf(result.path)}</span>
                <span className="graph-row-degree">{result.degree}</span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
