// A note keeps the line ending it was written with. CodeMirror splits a document at CRLF, CR and LF
// alike and hands back LF-joined text, so the editor remembers which separator to restore: CRLF when
// the original text held one, else LF (a lone-CR file is written back with LF, like any other text
// without CRLF).

export type LineEnding = "\r\n" | "\n";

export function detectLineEnding(text: string): LineEnding {
  return text.includes("\r\n") ? "\r\n" : "\n";
}

// The text as the editor holds it: every CRLF, CR or LF becomes LF.
export function normalizeLineEndings(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

// The editor's LF-joined text in the note's own line ending.
export function restoreLineEndings(text: string, ending: LineEnding): string {
  return ending === "\n" ? text : text.replace(/\n/g, ending);
}
