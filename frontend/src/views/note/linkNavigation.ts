// Following a link from a note (the editor, the reading view, an embed's header): which file it names
// and what opening it means — a note at a heading, an image in its tab, an attachment in its default
// application, or a new note for a name nothing resolves to.

import type { NoteMeta } from "../../api/types";
import { fileName, folderOf, IMAGE_EXTENSIONS, extensionOf, isAttachmentPath } from "../../lib/paths";

// eslint-disable-next-line no-control-regex
const UNSAFE_LINK = /[:\\\u0000-\u001f\u007f]/;

// The link's segments applied to a folder: "." is skipped, ".." goes up (and fails above the root),
// an empty segment or one that starts with "." fails.
export function applySegments(folder: string, link: string): string | null {
  const parts = folder === "" ? [] : folder.split("/");
  for (const segment of link.split("/")) {
    if (segment === ".") continue;
    if (segment === "..") {
      if (parts.length === 0) return null;
      parts.pop();
      continue;
    }
    if (segment === "" || segment.startsWith(".")) return null;
    parts.push(segment);
  }
  return parts.length === 0 ? null : parts.join("/");
}

// The file at a path: the exact path wins; otherwise every path equal to it in any letter case.
function matchPath(paths: readonly string[], wanted: string | null): string[] {
  if (wanted === null) return [];
  if (paths.includes(wanted)) return [wanted];
  const lower = wanted.toLowerCase();
  return paths.filter((path) => path.toLowerCase() === lower);
}

// The files (of `paths`, the vault's attachments or images) a link written in `notePath` names.
// A link without "/" or starting with "." is read relative to the note's folder (one starting with
// "." only so); a link with "/" is a vault path first, then relative; a bare name that matches
// nothing beside the note names every file of that name anywhere in the vault.
export function resolveFileLink(paths: readonly string[], link: string, notePath: string, kind: "attachment" | "image" = "attachment"): string[] {
  const wanted = link.trim();
  const hasKind = kind === "attachment" ? isAttachmentPath(wanted) : IMAGE_EXTENSIONS.has(extensionOf(wanted));
  if (!hasKind || UNSAFE_LINK.test(wanted) || wanted.startsWith("/")) return [];
  const relative = matchPath(paths, applySegments(folderOf(notePath), wanted));
  const dotLed = wanted.startsWith(".");
  if (!wanted.includes("/") || dotLed) {
    if (relative.length > 0 || dotLed) return relative;
    const lower = wanted.toLowerCase();
    return paths.filter((path) => fileName(path).toLowerCase() === lower);
  }
  const fromRoot = matchPath(paths, applySegments("", wanted));
  return fromRoot.length > 0 ? fromRoot : relative;
}

// The line of the note's first heading whose text equals `heading` in any letter case.
export function headingLine(note: Pick<NoteMeta, "headings"> | null | undefined, heading: string | null): number | undefined {
  if (!note || heading === null) return undefined;
  const wanted = heading.trim().toLowerCase();
  if (wanted === "") return undefined;
  return note.headings.find((entry) => entry.text.trim().toLowerCase() === wanted)?.line;
}

// Addresses that leave the vault and go to the user's browser or mail program; nothing else (no
// script or file address) is ever opened from a note.
export function isWebAddress(address: string): boolean {
  return /^(?:https?:\/\/|mailto:)/i.test(address.trim());
}

// An ordinary Markdown link to another note ("Other.md", "./folder/Other%20note.md") read as a
// wiki-link target; null when the address is not a relative path.
export function markdownLinkTarget(address: string): string | null {
  const bare = address.trim().split(/[?#]/, 1)[0];
  if (bare === "" || /^[a-z][a-z0-9+.-]*:/i.test(bare) || bare.startsWith("/")) return null;
  let decoded = bare;
  try {
    decoded = decodeURIComponent(bare);
  } catch {
    // A malformed escape is kept as written.
  }
  return decoded.startsWith("./") ? decoded.slice(2) : decoded;
}
