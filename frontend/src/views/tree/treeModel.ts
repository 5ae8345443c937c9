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

const collators = new Map<string, Intl.Collator>();

// Ignores case but not accents: "apple" and "Apple" sort together, "é" stays apart from "e".
// Making a collator loads the language's collation data, which takes tens of milliseconds the
// first time, so there is one per language.
export function makeCollator(language: string): Intl.Collator {
  let collator = collators.get(language);
  if (collator === undefined) {
    collator = new Intl.Collator(language, { sensitivity: "accent", numeric: false });
    collators.set(language, collator);
  }
  return collator;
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

// One folder's children in display order (the order of `compareNodes`), and only that level.
export type FolderSorter = (nodes: readonly TreeNode[]) => readonly TreeNode[];

function sortLevel(nodes: readonly TreeNode[], order: SortOrder, collator: Intl.Collator): TreeNode[] {
  // Large vaults have folders of thousands of files, so each node's shown name is worked out once
  // per sort rather than in every comparison.
  const keyed = nodes.map((node) => ({ node, shown: displayName(node).name }));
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

// Sorts a folder's children the first time they are asked for and remembers the answer for as long
// as the folder keeps the same children. The tree draws only open folders, so a vault of 50,000
// notes opens without sorting the folders nobody looks at; a refresh that leaves a folder alone
// leaves its order alone too.
export function folderSorter(order: SortOrder, collator: Intl.Collator): FolderSorter {
  const sorted = new WeakMap<readonly TreeNode[], TreeNode[]>();
  return (nodes) => {
    let answer = sorted.get(nodes);
    if (answer === undefined) {
      answer = sortLevel(nodes, order, collator);
      sorted.set(nodes, answer);
    }
    return answer;
  };
}

// Nodes taken as they are: for a tree that is sorted already.
export const asSorted: FolderSorter = (nodes) => nodes;

// A copy of the whole tree with every folder's children in display order.
export function sortTree(nodes: readonly TreeNode[], order: SortOrder, collator: Intl.Collator): TreeNode[] {
  return sortLevel(nodes, order, collator).map((node) =>
    node.is_dir && node.children.length > 0 ? { ...node, children: sortTree(node.children, order, collator) } : node,
  );
}

export interface TreeRow {
  node: TreeNode;
  depth: number;
}

// The rows on screen: the tree flattened depth first in display order, entering only expanded folders.
export function visibleRows(tree: readonly TreeNode[], expanded: ReadonlySet<string>, sort: FolderSorter = asSorted): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: readonly TreeNode[], depth: number) => {
    for (const node of sort(nodes)) {
      rows.push({ node, depth });
      if (node.is_dir && expanded.has(node.path)) walk(node.children, depth + 1);
    }
  };
  walk(tree, 0);
  return rows;
}

// Each part of the index is worked out when first read: opening a large vault draws the tree
// without walking all of it, and most parts are only needed once the user acts on a file.
export interface TreeIndex {
  // Every entry by its path.
  readonly byPath: Map<string, TreeNode>;
  // Lower-cased paths of every entry, for the case-insensitive collision test of moves.
  readonly lowerPaths: Set<string>;
  // Every folder in tree order; worked out when first read, as it sorts every folder.
  readonly folders: string[];
  // The given paths that are files, in tree order; only the folders on their way are sorted.
  filesInTreeOrder(paths: Iterable<string>): string[];
}

export function indexTree(tree: readonly TreeNode[], sort: FolderSorter = asSorted): TreeIndex {
  let byPath: Map<string, TreeNode> | null = null;
  let lowerPaths: Set<string> | null = null;
  let folders: string[] | null = null;
  const entries = () => {
    if (byPath === null) {
      const map = new Map<string, TreeNode>();
      const walk = (nodes: readonly TreeNode[]) => {
        for (const node of nodes) {
          map.set(node.path, node);
          if (node.is_dir) walk(node.children);
        }
      };
      walk(tree);
      byPath = map;
    }
    return byPath;
  };
  return {
    get byPath() {
      return entries();
    },
    get lowerPaths() {
      if (lowerPaths === null) {
        lowerPaths = new Set<string>();
        for (const path of entries().keys()) lowerPaths.add(path.toLowerCase());
      }
      return lowerPaths;
    },
    get folders() {
      if (folders === null) {
        const out: string[] = [];
        const visit = (nodes: readonly TreeNode[]) => {
          for (const node of sort(nodes)) {
            if (!node.is_dir) continue;
            out.push(node.path);
            visit(node.children);
          }
        };
        visit(tree);
        folders = out;
      }
      return folders;
    },
    filesInTreeOrder(paths) {
      const wanted = new Set<string>();
      const onTheWay = new Set<string>();
      for (const path of paths) {
        const node = entries().get(path);
        if (!node || node.is_dir) continue;
        wanted.add(path);
        for (const folder of ancestorFolders(path)) onTheWay.add(folder);
      }
      const out: string[] = [];
      if (wanted.size === 0) return out;
      const visit = (nodes: readonly TreeNode[]) => {
        for (const node of sort(nodes)) {
          if (node.is_dir) {
            if (onTheWay.has(node.path)) visit(node.children);
          } else if (wanted.has(node.path)) out.push(node.path);
        }
      };
      visit(tree);
      return out;
    },
  };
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
  return index.filesInTreeOrder(paths);
}
