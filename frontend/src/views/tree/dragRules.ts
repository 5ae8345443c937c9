// Dragging rows of the tree: what a drag carries and where it may land.

import { isAtOrBelow } from "../../lib/remapPaths";
import { joinPath, parentOf, baseName } from "./treeModel";

// Note paths for dropping links into a note's text.
export const NOTES_DRAG_TYPE = "application/x-lumaret-notes";

export interface DraggedEntry {
  path: string;
  isDir: boolean;
}

// The folder a drop lands in: a folder row itself, a file row's folder, empty space the root ("").
export function dropTargetFolder(row: DraggedEntry | null): string {
  if (row === null) return "";
  return row.isDir ? row.path : parentOf(row.path);
}

// A drop is refused on the dragged entry itself, on the folder that already holds it and on any
// folder inside a dragged folder (the back-end would refuse the last one too, but only after the
// user has been asked to confirm the link changes).
export function dropRefused(dragged: DraggedEntry, targetFolder: string): boolean {
  if (targetFolder === dragged.path) return true;
  if (targetFolder === parentOf(dragged.path)) return true;
  return dragged.isDir && isAtOrBelow(targetFolder, dragged.path, true);
}

// A multi-selection (files only) is refused where none of its files would move.
export function batchDropRefused(paths: readonly string[], targetFolder: string): boolean {
  return paths.every((path) => parentOf(path) === targetFolder || path === targetFolder);
}

// Where a single dropped entry goes.
export function droppedEntryPath(dragged: DraggedEntry, targetFolder: string): string {
  return joinPath(targetFolder, baseName(dragged.path));
}

// The paths a drag starting at `row` carries: the whole selection (in tree order) when the row is
// part of a selection of more than one file, else the row alone.
export function draggedPaths(rowPath: string, selectionInTreeOrder: readonly string[]): string[] {
  if (selectionInTreeOrder.length > 1 && selectionInTreeOrder.includes(rowPath)) return [...selectionInTreeOrder];
  return [rowPath];
}

export function notePathsOf(paths: readonly string[]): string[] {
  return paths.filter((path) => path.toLowerCase().endsWith(".md"));
}
