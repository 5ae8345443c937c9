// The open tasks of a generated corpus against cmark-gfm's task-list extension: both must find an
// open task with text on the same lines. Debian's `cmark-gfm` is needed; without it the test is
// skipped and says so.

import { execFileSync, spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { readTasks } from "./tasks";

function findCmark(): string | null {
  const probe = spawnSync("cmark-gfm", ["--version"], { encoding: "utf8" });
  return probe.status === 0 ? "cmark-gfm" : null;
}
const cmark = findCmark();

// A small deterministic generator, so that a failure names a note that comes back every run.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

const FRAGMENTS: Array<(n: number) => string> = [
  (n) => `- [ ] task ${n}`,
  (n) => `- [x] done ${n}`,
  (n) => `- [X] Done ${n}`,
  (n) => `* [ ] star ${n}`,
  (n) => `+ [ ] plus ${n}`,
  (n) => `1. [ ] numbered ${n}`,
  (n) => `- [ ] outer ${n}\n  - [ ] nested ${n}\n    - [x] deep ${n}`,
  (n) => `> - [ ] quoted ${n}`,
  (n) => "```\n- [ ] fenced " + n + "\n```",
  (n) => `~~~md\n- [ ] tilde ${n}\n~~~`,
  (n) => `Paragraph ${n}\n\n    - [ ] indented code ${n}`,
  () => "- [ ]",
  () => "- [ ]    ",
  (n) => `Text with [ ] inside ${n}`,
  (n) => `- [ ]tight ${n}`,
  (n) => `- [ ] *emphasis* and \`code\` ${n}`,
  (n) => `<div>\n- [ ] html ${n}\n</div>`,
  (n) => `| a | b |\n|---|---|\n| [ ] | cell ${n} |`,
  (n) => `# Heading ${n}`,
  (n) => `- item ${n}\n- [ ] after item ${n}`,
  (n) => `   - [ ] three spaces ${n}`,
  (n) => `- [ ] lazy ${n}\ncontinued line`,
];

function generate(count: number): string[] {
  const next = random(20250131);
  const notes: string[] = [];
  for (let i = 0; i < count; i += 1) {
    const parts: string[] = [];
    const length = 1 + Math.floor(next() * 8);
    for (let p = 0; p < length; p += 1) {
      parts.push(FRAGMENTS[Math.floor(next() * FRAGMENTS.length)](i * 10 + p));
      parts.push(next() < 0.7 ? "\n\n" : "\n");
    }
    const text = parts.join("");
    notes.push(next() < 0.2 ? text.replace(/\n/g, "\r\n") : text);
  }
  return notes;
}

// Lines (1-based) of cmark-gfm's open task items that have text.
function cmarkOpenLines(text: string): number[] {
  const xml = execFileSync(cmark!, ["--extension", "tasklist", "--extension", "table", "-t", "xml", "--sourcepos"], { input: text, encoding: "utf8" });
  const lines: number[] = [];
  const item = /<tasklist sourcepos="(\d+):\d+-[^"]*" completed="false">\s*(<paragraph)?/g;
  for (let match = item.exec(xml); match; match = item.exec(xml)) if (match[2]) lines.push(Number(match[1]));
  return lines;
}

describe("open tasks against cmark-gfm", () => {
  it.skipIf(cmark === null)("agree on a generated corpus of 2,000 notes", () => {
    const notes = generate(2000);
    let compared = 0;
    for (const [at, text] of notes.entries()) {
      const ours = readTasks(text).tasks;
      const theirs = cmarkOpenLines(text);
      const lineText = (line: number) => text.split(/\r?\n/)[line - 1];
      // Differences by design, listed rather than hidden: cmark-gfm 0.29 does not read a task
      // marker in a list inside a block quote, which the editor's parser (like GitHub) does.
      const inQuote = ours.filter((task) => lineText(task.line).startsWith(">")).map((task) => task.line);
      const expected = [...theirs, ...inQuote].sort((a, b) => a - b);
      expect(ours.map((task) => task.line), `note ${at}: ${JSON.stringify(text)}`).toEqual(expected);
      compared += ours.length;
    }
    expect(compared).toBeGreaterThan(1000);
  }, 120_000);
});
