// Notes dragged from the file tree arrive as a JSON list of vault paths under their own drag type and
// become wiki links. A name that itself holds link syntax ("#", "|", "[" or "]") would break a plain
// "[[name]]", so such a note is linked by its percent-encoded path with a readable alias.

export const NOTE_DRAG_TYPE = "application/x-lumaret-notes";

export interface NoteDropResult {
  links: string[];
  skipped: number;
}

export function noteLink(path: string): string {
  const name = path.replace(/\.md$/, "");
  if (/[#|[\]]/.test(name)) {
    const encoded = path.split("/").map(encodeURIComponent).join("/");
    return "[[./" + encoded + "|" + name.replace(/[|[\]]/g, " ") + "]]";
  }
  // Resolution drops one final ".md", so a name that still ends with it must be written in full.
  return "[[" + (/\.md$/i.test(name) ? path : name) + "]]";
}

// Only known notes other than the current one, each once, without line breaks, become links.
export function noteDropLinks(payload: string, knownPaths: ReadonlySet<string>, currentPath: string): NoteDropResult {
  let paths: unknown;
  try {
    paths = JSON.parse(payload);
  } catch {
    return { links: [], skipped: 0 };
  }
  if (!Array.isArray(paths)) return { links: [], skipped: 0 };
  const seen = new Set<string>();
  const links: string[] = [];
  let skipped = 0;
  for (const path of paths) {
    const usable =
      typeof path === "string" &&
      path.endsWith(".md") &&
      knownPaths.has(path) &&
      path !== currentPath &&
      !/[\r\n]/.test(path) &&
      !seen.has(path);
    if (!usable) {
      skipped++;
      continue;
    }
    seen.add(path);
    links.push(noteLink(path));
  }
  return { links, skipped };
}
