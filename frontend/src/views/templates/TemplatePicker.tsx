// The template picker (Alt+T, or "Insert template" in the palette): the notes of the templates
// folder; choosing one inserts it into the active note, or into a new note without one.

import { useMemo } from "react";
import { templateNotes } from "../../lib/daily";
import { useController, useView } from "../app/context";
import { Dialog } from "../common/Dialog";
import { Icon } from "../common/icons";
import "./templates.css";

export function TemplatePicker({ onClose }: { onClose: () => void }) {
  const controller = useController();
  const view = useView();
  const templates = useMemo(() => templateNotes(view.index.notes, view.settings.templates_folder), [view.index.notes, view.settings.templates_folder]);
  return (
    <Dialog onClose={onClose} className="template-picker">
      <header className="template-header">
        <h2>{controller.t("templateModalTitle")}</h2>
        <button type="button" className="icon" aria-label={controller.t("close")} title={controller.t("close")} onClick={onClose}>
          <Icon name="close" size={16} />
        </button>
      </header>
      {templates.length === 0 ? (
        <p className="muted">{controller.t("noTemplates")}</p>
      ) : (
        <ul className="template-list">
          {templates.map((note, at) => (
            <li key={note.path}>
              <button
                type="button"
                data-autofocus={at === 0 ? true : undefined}
                onClick={() => {
                  onClose();
                  void controller.daily.insertTemplate(note.path);
                }}
              >
                <span className="template-title">{note.title}</span>
                <code className="path muted">{note.path}</code>
              </button>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}
