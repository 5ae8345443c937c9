// The outline view of the right sidebar.
//
// Mounting: the workspace renders <OutlineView> while the right sidebar shows "outline". Props:
// `language`; `note`: the index entry of the active note (recomputed by the write path while the user
// types), or null when no note is active; `onJump(line)` moves the editor to the heading's line
// (the editor's jump request).

import type { NoteMeta } from "../../api/types";
import { translate } from "../../i18n";
import "./panels.css";

export interface OutlineViewProps {
  language: string;
  note: NoteMeta | null;
  onJump: (line: number) => void;
}

export const OUTLINE_INDENT_PX = 12;

export function OutlineView({ language, note, onJump }: OutlineViewProps) {
  const label = translate(language, "viewOutline");
  if (note === null || note.headings.length === 0) {
    const [title, hint] = note === null ? (["outlineNoNote", "noNotesHint"] as const) : (["noHeadings", "headingHint"] as const);
    return (
      <section className="panel outline-view" aria-label={label}>
        <div className="panel-empty">
          <p>{translate(language, title)}</p>
          <p className="panel-hint">{translate(language, hint)}</p>
        </div>
      </section>
    );
  }
  return (
    <section className="panel outline-view" aria-label={label}>
      <ul className="panel-list">
        {note.headings.map((heading, index) => (
          <li key={`${heading.line}:${index}`}>
            <button
              type="button"
              className="panel-row outline-row"
              style={{ paddingLeft: 4 + Math.max(0, heading.level - 1) * OUTLINE_INDENT_PX }}
              onClick={() => onJump(heading.line)}
            >
              {heading.text}
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
