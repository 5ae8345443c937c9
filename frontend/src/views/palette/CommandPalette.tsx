// The command palette (Ctrl+P, or "Command palette" in the "More" panel).
//
// Mounting: the workspace renders <CommandPalette> while the palette is open and unmounts it to close
// it. Props:
// - `language`: the interface language.
// - `context`: the narrow-layout flag, whether a sidebar is shown, whether a note is active.
// - `actions`: one callback per command (`PaletteActions`); the palette closes itself first
//   (`onClose`) and then runs the chosen callback, so a command may open another dialog.
// - `onClose()`: closes the palette (Escape, a click beside it, or after running a command).

import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { pick, translate, withoutShortcut } from "../../i18n";
import { nextRow } from "../switcher/switcherModel";
import { matchCommands, paletteCommands, type PaletteActions, type PaletteCommand, type PaletteContext } from "./paletteModel";
import "../switcher/switcher.css";

export interface CommandPaletteProps {
  language: string;
  context: PaletteContext;
  actions: PaletteActions;
  onClose: () => void;
}

export function CommandPalette({ language, context, actions, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLUListElement>(null);

  const commands = useMemo(() => paletteCommands(language, context, actions), [language, context, actions]);
  const matches = useMemo(() => matchCommands(commands, query), [commands, query]);

  useEffect(() => inputRef.current?.focus(), []);
  useEffect(() => setSelected(0), [query]);
  useEffect(() => {
    listRef.current?.querySelector<HTMLElement>(`[data-row="${selected}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  const run = (command: PaletteCommand | undefined) => {
    if (!command) return;
    onClose();
    command.run();
  };

  const onKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.nativeEvent.isComposing) return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    const next = nextRow(event.key, selected, matches.length);
    if (next !== null) {
      event.preventDefault();
      setSelected(next);
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (!event.repeat) run(matches[selected]);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      onClose();
    }
  };

  const label = withoutShortcut(translate(language, "commandPalette"));
  return (
    <div className="switcher-backdrop" onMouseDown={(event) => event.target === event.currentTarget && onClose()}>
      <div className="switcher palette" role="dialog" aria-modal="true" aria-label={label}>
        <input
          ref={inputRef}
          className="switcher-input"
          value={query}
          placeholder={label}
          aria-label={label}
          role="combobox"
          aria-expanded="true"
          aria-controls="command-palette-rows"
          aria-activedescendant={matches.length > 0 ? `command-palette-row-${selected}` : undefined}
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={onKey}
        />
        {matches.length === 0 ? (
          <p className="switcher-empty">{translate(language, "noCommands")}</p>
        ) : (
          <ul className="switcher-rows" id="command-palette-rows" role="listbox" ref={listRef}>
            {matches.map((command, index) => (
              <li
                key={command.id}
                id={`command-palette-row-${index}`}
                data-row={index}
                data-command={command.id}
                role="option"
                aria-selected={index === selected}
                className={`switcher-row${index === selected ? " selected" : ""}`}
                onMouseMove={() => setSelected(index)}
                onClick={() => run(command)}
              >
                <span className="switcher-text">
                  <span className="switcher-title">{command.label}</span>
                </span>
                {command.shortcut && <kbd className="palette-badge">{command.shortcut}</kbd>}
              </li>
            ))}
          </ul>
        )}
        <p className="switcher-hint">
          {pick(language, "↑ ↓ Выбор · Enter Выполнить · Esc Закрыть", "↑ ↓ Select · Enter Run · Esc Close")}
        </p>
      </div>
    </div>
  );
}

