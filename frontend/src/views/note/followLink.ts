// What following a link does in the workspace: a note opens (at the heading the link names), an
// image opens in its tab, an attachment in its default application (asking which one when the name
// fits several), a web address in the user's browser, and a name nothing resolves to becomes a new
// note — unless the index is still being read, when the name may yet turn out to exist.

import type { NoteMeta } from "../../api/types";
import type { OpenLinkOptions } from "../../editor/services";
import { attachmentMessage } from "../../i18n/attachments";
import { translate } from "../../i18n";
import type { LinkIndex } from "../../lib/links";
import { IMAGE_EXTENSIONS, extensionOf, isAttachmentPath } from "../../lib/paths";
import type { Controller } from "../../state/controller";
import { walkFiles } from "../../state/noteIndex";
import { headingLine, isWebAddress, markdownLinkTarget, resolveFileLink } from "./linkNavigation";

export const CHOOSE_ATTACHMENT = ["Какое вложение открыть?", "Which attachment should open?"] as const;
export const INDEX_STILL_PENDING = [
  "Проверяю имена и псевдонимы заметок. Повторите после индексации.",
  "Checking names and aliases. Try again after indexing.",
] as const;

function filesOfKind(controller: Controller, kind: "attachment" | "image"): string[] {
  const paths: string[] = [];
  walkFiles(controller.state.tree, (node) => {
    const wanted = kind === "image" ? node.file_type === "image" : node.file_type === "attachment" || isAttachmentPath(node.path);
    if (wanted) paths.push(node.path);
  });
  return paths;
}

function pick(controller: Controller, [russian, english]: readonly [string, string]): string {
  return controller.pick(russian, english);
}

// Opens one of several files, asking which when there is more than one.
function openOneOf(controller: Controller, matches: string[]): void {
  if (matches.length === 1) {
    void controller.openNote(matches[0]);
    return;
  }
  controller.dialogs.open({
    title: pick(controller, CHOOSE_ATTACHMENT),
    choices: matches,
    confirmLabel: translate(controller.state.language, "openNote"),
    run: async (path) => {
      await controller.openNote(path);
    },
  });
}

export function followLink(
  controller: Controller,
  linkIndex: LinkIndex<NoteMeta>,
  rawTarget: string,
  options: Pick<OpenLinkOptions, "kind" | "heading">,
  sourcePath: string,
): void {
  let target = rawTarget;
  if (options.kind === "url") {
    if (isWebAddress(target)) {
      window.open(target.trim(), "_blank", "noopener,noreferrer");
      return;
    }
    const asNote = markdownLinkTarget(target);
    if (asNote === null) return;
    target = asNote;
  }
  const note = linkIndex.resolve(target);
  const fileKind = options.kind === "attachment" || isAttachmentPath(target.trim()) ? "attachment" : IMAGE_EXTENSIONS.has(extensionOf(target.trim())) ? "image" : null;
  if (fileKind !== null) {
    const matches = resolveFileLink(filesOfKind(controller, fileKind), target, sourcePath, fileKind);
    if (matches.length > 0) {
      openOneOf(controller, matches);
      return;
    }
    if (note === null) {
      controller.notice(attachmentMessage(controller.state.language, "attachment_missing"), "error");
      return;
    }
  }
  if (note !== null) {
    // The map may hold an older entry of the note; its headings are read from the index.
    const current = controller.state.index.notes.find((entry) => entry.path === note.path) ?? note;
    const line = headingLine(current, options.heading);
    void controller.openNote(note.path, line === undefined ? {} : { line });
    return;
  }
  if (controller.state.index.status === "pending") {
    controller.notice(pick(controller, INDEX_STILL_PENDING), "info");
    return;
  }
  const title = target.trim();
  if (title !== "") void controller.createNote({ title });
}
