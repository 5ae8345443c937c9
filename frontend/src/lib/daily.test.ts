import { describe, expect, it } from "vitest";
import type { NoteMeta } from "../api/types";
import {
  appendTemplate,
  calendarGrid,
  dailyDates,
  dailyPath,
  defaultDailyContent,
  fillTemplate,
  monthTitle,
  normaliseDailyFolder,
  stepMonth,
  templateNotes,
  templatePath,
  weekdayNames,
} from "./daily";

const note = (path: string, title = path.replace(/^.*\//, "").replace(/\.md$/, "")): NoteMeta => ({
  path,
  title,
  headings: [],
  wikilinks: [],
  tags: [],
  aliases: [],
  frontmatter: [],
  modified_ms: 1,
  word_count: 0,
});

describe("daily folder", () => {
  it.each([
    ["Journal", "Journal", "Journal/2025-01-31.md"],
    ["Journal/", "Journal", "Journal/2025-01-31.md"],
    ["/Journal/", "Journal", "Journal/2025-01-31.md"],
    ["Journal\\2025", "Journal/2025", "Journal/2025/2025-01-31.md"],
    ["a//b", "a/b", "a/b/2025-01-31.md"],
    ["  ", "Ежедневник", "Ежедневник/2025-01-31.md"],
    ["", "Ежедневник", "Ежедневник/2025-01-31.md"],
    [" / ", "Ежедневник", "Ежедневник/2025-01-31.md"],
  ])("%j normalises to %j", (folder, normalised, path) => {
    expect(normaliseDailyFolder(folder)).toBe(normalised);
    expect(dailyPath(folder, "2025-01-31")).toBe(path);
  });

  it("finds the daily template in the templates folder", () => {
    expect(templatePath("Шаблоны/")).toBe("Шаблоны/Ежедневная заметка.md");
  });
});

describe("daily content and templates", () => {
  it("gives the default content of a new daily note", () => {
    expect(defaultDailyContent("2025-03-04")).toBe("# 2025-03-04\n\n## План на день\n\n- [ ] \n");
  });

  const at = new Date(2025, 2, 4, 9, 5);
  it.each([
    ["{{title}} {{date}} {{time}}", "Plan", "Plan 2025-03-04 09:05"],
    ["{{title}}", "A $& $1 B", "A $& $1 B"],
    ["{{date}}{{date}} {{ title }}", "x", "2025-03-042025-03-04 {{ title }}"],
    ["<script>{{title}}</script> ${1}", "t", "<script>t</script> ${1}"],
  ])("fills %j with the title %j", (template, title, filled) => {
    expect(fillTemplate(template, title, at)).toBe(filled);
  });

  it.each([
    ["", "T\n", "T\n"],
    ["body", "T\n", "body\n\nT\n"],
    ["body\n\n\n", "T\n", "body\n\nT\n"],
    ["a\r\nb\r\n", "T\nU\n", "a\r\nb\r\n\r\nT\r\nU\r\n"],
    ["a\nb", "T\r\n", "a\nb\n\nT\n"],
  ])("appends to %j", (text, template, result) => {
    expect(appendTemplate(text, template)).toBe(result);
  });

  it("lists template notes and daily dates without regard to case", () => {
    const notes = [note("шаблоны/Встреча.md"), note("Шаблонытоже.md"), note("journal/2025-01-31.md"), note("Journal/Idea.md"), note("Journal/2025-02-30.md"), note("2025-01-01.md")];
    expect(templateNotes(notes, "Шаблоны").map((n) => n.path)).toEqual(["шаблоны/Встреча.md"]);
    expect([...dailyDates(notes, "Journal/")]).toEqual(["2025-01-31"]);
  });
});

describe("calendar grid", () => {
  const leading = (year: number, month: number) => calendarGrid(year, month).findIndex((cell) => cell !== null);
  it.each([
    [2027, 1, 0, 28],
    [2026, 2, 6, 31],
    [2024, 1, 3, 29],
  ])("%i-%i has %i leading cells and %i days", (year, month, lead, days) => {
    const grid = calendarGrid(year, month);
    expect(leading(year, month)).toBe(lead);
    expect(grid.length - lead).toBe(days);
    expect(grid[lead]?.date).toBe(`${year}-${String(month + 1).padStart(2, "0")}-01`);
  });

  it.each([
    [2026, 11, 1, { year: 2027, month: 0 }],
    [2027, 0, -1, { year: 2026, month: 11 }],
    [2026, 5, 0, { year: 2026, month: 5 }],
  ])("steps from %i-%i by %i", (year, month, step, result) => {
    expect(stepMonth(year, month, step)).toEqual(result);
  });

  it.each([
    ["ru", "Февраль 2027", "Пн", "Вс"],
    ["en", "February 2027", "Mo", "Su"],
  ])("names months and weekdays in %s", (language, title, first, last) => {
    expect(monthTitle(language, 2027, 1)).toBe(title);
    expect(weekdayNames(language)[0]).toBe(first);
    expect(weekdayNames(language)[6]).toBe(last);
  });
});
