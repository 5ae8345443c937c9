import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { lineDiff, pageCount, pageOf, shownLine, visibleRows, type LineDiff } from "./lineDiff";

// Rows as compact strings: "a:b" unchanged, "a>b" changed, "-" for a missing side (1-based lines).
function shape(diff: LineDiff): string[] {
  const n = (v: number | null) => (v === null ? "-" : String(v + 1));
  return diff.rows.map((row) => `${n(row.a)}${row.changed ? ">" : ":"}${n(row.b)}`);
}

describe("line comparison", () => {
  it.each([
    ["both empty", "", "", []],
    ["identical", "x\ny", "x\ny", ["1:1", "2:2"]],
    ["one line edited pairs the old beside the new", "a\nb\nc", "a\nB\nc", ["1:1", "2>2", "3:3"]],
    ["an insertion", "a\nc", "a\nb\nc", ["1:1", "->2", "2:3"]],
    ["a deletion at the end", "a\nb", "a", ["1:1", "2>-"]],
    ["empty against text", "", "a\nb", ["->1", "->2"]],
    ["a final LF is a line of its own", "a", "a\n", ["1:1", "->2"]],
    // Two removed and one added line in one run: the first pair shares a row.
    ["a run of two removed and one added", "a\nx\ny\nb", "a\nz\nb", ["1:1", "2>2", "3>-", "4:3"]],
    ["moved line keeps the longest common part", "1\n2\n3\n4", "2\n3\n4\n1", ["1>-", "2:1", "3:2", "4:3", "->4"]],
  ])("%s", (_name, a, b, rows) => {
    const diff = lineDiff(a, b);
    expect(shape(diff)).toEqual(rows);
    expect(diff.changedRows).toBe(rows.filter((r) => r.includes(">")).length);
    expect(diff.large).toBe(false);
  });

  it("pairs 2,000 × 2,000 changed lines by position with the large-edit flag", () => {
    const a = Array.from({ length: 2000 }, (_, i) => `old ${i}`).join("\n");
    const b = Array.from({ length: 2000 }, (_, i) => `new ${i}`).join("\n");
    const diff = lineDiff(a, b);
    expect(diff.large).toBe(true);
    expect(diff.rows).toHaveLength(2000);
    expect(diff.rows[1234]).toEqual({ a: 1234, b: 1234, changed: true });
    // Exactly at the limit the table is still used: 1,023 + 1 squared is 1,048,576.
    const edge = lineDiff(
      Array.from({ length: 1023 }, (_, i) => `x${i}`).join("\n"),
      Array.from({ length: 1023 }, (_, i) => `y${i}`).join("\n"),
    );
    expect(edge.large).toBe(false);
  });

  it("removes and adds as many lines as diff --minimal on a generated corpus", () => {
    let seed = 12345;
    const random = (n: number) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed % n;
    };
    const dir = mkdtempSync(path.join(tmpdir(), "lumaret-diff-"));
    try {
      for (let round = 0; round < 40; round += 1) {
        // A small alphabet makes many repeated lines, where a greedy alignment would go wrong.
        const base = Array.from({ length: 5 + random(60) }, () => `line ${random(6)}`);
        const edited = base.flatMap((line) => {
          const roll = random(10);
          if (roll === 0) return [];
          if (roll === 1) return [line, `line ${random(6)}`];
          if (roll === 2) return [`line ${random(6)}`];
          return [line];
        });
        const a = base.join("\n");
        const b = edited.join("\n");
        writeFileSync(path.join(dir, "a"), a === "" ? "" : a + "\n");
        writeFileSync(path.join(dir, "b"), b === "" ? "" : b + "\n");
        let out = "";
        try {
          out = execFileSync("diff", ["--minimal", path.join(dir, "a"), path.join(dir, "b")], { encoding: "utf8" });
        } catch (error) {
          out = (error as { stdout: string }).stdout;
        }
        const peer = out.split("\n").filter((line) => line.startsWith("< ") || line.startsWith("> ")).length;
        const diff = lineDiff(a, b);
        const ours = diff.rows.reduce((sum, row) => sum + (row.changed ? (row.a !== null ? 1 : 0) + (row.b !== null ? 1 : 0) : 0), 0);
        // A line present on both sides of a changed row counts twice, as diff lists it twice.
        expect(ours, `round ${round}`).toBe(peer);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe("views and pages", () => {
  const diff = lineDiff(
    Array.from({ length: 20 }, (_, i) => `l${i}`).join("\n"),
    Array.from({ length: 20 }, (_, i) => (i === 10 ? "changed" : `l${i}`)).join("\n"),
  );

  it.each([
    ["changes", [10]],
    ["context", [8, 9, 10, 11, 12]],
    ["full", Array.from({ length: 20 }, (_, i) => i)],
  ] as const)("%s shows its rows", (view, lines) => {
    expect(visibleRows(diff, view).map((row) => row.a)).toEqual(lines);
  });

  it("pages hold 80 rows", () => {
    const rows = Array.from({ length: 161 }, (_, i) => i);
    expect([pageCount(0), pageCount(80), pageCount(161)]).toEqual([1, 1, 3]);
    expect(pageOf(rows, 2)).toEqual([160]);
  });

  it.each([
    ["", "blank line"],
    ["text\r", "text␍"],
    ["\r", "␍"],
    ["plain", "plain"],
  ])("draws %j as %j", (line, shown) => {
    expect(shownLine(line, "blank line")).toBe(shown);
  });
});
