// Which link targets name files rather than notes: images (shown inline when embedded) and the
// attachment types that open in their default application.

import { IMAGE_EXTENSIONS, extensionOf, isAttachmentPath } from "../lib/paths";

export function hasImageExtension(path: string): boolean {
  return IMAGE_EXTENSIONS.has(extensionOf(path.trim()));
}

export function hasAttachmentExtension(path: string): boolean {
  return isAttachmentPath(path.trim());
}

function percentDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

// An ordinary Markdown link points at an attachment when its address, without query or fragment and
// percent-decoded, has an attachment extension and stays a plain relative path; an address with a
// folder that does not start with "." is read relative to the note ("./" + address).
export function attachmentLinkPath(address: string): string | null {
  const bare = address.split(/[?#]/, 1)[0];
  const decoded = percentDecode(bare);
  if (!hasAttachmentExtension(decoded)) return null;
  if (/[:\\\u0000-\u001f\u007f]/.test(decoded) || decoded.startsWith("/")) return null;
  return decoded.includes("/") && !decoded.startsWith(".") ? "./" + decoded : decoded;
}

// Where an ordinary Markdown link (not an attachment) leads when followed: web and mail addresses
// go to the page as they are, a relative address of a note is followed like a wiki link, and any
// other scheme ("javascript:", "file:", "data:") is never followed.
export function markdownLinkTarget(address: string): { kind: "url" | "wiki"; target: string } | null {
  const trimmed = address.trim();
  if (/^(?:https?:|mailto:)/i.test(trimmed)) return { kind: "url", target: trimmed };
  if (/^[a-z][a-z0-9+.-]*:/i.test(trimmed)) return null;
  const bare = percentDecode(trimmed.split(/[?#]/, 1)[0]);
  return /\.md$/i.test(bare) ? { kind: "wiki", target: bare.replace(/^\.\//, "") } : null;
}
