// The file tree's model: what an entry is called on screen, how siblings are ordered, and which
// rows are visible for a set of expanded folders. Everything here is pure so that the list of
// 50,000 entries can be recomputed only when its inputs change.

import type { TreeNode } from "../../api/types";

// Extensions (lower case) of the files that open in their default application rather than in a tab.
export const ATTACHMENT_EXTENSIONS: ReadonlySet<string> = new Set([
  "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf", "csv", "txt", "epub",
  "mp3", "wav", "flac", "aac", "m4a", "ogg", "opus", "wma",
  "mp4", "mov", "webm", "m4v", "avi", "mkv",
  "heic", "heif", "avif", "tiff", "tif",
]);

export type SortOrder = "name" | "modified";

// The extension of the last path segment without its dot, as written; "" when there is none. A
// leading dot (".profile") starts a name, not an extension.
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1) : "";
}

export function isAttachmentPath(path: string): boolean {
  return ATTACHMENT_EXTENSIONS.has(extensionOf(path).toLowerCase());
}

export function baseName(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? path : path.slice(slash + 1);
}

// The folder that holds `path`; "" for an entry at the vault's root.
export function parentOf(path: string): string {
  const slash = path.lastIndexOf("/");
  return slash < 0 ? "" : path.slice(0, slash);
}

export function joinPath(folder: string, name: string): string {
  return folder === "" ? name : `${folder}/${name}`;
}

// Every folder above `path`, outermost first ("a", "a/b" for "a/b/c.md").
export function ancestorFolders(path: string): string[] {
  const parts = path.split("/");
  const out: string[] = [];
  for (let i = 1; i < parts.length; i += 1) out.push(parts.slice(0, i).join("/"));
  return out;
}

export interface DisplayName {
  name: string;
  // Shown apart from the name: only attachments have one.
  extension: string | null;
}

function stripSuffix(name: string, suffix: string): string {
  return name.toLowerCase().endsWith(suffix) && name.length > suffix.length ? name.slice(0, -suffix.length) : name;
}

export function displayName(node: Pick<TreeNode, "name" | "path" | "is_dir" | "file_type">): DisplayName {
  if (node.is_dir) return { name: node.name, extension: null };
  if (node.file_type === "md") return { name: stripSuffix(node.name, ".md"), extension: null };
  if (node.file_type === "canvas") return { name: stripSuffix(node.name, ".canvas"), extension: null };
  if (node.file_type === "attachment" || (node.file_type !== "image" && isAttachmentPath(node.path))) {
    const ext = extensionOf(node.name);
    if (ext !== "") return { name: node.name.slice(0, -(ext.length + 1)), extension: ext };
  }
  return { name: node.name, extension: null };
}

// Ignores case but not accents: "apple" and "Apple" sort together, "é" stays apart from "e".
export function makeCollator(language: string): Intl.Collator {
  return new Intl.Collator(language, { sensitivity: "accent", numeric: false });
}

export function compareNodes(a: TreeNode, b: TreeNode, order: SortOrder, collator: Intl.Collator): number {
  if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
  if (order === "modified" && a.modified_ms !== b.modified_ms) return b.modified_ms - a.modified_ms;
  // Names compare as the tree shows them, without ".md": otherwise the dot of "Untitled.md" would
  // sort after the blank of "Untitled 1.md", and a name after its own numbered copies.
  const byShown = collator.compare(displayName(a).name, displayName(b).name);
  if (byShown !== 0) return byShown;
  const byName = collator.compare(a.name, b.name);
  if (byName !== 0) return byName;
  // Names equal to the collator ("a" and "A") still need a stable, repeatable order.
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

// A copy of the tree with every folder's children in display order (the order of `compareNodes`).
// Large vaults have folders of thousands of files, so each node's shown name is worked out once
// per sort rather than in every comparison.
export function sortTree(nodes: readonly TreeNode[], order: SortOrder, collator: Intl.Collator): TreeNode[] {
  const keyed = nodes.map((node) => ({
    node: node.is_dir && node.children.length > 0 ? { ...node, children: sortTree(node.children, order, collator) } : node,
    shown: displayName(node).name,
  }));
  keyed.sort((x, y) => {
    const a = x.node;
    const b = y.node;
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    if (order === "modified" && a.modified_ms !== b.modified_ms) return b.modified_ms - a.modified_ms;
    const byShown = collator.compare(x.shown, y.shown);
    if (byShown !== 0) return byShown;
    const byName = collator.compare(a.name, b.name);
    if (byName !== 0) return byName;
    return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
  });
  return keyed.map((entry) => entry.node);
}

export interface TreeRow {
  node: TreeNode;
  depth: number;
}

// The rows on screen: the tree flattened depth first, entering only expanded folders.
export function visibleRows(sorted: readonly TreeNode[], expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number) => {
    for (const node of nodes) {
      rows.push({ node, depth });
      if (node.is_dir && expanded.has(node.path)) walk(node.children, depth + 1);
    }
  };
  walk(sorted, 0);
  return rows;
}

export interface TreeIndex {
  // Every entry by its path.
  byPath: Map<string, TreeNode>;
  // Lower-cased paths of every entry, for the case-insensitive collision test of moves.
  lowerPaths: Set<string>;
  folders: string[];
  // Files (not folders) in tree order.
  files: string[];
}

export function indexTree(sorted: readonly TreeNode[]): TreeIndex {
  const index: TreeIndex = { byPath: new Map(), lowerPaths: new Set(), folders: [], files: [] };
  const walk = (nodes: readonly TreeNode[]) => {
    for (const node of nodes) {
      index.byPath.set(node.path, node);
      index.lowerPaths.add(node.path.toLowerCase());
      if (node.is_dir) {
        index.folders.push(node.path);
        walk(node.children);
      } else {
        index.files.push(node.path);
      }
    }
  };
  walk(sorted);
  return index;
}

// Files between two rows, both included, in row order; folders never join a selection.
export function filesBetween(rows: readonly TreeRow[], fromPath: string, toPath: string): string[] {
  const from = rows.findIndex((row) => row.node.path === fromPath);
  const to = rows.findIndex((row) => row.node.path === toPath);
  if (to < 0) return [];
  const start = from < 0 ? to : Math.min(from, to);
  const end = from < 0 ? to : Math.max(from, to);
  const out: string[] = [];
  for (let i = start; i <= end; i += 1) if (!rows[i].node.is_dir) out.push(rows[i].node.path);
  return out;
}

// The tree-order list of the given paths that still exist as files.
export function existingFilesInTreeOrder(index: TreeIndex, paths: Iterable<string>): string[] {
  const wanted = new Set(paths);
  return index.files.filter((path) => wanted.has(path));
}
