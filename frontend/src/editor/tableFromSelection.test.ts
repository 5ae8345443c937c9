import { describe, expect, test } from "vitest";
import { TABLE_MAX_CHARS, TABLE_MAX_COLUMNS, TABLE_MAX_ROWS, tableFromText } from "./tableFromSelection";

function table(text: string, language = "ru"): string[] | null {
  return tableFromText(text, language)?.table.split("\n") ?? null;
}

describe("table from selection", () => {
  test.each([
    ["two ;-rows: the first is the header", "a;b\nc;d", ["| a | b |", "| --- | --- |", "| c | d |"]],
    ["tabs win over ; and ,", "a;1\tb,2\nc;3\td,4", ["| a;1 | b,2 |", "| --- | --- |", "| c;3 | d,4 |"]],
    ["commas when not every row has ;", "a,b;\nc,d", ["| a | b; |", "| --- | --- |", "| c | d |"]],
    ["quoted cells with doubled quotes", '"x; y";"say ""hi"""\n1;2', ['| x; y | say "hi" |', "| --- | --- |", "| 1 | 2 |"]],
    ["bars and backslashes are escaped", "a|b\tc\\d\ne\tf", ["| a\\|b | c\\\\d |", "| --- | --- |", "| e | f |"]],
    ["a single line gets numbered headers and an empty second column", "x", ["| Столбец 1 | Столбец 2 |", "| --- | --- |", "| x |  |"]],
    ["one row of several cells keeps them as data", "a\tb\tc", ["| Столбец 1 | Столбец 2 | Столбец 3 |", "| --- | --- | --- |", "| a | b | c |"]],
    ["one column of several rows", "x\ny", ["| Столбец 1 | Столбец 2 |", "| --- | --- |", "| x |  |", "| y |  |"]],
    ["a final line break adds no row", "a;b\nc;d\n", ["| a | b |", "| --- | --- |", "| c | d |"]],
    ["CRLF selections", "a;b\r\nc;d", ["| a | b |", "| --- | --- |", "| c | d |"]],
  ])("%s", (_name, text, expected) => {
    expect(table(text)).toEqual(expected);
  });

  test("English header words", () => {
    expect(table("x", "en")?.[0]).toBe("| Column 1 | Column 2 |");
  });

  test("the cursor goes to the first data cell", () => {
    const result = tableFromText("a;b\nc;d", "ru")!;
    expect(result.table.slice(result.cursor)).toBe("c | d |");
  });

  test.each([
    ["rows with different cell counts", "a;b\nc;d;e"],
    ["an unclosed quote", '"a;b\nc;d'],
    ["an empty selection", ""],
    ["too many columns", Array.from({ length: TABLE_MAX_COLUMNS + 1 }, (_, i) => `c${i}`).join("\t")],
    ["too many rows", Array.from({ length: TABLE_MAX_ROWS + 1 }, (_, i) => `r${i}`).join("\n")],
    ["too many characters", "x".repeat(TABLE_MAX_CHARS + 1)],
  ])("refuses %s", (_name, text) => {
    expect(tableFromText(text, "ru")).toBeNull();
  });

  test("the limits themselves are allowed", () => {
    expect(tableFromText(Array.from({ length: TABLE_MAX_ROWS }, (_, i) => `r${i};v`).join("\n"), "ru")).not.toBeNull();
    expect(tableFromText(Array.from({ length: TABLE_MAX_COLUMNS }, (_, i) => `c${i}`).join("\t"), "ru")).not.toBeNull();
  });
});
