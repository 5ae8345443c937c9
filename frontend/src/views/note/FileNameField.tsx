import { useEffect, useState, type KeyboardEvent } from "react";
import { allFiles } from "../../state/noteIndex";
import { useController, useView } from "../app/context";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { decideName, FILE_NAME_TAKEN, INVALID_FILE_NAME, nameRepeatsHeading, shownName } from "./fileName";

// The note's file name above its text. Enter or leaving the field renames the note (through the
// tree's file operations, so links, tabs and history follow); Escape puts the name back.
export function FileNameField({ path, doc }: { path: string; doc: string }) {
  const controller = useController();
  const view = useView();
  const { fileOps } = useWorkspace();
  const name = shownName(path);
  const [draft, setDraft] = useState(name);
  useEffect(() => setDraft(name), [name]);

  const commit = () => {
    const decision = decideName(path, draft, allFiles(view.tree));
    if (decision.kind === "rename" && fileOps) {
      void fileOps.renameTitle(path, decision.title);
      return;
    }
    if (decision.kind === "invalid") controller.notice(controller.pick(...INVALID_FILE_NAME), "error");
    if (decision.kind === "taken") controller.notice(controller.pick(...FILE_NAME_TAKEN), "error");
    setDraft(name);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter") {
      event.preventDefault();
      event.currentTarget.blur();
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      setDraft(name);
    }
  };

  return (
    <input
      className={`note-file-name${nameRepeatsHeading(name, doc) ? " secondary" : ""}`}
      aria-label={controller.pick("Имя файла", "File name")}
      placeholder={controller.t("untitled")}
      value={draft}
      spellCheck={false}
      onChange={(event) => setDraft(event.target.value)}
      onBlur={commit}
      onKeyDown={onKeyDown}
    />
  );
}
