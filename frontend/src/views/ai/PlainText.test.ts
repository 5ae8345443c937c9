import { describe, expect, it } from "vitest";
import { textChunks } from "./PlainText";

describe("textChunks", () => {
  it.each([
    ["short", 10, ["short"]],
    ["aaaa\nbbbb\ncccc\n", 10, ["aaaa\nbbbb\n", "cccc\n"]],
    ["abcdefghijklmnop", 5, ["abcde", "fghij", "klmno", "p"]],
  ])("%j in chunks of %i", (text, size, chunks) => {
    expect(textChunks(text, size)).toEqual(chunks);
    expect(textChunks(text, size).join("")).toBe(text);
  });
});
