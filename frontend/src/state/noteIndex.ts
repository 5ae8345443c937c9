// The interface's note index: the back-end's scan results, replaced note by note by the interface's
// own parser while the user edits, and a provisional index made from the tree until the first scan.

import type { IndexScanResult, NoteMeta, TreeNode } from "../api/types";
import { compareLowerPaths, isAttachmentPath } from "../lib/paths";
import { CHECK_EVERY, runNow, sortSliced, type SlicedTask } from "../lib/sliced";

export type IndexStatus = "pending" | "ready" | "failed";

export interface NoteIndex {
  notes: NoteMeta[];
  status: IndexStatus;
  done: number;
  skipped: number;
  skippedCount: number;
  skippedFiles: string[];
}

export function walkFiles(tree: TreeNode[], visit: (node: TreeNode) => void): void {
  for (const node of tree) {
    if (node.is_dir) walkFiles(node.children, visit);
    else visit(node);
  }
}

// Until the first scan answers, every "md" file is a note with its file name as title and nothing
// else known, in the order of lower-cased paths.
export function provisionalIndex(tree: TreeNode[]): NoteIndex {
  return runNow(provisionalIndexTask(tree));
}

export function indexFromScan(result: IndexScanResult): NoteIndex {
  return runNow(indexFromScanTask(result));
}

// The two indexes above, built in steps for `runSliced`: for a large vault, walking the tree or
// lower-casing and sorting every path in one go would hold the page for a long task.
export function* provisionalIndexTask(tree: TreeNode[]): SlicedTask<NoteIndex> {
  const notes: NoteMeta[] = [];
  let sinceCheck = 0;
  // Depth first, children in their order, as `walkFiles` visits them.
  const pending: Array<{ nodes: TreeNode[]; at: number }> = [{ nodes: tree, at: 0 }];
  while (pending.length > 0) {
    const top = pending[pending.length - 1];
    if (top.at >= top.nodes.length) {
      pending.pop();
      continue;
    }
    const node = top.nodes[top.at++];
    if (node.is_dir) {
      pending.push({ nodes: node.children, at: 0 });
    } else if (node.file_type === "md") {
      notes.push({
        path: node.path,
        title: node.name.replace(/\.md$/i, ""),
        headings: [],
        wikilinks: [],
        tags: [],
        aliases: [],
        frontmatter: [],
        modified_ms: node.modified_ms,
        word_count: 0,
      });
    }
    if (++sinceCheck === CHECK_EVERY) {
      sinceCheck = 0;
      yield;
    }
  }
  const sorted = yield* sortedByPathTask(notes);
  return { notes: sorted, status: "pending", done: 0, skipped: 0, skippedCount: 0, skippedFiles: [] };
}

export function* indexFromScanTask(result: IndexScanResult): SlicedTask<NoteIndex> {
  const notes = yield* sortedByPathTask(result.notes);
  return {
    notes,
    status: "ready",
    done: notes.length,
    skipped: result.skipped_count,
    skippedCount: result.skipped_count,
    skippedFiles: result.skipped_files,
  };
}

// The notes in the order of `sortByLowerPath`, stable.
function* sortedByPathTask(notes: readonly NoteMeta[]): SlicedTask<NoteMeta[]> {
  const keyed: Array<{ note: NoteMeta; at: number; key: string }> = new Array(notes.length);
  let sorted = true;
  for (let at = 0; at < notes.length; at += 1) {
    keyed[at] = { note: notes[at], at, key: notes[at].path.toLowerCase() };
    if (at > 0 && keyed[at - 1].key > keyed[at].key) sorted = false;
    if (at % CHECK_EVERY === CHECK_EVERY - 1) yield;
  }
  // The back-end usually answers in this order already; then a check is all it costs.
  const ordered = sorted ? keyed : yield* sortSliced(keyed, (x, y) => (x.key < y.key ? -1 : x.key > y.key ? 1 : x.at - y.at));
  const out: NoteMeta[] = new Array(ordered.length);
  for (let at = 0; at < ordered.length; at += 1) {
    out[at] = ordered[at].note;
    if (at % CHECK_EVERY === CHECK_EVERY - 1) yield;
  }
  return out;
}

