/// <reference types="node" />
// The interface's parser against the back-end's, over the same generated notes: every NoteMeta must
// be equal. The back-end's parser runs as the parse_notes tool of the C++ build; the test script
// passes its path in LUMARET_PARSE_NOTES.

import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { parseNoteMeta } from "./noteParser";

function toolPath(): string | null {
  const named = process.env.LUMARET_PARSE_NOTES;
  if (named) return named;
  const build = process.env.LUMARET_BUILD_DIR;
  const candidate = build ? path.join(build, "parse_notes") : null;
  return candidate && existsSync(candidate) ? candidate : null;
}

// A small seeded generator, so that a failure can be reproduced.
function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Pieces that sit on the edges of the rules: marks, quotes, brackets, Unicode letters, digits and
// spaces of several kinds, characters outside the Basic Multilingual Plane.
const WORDS = [
  "note", "Заметка", "тег", "日本語", "é", "e\u0301", "x1", "123", "2024-01", "a/b/", "_u", "Ǆ", "ΣΑΣ", "İ",
  "😀", "𝔘𝔫𝔦", "٣", "Ⅻ", "²", "a-b", "#", "##", "[[", "]]", "|", "`", "``", "```", "~~~", "'", '"', ":",
  "-", "- ", ",", ".", "...", "---", "(", ")", "\t", " ", "  ", "\u00a0", "\u2003", "\u3000", "\u200b",
  "\ufeff", "\u0085", "\r", "[", "]", "tags", "Tags", "alias", "aliases", "title", "/", "\\", "#a", "#Тег",
  "#1", "#_", "x#y", "[[Link]]", "[[A#H|S]]", "[[#H]]", "[[|S]]", "`code`", "#😀", "#a😀b",
];

const LINE_STARTS = ["", "", "", "# ", "## ", "###### ", "####### ", "  # ", "#", "- ", "  - ", "```", "````js", "~~~", "---", "...", "tags: ", "aliases: ", "key:", "Tags: [", "alias:\t"];

function line(next: () => number): string {
  const pick = <T,>(list: readonly T[]) => list[Math.floor(next() * list.length)];
  let text = next() < 0.5 ? pick(LINE_STARTS) : "";
  const words = Math.floor(next() * 8);
  for (let i = 0; i < words; i += 1) text += pick(WORDS) + (next() < 0.6 ? " " : "");
  if (text.startsWith("Tags: [") && next() < 0.7) text += "]";
  return text;
}

function note(next: () => number): string {
  const lines: string[] = [];
  if (next() < 0.4) {
    lines.push(next() < 0.8 ? "---" : "  ---  ");
    const count = Math.floor(next() * 6);
    for (let i = 0; i < count; i += 1) lines.push(line(next));
    if (next() < 0.85) lines.push(next() < 0.8 ? "---" : "...");
  }
  const count = Math.floor(next() * 12);
  for (let i = 0; i < count; i += 1) lines.push(line(next));
  const ending = next() < 0.3 ? "\r\n" : "\n";
  return lines.join(ending) + (next() < 0.5 ? ending : "");
}

const tool = toolPath();

describe("the interface's parser and the back-end's", () => {
  it.skipIf(tool === null)("agree on every generated note", () => {
    const next = random(20241221);
    const notes = Array.from({ length: 4000 }, (_, n) => ({
      path: n % 7 === 0 ? `dir/sub/N${n}.MD` : `dir/Note ${n}.md`,
      content: note(next),
      modified_ms: 1_700_000_000_000 + n,
    }));
    const run = spawnSync(tool!, [], { input: JSON.stringify(notes), encoding: "utf8", maxBuffer: 1 << 28 });
    expect(run.status, run.stderr).toBe(0);
    const expected = JSON.parse(run.stdout) as unknown[];
    expect(expected).toHaveLength(notes.length);
    for (let n = 0; n < notes.length; n += 1) {
      const ours = parseNoteMeta(notes[n].path, notes[n].content, notes[n].modified_ms);
      expect(ours, JSON.stringify(notes[n].content)).toEqual(expected[n]);
    }
  });
});
