import { describe, expect, test } from "vitest";
import { EditorState } from "@codemirror/state";
import { detectLineEnding, normalizeLineEndings, restoreLineEndings } from "./lineEndings";

describe("line endings", () => {
  test.each([
    ["a\r\nb\r\n", "\r\n", "a\nb\n"],
    ["a\nb", "\n", "a\nb"],
    // A lone-CR file has no CRLF, so it is written back with LF.
    ["a\rb\r", "\n", "a\nb\n"],
    // Any CRLF makes the note a CRLF note; stray LFs join it.
    ["a\r\nb\nc", "\r\n", "a\nb\nc"],
    ["", "\n", ""],
  ])("%j is edited as LF and written back with %j", (original, ending, normalized) => {
    expect(detectLineEnding(original)).toBe(ending);
    expect(normalizeLineEndings(original)).toBe(normalized);
    expect(restoreLineEndings(normalized, detectLineEnding(original))).toBe(normalized.replace(/\n/g, ending));
  });

  test("a CRLF note edited in CodeMirror comes back as CRLF", () => {
    const original = "# Title\r\n\r\nfirst line\r\nsecond line\r\n";
    const ending = detectLineEnding(original);
    const state = EditorState.create({ doc: normalizeLineEndings(original) });
    const edited = state.update({ changes: { from: state.doc.line(3).to, insert: "\nadded" } }).state;
    expect(restoreLineEndings(edited.doc.toString(), ending)).toBe("# Title\r\n\r\nfirst line\r\nadded\r\nsecond line\r\n");
  });
});
