import { describe, expect, it, test } from "vitest";
import type { SearchHit, SearchMatch } from "../../api/types";
import {
  LINE_WORDS,
  NOTE_WORDS,
  autoPage,
  filterHits,
  highlightPieces,
  matchInContext,
  mergePage,
  moreLinesPage,
  nextHitsPage,
  searchTotals,
  showMoreLabel,
  shownHits,
  statusText,
} from "./searchModel";

function lines(from: number, count: number): SearchMatch[] {
  return Array.from({ length: count }, (_, i) => ({
    line: from + i,
    line_text: `line ${from + i}`,
    start: 0,
    end: 4,
    ranges: [[0, 4]] as Array<[number, number]>,
  }));
}

function hit(path: string, lineCount: number, shownLines: number, firstLine = 1): SearchHit {
  return {
    path,
    title: path.replace(/\.md$/, ""),
    matches: lines(firstLine, shownLines),
    line_count: lineCount,
    occurrence_count: lineCount * 2,
  };
}

describe("the path filter", () => {
  const hits = [hit("proj/2024/plan.md", 1, 1), hit("proj/2023/plan.md", 1, 1), hit("2024/Projects.md", 1, 1), hit("notes/x.md", 1, 1)];

  it.each([
    ["", ["proj/2024/plan.md", "proj/2023/plan.md", "2024/Projects.md", "notes/x.md"]],
    // Every word must occur, in any order and letter case.
    ["proj 2024", ["proj/2024/plan.md", "2024/Projects.md"]],
    ["  PROJ   2024 ", ["proj/2024/plan.md", "2024/Projects.md"]],
    ["2023", ["proj/2023/plan.md"]],
    ["zzz", []],
  ])("%j keeps %j", (filter, paths) => {
    expect(filterHits(hits, filter).map((h) => h.path)).toEqual(paths);
  });
});

describe("which hits are shown and which pages are asked for", () => {
  const hits = [hit("a.md", 3, 3), hit("b.md", 45, 20), hit("c.md", 2, 0), hit("d.md", 5, 5), hit("e.md", 1, 0)];

  it("shows the leading hits that carry lines", () => {
    expect(shownHits(hits).map((h) => h.path)).toEqual(["a.md", "b.md"]);
    expect(nextHitsPage(hits)).toEqual({ paths: ["c.md", "e.md"], offset: 0 });
    expect(autoPage(hits)).toBeNull();
  });

  it("pages the first filtered paths when the filter leaves a first hit without lines", () => {
    const many = Array.from({ length: 30 }, (_, i) => hit(`x/${i}.md`, 1, 0));
    expect(autoPage(many)).toEqual({ paths: many.slice(0, 20).map((h) => h.path), offset: 0 });
    expect(autoPage([])).toBeNull();
  });

  it("asks a note for the lines after the ones shown", () => {
    expect(moreLinesPage(hits[1])).toEqual({ paths: ["b.md"], offset: 20 });
    expect(moreLinesPage(hits[0])).toBeNull();
  });
});

describe("merging a page into the hits", () => {
  it.each([
    {
      name: "appends the lines after the offset and takes the page's counts",
      before: [hit("a.md", 3, 3), hit("b.md", 45, 20)],
      page: { paths: ["b.md"], offset: 20 },
      answer: [hit("b.md", 46, 20, 21)],
      expected: [
        ["a.md", 3, [1, 2, 3]],
        ["b.md", 46, [...Array.from({ length: 40 }, (_, i) => i + 1)]],
      ],
    },
    {
      name: "drops a paged note that no longer matches and leaves notes outside the page alone",
      before: [hit("a.md", 3, 3), hit("b.md", 2, 0), hit("c.md", 4, 0)],
      page: { paths: ["b.md", "c.md"], offset: 0 },
      answer: [hit("c.md", 4, 4)],
      expected: [
        ["a.md", 3, [1, 2, 3]],
        ["c.md", 4, [1, 2, 3, 4]],
      ],
    },
    {
      // The note lost lines since the first answer: no more old lines are kept than it now has.
      name: "keeps no more old lines than the note now has",
      before: [hit("b.md", 45, 20)],
      page: { paths: ["b.md"], offset: 20 },
      answer: [{ ...hit("b.md", 15, 0), matches: [] }],
      expected: [["b.md", 15, Array.from({ length: 15 }, (_, i) => i + 1)]],
    },
  ])("$name", ({ before, page, answer, expected }) => {
    const merged = mergePage(before, page, answer);
    expect(merged.map((h) => [h.path, h.line_count, h.matches.map((m) => m.line)])).toEqual(expected);
  });
});

describe("count texts", () => {
  const hits = [hit("a.md", 1, 1), hit("b.md", 3, 3)];

  it("reads matches, lines and notes in both languages", () => {
    const totals = searchTotals(hits);
    expect(totals).toEqual({ matches: 8, lines: 4, notes: 2 });
    expect(statusText("ru", totals)).toBe("8 совпадений · 4 строки · 2 заметки");
    expect(statusText("en", totals)).toBe("8 matches · 4 lines · 2 notes");
    expect(statusText("ru", { matches: 21, lines: 1, notes: 1 })).toBe("21 совпадение · 1 строка · 1 заметка");
    expect(statusText("en", { matches: 1, lines: 1, notes: 1 })).toBe("1 match · 1 line · 1 note");
  });

  it.each([
    ["ru", 45, LINE_WORDS, "Ещё 20 строк"],
    ["en", 45, LINE_WORDS, "Show 20 more lines"],
    ["ru", 3, NOTE_WORDS, "Ещё 3 заметки"],
    ["en", 1, NOTE_WORDS, "Show 1 more note"],
    ["ru", 21, NOTE_WORDS, "Ещё 20 заметок"],
  ] as const)("%s with %i remaining reads %j", (language, remaining, words, label) => {
    expect(showMoreLabel(language, remaining, words)).toBe(label);
  });
});

describe("highlighting", () => {
  it.each([
    ["find me here", [[5, 7]], ["find ", "[me]", " here"]],
    ["aaaa", [[2, 4], [0, 2]], ["[aa]", "[aa]"]],
    // Overlapping and out-of-line ranges are clipped; UTF-16 offsets address surrogate pairs whole.
    ["ab😀cd", [[1, 4], [2, 3], [5, 99]], ["a", "[b😀]", "c", "[d]"]],
    ["plain", [], ["plain"]],
  ] as const)("%j with %j", (line, ranges, expected) => {
    const pieces = highlightPieces(line, ranges as unknown as Array<[number, number]>);
    expect(pieces.map((p) => (p.marked ? `[${p.text}]` : p.text))).toEqual(expected);
  });
});

describe("a result line starts a little before its first match", () => {
  const long = "Это очень длинная строка заметки, в которой слово находится далеко от начала строки";
  test.each([
    // A match near the start: the line as it is.
    ["near the start", "короткая строка", [[9, 15]] as Array<[number, number]>, "короткая строка", "строка"],
    // A match far in: cut at a blank before it, with an ellipsis, the mark moved along.
    ["far in", long, [[long.indexOf("слово"), long.indexOf("слово") + 5]] as Array<[number, number]>, "…заметки, в которой слово находится далеко от начала строки", "слово"],
    // No match at all (a path hit): unchanged.
    ["no match", long, [] as Array<[number, number]>, long, null],
  ])("%s", (_name, line, ranges, text, marked) => {
    const shown = matchInContext(line, ranges);
    expect(shown.text).toBe(text);
    const pieces = highlightPieces(shown.text, shown.ranges);
    expect(pieces.find((piece) => piece.marked)?.text ?? null).toBe(marked);
  });
});
