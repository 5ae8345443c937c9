// Exporting the active note to HTML and printing it. The export code (KaTeX and its style sheet) is
// loaded only when a note is exported.

import { errorText } from "../../api/appApi";
import type { Controller } from "../../state/controller";

export async function exportActiveNote(controller: Controller, path: string): Promise<void> {
  if (controller.state.exporting) return;
  controller.setExporting(true);
  try {
    const text = await controller.noteText(path);
    const { exportNoteHtml } = await import("../export/exportNote");
    await exportNoteHtml({ path, text });
  } catch (error) {
    controller.notice(errorText(error), "error");
  } finally {
    controller.setExporting(false);
  }
}

// The printout shows the note of the pane alone.
export function printActiveNote(paneId: string): void {
  const element = document.querySelector(`.pane[data-pane-id="${paneId}"] .note-view`);
  void import("../export/exportNote").then(({ printNote }) => printNote(element));
}
