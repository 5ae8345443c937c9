// Keeping paths held elsewhere in the interface (open texts, disk versions, tabs, navigation
// history, bookmarks, recent notes, the tree's own expanded folders and selection) in step with a
// rename, a move or a deletion.
//
// Paths compare exactly, byte for byte, as the back-end compares them: a rename of "a" must not
// touch "ab/c.md", and "A/x.md" is another file than "a/x.md".

// True when `path` is `root` itself or, for a folder, lies below it.
export function isAtOrBelow(path: string, root: string, isDir: boolean): boolean {
  if (path === root) return true;
  return isDir && path.length > root.length && path.startsWith(root) && path[root.length] === "/";
}

// The mapping a rename or move of `oldPath` to `newPath` implies: the entry itself and, for a
// folder, everything below it take the new prefix; every other path is returned unchanged.
export function remapPaths(oldPath: string, newPath: string, isDir: boolean): (path: string) => string {
  return (path: string) => (isAtOrBelow(path, oldPath, isDir) ? newPath + path.slice(oldPath.length) : path);
}

// A list of paths after a mapping, without the duplicates a mapping could produce.
export function remapList(paths: readonly string[], map: (path: string) => string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const path of paths) {
    const next = map(path);
    if (seen.has(next)) continue;
    seen.add(next);
    out.push(next);
  }
  return out;
}

// A path-keyed record (open texts, disk versions) after a mapping. A moved entry wins over one
// that already sat at its new path, since the moved one is what the user now sees there.
export function remapKeys<T>(record: Readonly<Record<string, T>>, map: (path: string) => string): Record<string, T> {
  const out: Record<string, T> = {};
  const moved: Array<[string, T]> = [];
  for (const [path, value] of Object.entries(record)) {
    const next = map(path);
    if (next === path) out[path] = value;
    else moved.push([next, value]);
  }
  for (const [path, value] of moved) out[path] = value;
  return out;
}

export function remapSet(paths: ReadonlySet<string>, map: (path: string) => string): Set<string> {
  return new Set([...paths].map(map));
}

// After a deletion: what stays of a list, a record or a set.
export function dropBelow(paths: readonly string[], root: string, isDir: boolean): string[] {
  return paths.filter((path) => !isAtOrBelow(path, root, isDir));
}

export function dropKeysBelow<T>(record: Readonly<Record<string, T>>, root: string, isDir: boolean): Record<string, T> {
  const out: Record<string, T> = {};
  for (const [path, value] of Object.entries(record)) if (!isAtOrBelow(path, root, isDir)) out[path] = value;
  return out;
}
