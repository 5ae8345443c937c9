// Which note a wiki-link target names. A path-like target beats a title and a title beats an alias;
// among equal titles or aliases the note first in lower-cased path order wins, so the answer does not
// depend on the order in which the index happened to list the notes.

// What the editor needs to know of an indexed note. The index's own entries fit this shape.
export interface EditorNote {
  path: string;
  title: string;
  aliases?: readonly string[];
  tags?: readonly string[];
  modified_ms?: number;
}

const FINAL_MD = /\.md$/i;

function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    // A malformed escape is kept as written: the target then simply matches nothing that was encoded.
    return text;
  }
}

// The key a target is looked up under: "./" plus percent escapes is the encoded form the editor itself
// writes for names with link syntax in them; then trimmed, without a final ".md", lower-cased.
export function linkTargetKey(target: string): string {
  let text = target;
  if (text.startsWith("./") && text.includes("%")) text = percentDecode(text.slice(2));
  return text.trim().replace(FINAL_MD, "").toLowerCase();
}

function byPathOrder(a: EditorNote, b: EditorNote): number {
  const la = a.path.toLowerCase();
  const lb = b.path.toLowerCase();
  if (la !== lb) return la < lb ? -1 : 1;
  if (a.path !== b.path) return a.path < b.path ? -1 : 1;
  return (b.modified_ms ?? 0) - (a.modified_ms ?? 0);
}

export class LinkIndex {
  private readonly byKey = new Map<string, EditorNote>();
  readonly notes: readonly EditorNote[];

  constructor(notes: readonly EditorNote[]) {
    const ordered = [...notes].sort(byPathOrder);
    const seenPaths = new Set<string>();
    const unique: EditorNote[] = [];
    for (const note of ordered) {
      if (seenPaths.has(note.path)) continue;
      seenPaths.add(note.path);
      unique.push(note);
    }
    this.notes = unique;
    // Three passes, each key keeping the first note that claimed it: paths, then titles, then aliases.
    for (const note of unique) this.claim(linkTargetKey(note.path), note);
    for (const note of unique) this.claim(note.title.toLowerCase(), note);
    for (const note of unique) for (const alias of note.aliases ?? []) this.claim(alias.toLowerCase(), note);
  }

  private claim(key: string, note: EditorNote): void {
    if (key !== "" && !this.byKey.has(key)) this.byKey.set(key, note);
  }

  resolve(target: string): EditorNote | null {
    const key = linkTargetKey(target);
    if (key === "") return null;
    return this.byKey.get(key) ?? null;
  }
}

export const IMAGE_EXTENSIONS = ["png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"];

export const ATTACHMENT_EXTENSIONS = [
  "pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "odt", "ods", "odp", "rtf", "csv", "txt", "epub",
  "mp3", "wav", "flac", "aac", "m4a", "ogg", "opus", "wma", "mp4", "mov", "webm", "m4v", "avi", "mkv",
  "heic", "heif", "avif", "tiff", "tif",
];

function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function hasImageExtension(path: string): boolean {
  return IMAGE_EXTENSIONS.includes(extensionOf(path.trim()));
}

export function hasAttachmentExtension(path: string): boolean {
  return ATTACHMENT_EXTENSIONS.includes(extensionOf(path.trim()));
}

// An ordinary Markdown link points at an attachment when its address, without query or fragment and
// percent-decoded, has an attachment extension and stays a plain relative path.
export function attachmentLinkPath(address: string): string | null {
  const bare = address.split(/[?#]/, 1)[0];
  const decoded = percentDecode(bare);
  if (!hasAttachmentExtension(decoded)) return null;
  // eslint-disable-next-line no-control-regex
  if (/[:\\\u0000-\u001f\u007f]/.test(decoded) || decoded.startsWith("/")) return null;
  return decoded.includes("/") && !decoded.startsWith(".") ? "./" + decoded : decoded;
}
