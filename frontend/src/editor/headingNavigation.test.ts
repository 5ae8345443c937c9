import { describe, expect, test } from "vitest";
import { arrayLines, headingLines } from "./markdownScan";
import { neighbourHeading } from "./headingNavigation";

describe("heading navigation", () => {
  const lines = ["---", "# not a heading in front matter", "---", "# One", "text", "```", "# a comment", "```", "## Two", "#tag", "### Three"];

  test("skips the front matter and fenced code", () => {
    expect(headingLines(arrayLines(lines))).toEqual([3, 8, 10]);
  });

  test.each([
    [0, 1, 3],
    [3, 1, 8],
    [10, 1, null],
    [10, -1, 8],
    [5, -1, 3],
    [3, -1, null],
  ] as const)("from line %i in direction %i goes to %j", (current, direction, expected) => {
    expect(neighbourHeading([3, 8, 10], current, direction)).toBe(expected);
  });
});
