// What a name typed into the tree (or a note's title) becomes as a new path.

import type { TreeNode } from "../../api/types";
import { displayName, extensionOf, joinPath, parentOf } from "./treeModel";

export type RenameDecision =
  | { kind: "cancel" }
  // The name cannot be used; the field stays open so that it can be corrected.
  | { kind: "invalid" }
  | { kind: "rename"; newPath: string };

const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const ATTACHMENT_FORBIDDEN = /[\\/:<>|"?*]/;
// The characters a title loses before it becomes a file name.
const TITLE_FORBIDDEN = /[\\/:*?"<>|]/g;

function endsWithIgnoringCase(name: string, suffix: string): boolean {
  return name.toLowerCase().endsWith(suffix.toLowerCase());
}

// An attachment's name may not hide the file (".x"), look like an office lock file ("~$x") or carry
// a path or characters that other systems refuse in a name.
export function isValidAttachmentName(name: string): boolean {
  if (name.startsWith(".") || name.startsWith("~$")) return false;
  return !ATTACHMENT_FORBIDDEN.test(name) && !CONTROL.test(name);
}

// The file name for a name typed into the renamed row of `node`.
export function treeRenameTarget(node: Pick<TreeNode, "name" | "path" | "is_dir" | "file_type">, typed: string): RenameDecision {
  const name = typed.trim();
  if (name === "") return { kind: "cancel" };
  let fileName = name;
  if (!node.is_dir && node.file_type === "md") {
    if (!endsWithIgnoringCase(name, ".md")) fileName = `${name}.md`;
  } else if (!node.is_dir && node.file_type === "canvas") {
    if (!endsWithIgnoringCase(name, ".canvas")) fileName = `${name}.canvas`;
  } else if (!node.is_dir && node.file_type !== "image" && displayName(node).extension !== null) {
    if (!isValidAttachmentName(name)) return { kind: "invalid" };
    // The original extension always stays; typing it again (in any case) does not double it.
    const ext = extensionOf(node.name);
    const stem = endsWithIgnoringCase(name, `.${ext}`) ? name.slice(0, -(ext.length + 1)) : name;
    if (stem === "" || stem === displayName(node).name) return { kind: "cancel" };
    fileName = `${stem}.${ext}`;
  }
  const newPath = joinPath(parentOf(node.path), fileName);
  return newPath === node.path ? { kind: "cancel" } : { kind: "rename", newPath };
}

// The note's new path for a title typed into its file-name field, or null when nothing is left of
// the title.
export function titleRenameTarget(notePath: string, title: string): string | null {
  const clean = title.replace(TITLE_FORBIDDEN, "").trim();
  if (clean === "") return null;
  return joinPath(parentOf(notePath), `${clean}.md`);
}
