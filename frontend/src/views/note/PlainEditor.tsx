import { useEffect, useRef } from "react";
import type { EditorMode } from "../../api/types";
import { useController, useView } from "../app/context";

// Where the position of a text offset lies, counted from line 1 and column 1.
function lineAndColumn(text: string, offset: number): { line: number; col: number } {
  const before = text.slice(0, offset);
  const lineStart = before.lastIndexOf("\n") + 1;
  return { line: before.split("\n").length, col: offset - lineStart + 1 };
}

function offsetOfLine(text: string, line: number): number {
  let offset = 0;
  for (let n = 1; n < line; n += 1) {
    const feed = text.indexOf("\n", offset);
    if (feed < 0) return text.length;
    offset = feed + 1;
  }
  return offset;
}

// A plain text editor for a note: every keystroke goes to the write queue like any other edit.
export function PlainEditor({ path, mode, focused }: { path: string; mode: EditorMode; focused: boolean }) {
  const controller = useController();
  const view = useView();
  const area = useRef<HTMLTextAreaElement>(null);
  const text = view.texts.get(path) ?? "";
  const jump = view.jump;

  useEffect(() => {
    const element = area.current;
    if (!element || !jump || jump.path !== path || !focused) return;
    const offset = offsetOfLine(element.value, jump.line);
    element.focus();
    element.setSelectionRange(offset, offset);
  }, [jump, path, focused]);

  const report = () => {
    const element = area.current;
    if (!element || !focused) return;
    const { line, col } = lineAndColumn(element.value, element.selectionStart);
    controller.setCursor(line, col);
  };

  return (
    <textarea
      ref={area}
      className={`plain-editor mode-${mode}`}
      aria-label={path}
      data-path={path}
      spellCheck={view.settings.keyboard_suggestions}
      autoCorrect={view.settings.keyboard_suggestions ? "on" : "off"}
      autoCapitalize={view.settings.keyboard_suggestions ? "sentences" : "off"}
      readOnly={mode === "reading"}
      value={text}
      onChange={(event) => {
        controller.editNote(path, event.target.value);
        report();
      }}
      onSelect={report}
      onKeyUp={report}
      onClick={report}
      onFocus={report}
    />
  );
}
