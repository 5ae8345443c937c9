import { noteTitleFromPath } from "./noteParser";

// Vault-relative paths as the interface reads them: the kind of file a path names, its title and
// its folder.

export const ATTACHMENT_EXTENSIONS = new Set([
  "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf", "csv", "txt", "epub",
  "mp3", "wav", "flac", "aac", "m4a", "ogg", "opus", "wma", "mp4", "mov", "webm", "m4v", "avi", "mkv",
  "heic", "heif", "avif", "tiff", "tif",
]);

export const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"]);

export function extensionOf(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

// The folder of a path, "" at the vault root.
export function folderOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function isAttachmentPath(path: string): boolean {
  return ATTACHMENT_EXTENSIONS.has(extensionOf(path));
}

export type FileTabType = "note" | "canvas" | "image";

export function fileTabType(path: string): FileTabType {
  const extension = extensionOf(path);
  if (extension === "canvas") return "canvas";
  if (IMAGE_EXTENSIONS.has(extension)) return "image";
  return "note";
}

export function isNotePath(path: string): boolean {
  return path.toLowerCase().endsWith(".md");
}

// The title a file tab shows: the file name without ".md", by the note title rule.
export function tabTitle(path: string): string {
  return noteTitleFromPath(path);
}

// Compares vault paths by their lower-cased text, as the index and the tree order notes.
export function compareLowerPaths(a: string, b: string): number {
  const la = a.toLowerCase();
  const lb = b.toLowerCase();
  return la < lb ? -1 : la > lb ? 1 : 0;
}

// Items in the order of `compareLowerPaths` over their paths, stable. Each path is lower-cased once
// rather than in every comparison: for 50,000 notes that is the difference between a short task
// and a frozen window.
export function sortByLowerPath<T>(items: readonly T[], pathOf: (item: T) => string): T[] {
  const keyed = items.map((item, at) => ({ item, at, key: pathOf(item).toLowerCase() }));
  keyed.sort((x, y) => (x.key < y.key ? -1 : x.key > y.key ? 1 : x.at - y.at));
  return keyed.map((entry) => entry.item);
}
