import { useEffect, useRef, useState } from "react";
import type { NoteMeta } from "../../api/types";
import { commitCell, propertyCell } from "../../lib/bases";
import { Icon } from "../common/icons";

export type PendingState = "loading" | "failed" | "ready";

export interface CellTexts {
  // The button's accessible name for a note's title and a key.
  edit: (title: string, field: string) => string;
  loading: string;
  retry: string;
  lockedHint: string;
}

export interface PropertyCellProps {
  note: NoteMeta;
  field: string;
  // The note's open text, when it is at hand.
  text: string | undefined;
  // This cell's load, when it is the pending one.
  pending: PendingState | null;
  texts: CellTexts;
  onLoad: () => void;
  // The pending load is given up (the button lost the focus) or done with (the input took it).
  onSettle: () => void;
  // The current open text, read at the moment of the update rather than at the last render.
  currentText: () => string | undefined;
  onEdit: (text: string) => void;
}

// One property of one note: a button that loads the note, the input once its text is at hand, or
// a lock when the field cannot be changed here without rewriting what was written by hand.
export function PropertyCell(props: PropertyCellProps) {
  const { note, field, text, texts } = props;
  const cell = propertyCell(note, field, text);

  if (cell.kind === "button") return <CellButton {...props} value={cell.value} />;
  if (cell.kind === "locked") {
    return (
      <span className="bases-cell-locked" title={texts.lockedHint} aria-label={`${cell.value || "—"}. ${texts.lockedHint}`}>
        <Icon name="locked" size={12} />
        <span className="bases-cell-value">{cell.value || "—"}</span>
      </span>
    );
  }
  return <CellInput {...props} value={cell.value} label={`${note.title} · ${field}`} />;
}

function focusVisible(element: Element): boolean {
  try {
    return element.matches(":focus-visible");
  } catch {
    // An engine without the selector: the focus came from the keyboard as far as anyone can tell.
    return true;
  }
}

// The pencil shows only while the pointer or the focus is on the button, so it is drawn only
// then: a screen of the table holds hundreds of these buttons, and every scroll or keystroke in
// the search field would otherwise build as many icons that nobody sees.
function CellButton(props: PropertyCellProps & { value: string }) {
  const { note, field, pending, texts, value } = props;
  const [pointed, setPointed] = useState(false);
  const [focused, setFocused] = useState(false);
  const busy = pending === "loading";
  return (
    <button
      type="button"
      className="bases-cell-button"
      aria-label={texts.edit(note.title, field)}
      aria-busy={busy}
      onClick={() => !busy && props.onLoad()}
      onMouseEnter={() => setPointed(true)}
      onMouseLeave={() => setPointed(false)}
      onFocus={(event) => setFocused(focusVisible(event.currentTarget))}
      onBlur={() => {
        setFocused(false);
        if (pending !== null && pending !== "ready") props.onSettle();
      }}
    >
      <span className="bases-cell-value">{busy ? texts.loading : pending === "failed" ? texts.retry : value}</span>
      {pointed || focused ? <Icon name="edit" size={12} /> : <span className="bases-cell-pencil" aria-hidden="true" />}
    </button>
  );
}

function CellInput(props: PropertyCellProps & { value: string; label: string }) {
  const { value, pending } = props;
  const [draft, setDraft] = useState(value);
  const input = useRef<HTMLInputElement>(null);
  // A new value from the note (an edit elsewhere, the accepted update) replaces the draft.
  useEffect(() => setDraft(value), [value]);
  useEffect(() => {
    if (pending === "ready") {
      input.current?.focus();
      props.onSettle();
    }
    // Only the load just finished gives the focus.
  }, [pending]);

  const leave = () => {
    const next = input.current?.value ?? draft;
    const text = props.currentText();
    if (next === value || text === undefined) {
      setDraft(value);
      return;
    }
    const result = commitCell(text, props.field, next);
    if (result.ok && result.changed) props.onEdit(result.text);
    // A refused or empty update leaves the note as it was, and the input shows the note again.
    else setDraft(value);
  };

  return (
    <input
      ref={input}
      className="bases-cell-input"
      aria-label={props.label}
      value={draft}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={leave}
      onKeyDown={(event) => {
        if (event.nativeEvent.isComposing) return;
        if (event.key === "Escape") {
          event.preventDefault();
          // The restored value is what leaving compares, so Escape never writes.
          if (input.current) input.current.value = value;
          setDraft(value);
          input.current?.blur();
        } else if (event.key === "Enter") {
          event.preventDefault();
          input.current?.blur();
        }
      }}
    />
  );
}
