import { describe, expect, test } from "vitest";
import { embedSection } from "./embedSection";

const note = [
  "---",
  "tags: [a]",
  "---",
  "Intro text.",
  "## Part A",
  "alpha",
  "### Sub",
  "sub text",
  "```sh",
  "# a comment, not a heading",
  "```",
  "## Part B",
  "beta",
  "# Top",
  "top",
].join("\n");

describe("embedded note text", () => {
  test.each([
    [null, note.split("\n").slice(3).join("\n")],
    ["part a", "## Part A\nalpha\n### Sub\nsub text\n```sh\n# a comment, not a heading\n```"],
    ["Sub", "### Sub\nsub text\n```sh\n# a comment, not a heading\n```"],
    ["Part B", "## Part B\nbeta"],
    ["Top", "# Top\ntop"],
    ["a comment, not a heading", ""],
    ["Missing", ""],
  ])("from heading %j", (heading, expected) => {
    expect(embedSection(note, heading)).toBe(expected);
  });

  test("is cut to 500 characters", () => {
    expect(embedSection("x".repeat(800), null)).toHaveLength(500);
  });
});