// Replaces (or adds) one note's entry, keeping the order of lower-cased paths.
export function withNote(index: NoteIndex, meta: NoteMeta): NoteIndex {
  const notes = index.notes.filter((note) => note.path !== meta.path);
  let at = notes.findIndex((note) => compareLowerPaths(note.path, meta.path) > 0);
  if (at < 0) at = notes.length;
  notes.splice(at, 0, meta);
  return { ...index, notes };
}

// Whether a tab may show `path`: a file of the tree that is not an attachment. Looked up along the
// path's folders rather than by collecting every file first, which for a large vault would cost
// a long task at every opening.
export function knownFileIn(tree: TreeNode[]): { has(path: string): boolean } {
  return {
    has(path) {
      const parts = path.split("/");
      let nodes = tree;
      for (let depth = 0; depth < parts.length; depth += 1) {
        const prefix = parts.slice(0, depth + 1).join("/");
        const node = nodes.find((candidate) => candidate.path === prefix);
        if (!node) return false;
        if (depth === parts.length - 1) return !node.is_dir && node.file_type !== "attachment" && !isAttachmentPath(node.path);
        if (!node.is_dir) return false;
        nodes = node.children;
      }
      return false;
    },
  };
}

export function allFiles(tree: TreeNode[]): Set<string> {
  return runNow(allFilesTask(tree));
}

// The paths of every file of the tree, collected in steps for `runSliced`.
export function* allFilesTask(tree: TreeNode[]): SlicedTask<Set<string>> {
  const files = new Set<string>();
  let sinceCheck = 0;
  const pending: TreeNode[][] = [tree];
  while (pending.length > 0) {
    for (const node of pending.pop()!) {
      if (node.is_dir) pending.push(node.children);
      else files.add(node.path);
      if (++sinceCheck === CHECK_EVERY) {
        sinceCheck = 0;
        yield;
      }
    }
  }
  return files;
}

// The path a new note gets for a title: the trimmed title (or the untitled text) in the folder,
// with " 1", " 2", … added while an indexed note has that path in any letter case.
export function newNotePath(notes: NoteMeta[], folder: string, title: string, untitled: string): string {
  const base = title.trim() || untitled;
  const taken = new Set(notes.map((note) => note.path.toLowerCase()));
  const pathFor = (name: string) => (folder ? `${folder}/${name}.md` : `${name}.md`);
  let candidate = pathFor(base);
  for (let n = 1; taken.has(candidate.toLowerCase()); n += 1) candidate = pathFor(`${base} ${n}`);
  return candidate;
}

// The tree with a file the interface itself just created, so that the tree shows it at once
// instead of after the next refresh from disk. Missing folders on its way are added; a file the
// tree already holds leaves it unchanged.
export function withCreatedFile(tree: TreeNode[], path: string, modifiedMs: number): TreeNode[] {
  const parts = path.split("/");
  const insert = (nodes: TreeNode[], depth: number): TreeNode[] => {
    const prefix = parts.slice(0, depth + 1).join("/");
    if (depth === parts.length - 1) {
      if (nodes.some((node) => node.path === prefix)) return nodes;
      const lower = prefix.toLowerCase();
      const file_type = lower.endsWith(".md") ? "md" : lower.endsWith(".canvas") ? "canvas" : "attachment";
      return [...nodes, { name: parts[depth], path: prefix, is_dir: false, file_type, modified_ms: modifiedMs, children: [] }];
    }
    const at = nodes.findIndex((node) => node.is_dir && node.path === prefix);
    if (at < 0) {
      const folder: TreeNode = { name: parts[depth], path: prefix, is_dir: true, file_type: "dir", modified_ms: modifiedMs, children: [] };
      return [...nodes, { ...folder, children: insert([], depth + 1) }];
    }
    const children = insert(nodes[at].children, depth + 1);
    if (children === nodes[at].children) return nodes;
    const next = [...nodes];
    next[at] = { ...nodes[at], children };
    return next;
  };
  return insert(tree, 0);
}
