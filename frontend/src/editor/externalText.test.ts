import { describe, expect, test } from "vitest";
import { EditorSelection, EditorState } from "@codemirror/state";
import { history, undo } from "@codemirror/commands";
import { externalTextTransaction, minimalReplacement } from "./externalText";

describe("minimal replacement", () => {
  test.each([
    ["abc", "abc", null],
    ["hello world", "hello brave world", { from: 6, to: 6, insert: "brave " }],
    ["aaa", "aa", { from: 2, to: 3, insert: "" }],
    ["one\ntwo\nthree", "one\n2\nthree", { from: 4, to: 7, insert: "2" }],
    ["", "new", { from: 0, to: 0, insert: "new" }],
    ["old", "", { from: 0, to: 3, insert: "" }],
    // A changed emoji is replaced whole, never half of its surrogate pair.
    ["x😀y", "x😃y", { from: 1, to: 3, insert: "😃" }],
  ])("%j → %j", (before, after, expected) => {
    const replacement = minimalReplacement(before, after);
    expect(replacement).toEqual(expected);
    if (replacement) expect(before.slice(0, replacement.from) + replacement.insert + before.slice(replacement.to)).toBe(after);
  });
});

describe("an outside text", () => {
  function typed(doc: string, cursor: number) {
    let state = EditorState.create({ doc, selection: EditorSelection.cursor(cursor), extensions: [history()] });
    state = state.update({ changes: { from: cursor, insert: "!" }, selection: EditorSelection.cursor(cursor + 1), userEvent: "input.type" }).state;
    return state;
  }

  test("is applied without an undo step, and undo still takes back the user's own typing", () => {
    let state = typed("first\nsecond", 5);
    state = state.update(externalTextTransaction(state, "first!\nsecond\nthird from sync", true)!).state;
    expect(state.doc.toString()).toBe("first!\nsecond\nthird from sync");
    // The cursor stayed where the user was typing.
    expect(state.selection.main.head).toBe(6);
    undo({ state, dispatch: (tr) => (state = tr.state) });
    expect(state.doc.toString()).toBe("first\nsecond\nthird from sync");
    expect(undo({ state, dispatch: (tr) => (state = tr.state) })).toBe(false);
  });

  test("that replaces everything moves a cursor at 0 to its end in live mode only", () => {
    const empty = EditorState.create({ doc: "" });
    expect(empty.update(externalTextTransaction(empty, "loaded text", true)!).state.selection.main.head).toBe(11);
    expect(empty.update(externalTextTransaction(empty, "loaded text", false)!).state.selection.main.head).toBe(0);
    const partial = EditorState.create({ doc: "keep this" });
    expect(partial.update(externalTextTransaction(partial, "keep that", true)!).state.selection.main.head).toBe(0);
  });
});
