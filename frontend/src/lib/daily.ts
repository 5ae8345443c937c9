// Dates, daily-note paths, templates and the calendar grid: pure functions shared by the daily-note
// step, the calendar, the template picker, the Today tab and quick capture's daily target.

import type { NoteMeta } from "../api/types";

export const DEFAULT_DAILY_FOLDER = "Ежедневник";
export const DEFAULT_TEMPLATES_FOLDER = "Шаблоны";
export const DAILY_TEMPLATE_NAME = "Ежедневная заметка.md";

// The daily folder as every user of it must see it. A trailing or doubled slash would otherwise
// make the created path ("Journal//D.md") differ from the one looked up, so the calendar shows no
// dots and a second Alt+D fails on the existing file; a leading slash reads as an absolute path.
export function normaliseFolder(folder: string, fallback: string): string {
  const cleaned = folder
    .trim()
    .replace(/\\/g, "/")
    .replace(/\/{2,}/g, "/")
    .replace(/^\/+|\/+$/g, "")
    .trim();
  return cleaned === "" ? fallback : cleaned;
}

export function normaliseDailyFolder(folder: string): string {
  return normaliseFolder(folder, DEFAULT_DAILY_FOLDER);
}

const two = (n: number) => String(n).padStart(2, "0");

// The local date as YYYY-MM-DD.
export function dateText(date: Date): string {
  return `${String(date.getFullYear()).padStart(4, "0")}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

// The local time as HH:MM (24 hours).
export function timeText(date: Date): string {
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

export function isDateText(text: string): boolean {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  const [y, m, d] = text.split("-").map(Number);
  const date = new Date(y, m - 1, d);
  return date.getFullYear() === y && date.getMonth() === m - 1 && date.getDate() === d;
}

export function dailyPath(folder: string, date: string): string {
  return `${normaliseDailyFolder(folder)}/${date}.md`;
}

export function templatePath(templatesFolder: string): string {
  return `${normaliseFolder(templatesFolder, DEFAULT_TEMPLATES_FOLDER)}/${DAILY_TEMPLATE_NAME}`;
}

export function defaultDailyContent(date: string): string {
  return `# ${date}\n\n## План на день\n\n- [ ] \n`;
}

// The three fields are replaced literally: split and join, so that "$&" or "$1" in a title stays
// as written. Nothing else in a template is interpreted.
export function fillTemplate(template: string, title: string, now: Date): string {
  return template.split("{{date}}").join(dateText(now)).split("{{time}}").join(timeText(now)).split("{{title}}").join(title);
}

// A template appended to a note's text: one blank line between them when the text is not empty,
// and the inserted text in the note's own line ending.
export function appendTemplate(text: string, template: string): string {
  const crlf = text.includes("\r\n");
  const inserted = crlf ? template.replace(/\r?\n/g, "\r\n") : template.replace(/\r\n/g, "\n");
  if (text === "") return inserted;
  const eol = crlf ? "\r\n" : "\n";
  const trimmed = text.replace(/(\r?\n)+$/, "");
  return trimmed + eol + eol + inserted;
}

export function findNote(notes: readonly NoteMeta[], path: string): NoteMeta | undefined {
  const lower = path.toLowerCase();
  return notes.find((note) => note.path.toLowerCase() === lower);
}

// The notes of the templates folder, in index order.
export function templateNotes(notes: readonly NoteMeta[], templatesFolder: string): NoteMeta[] {
  const prefix = normaliseFolder(templatesFolder, DEFAULT_TEMPLATES_FOLDER).toLowerCase() + "/";
  return notes.filter((note) => note.path.toLowerCase().startsWith(prefix));
}

// The dates (YYYY-MM-DD) that have a daily note.
export function dailyDates(notes: readonly NoteMeta[], folder: string): Set<string> {
  const prefix = normaliseDailyFolder(folder).toLowerCase() + "/";
  const dates = new Set<string>();
  for (const note of notes) {
    if (!note.path.toLowerCase().startsWith(prefix)) continue;
    if (isDateText(note.title)) dates.add(note.title);
  }
  return dates;
}

export interface CalendarCell {
  day: number;
  date: string;
}

// A Monday-first month grid: empty cells (null) before the 1st, then the days.
export function calendarGrid(year: number, month: number): Array<CalendarCell | null> {
  const leading = (new Date(year, month, 1).getDay() + 6) % 7;
  const days = new Date(year, month + 1, 0).getDate();
  const cells: Array<CalendarCell | null> = Array.from({ length: leading }, () => null);
  for (let day = 1; day <= days; day += 1) cells.push({ day, date: dateText(new Date(year, month, day)) });
  return cells;
}

export function stepMonth(year: number, month: number, step: number): { year: number; month: number } {
  const total = year * 12 + month + step;
  return { year: Math.floor(total / 12), month: ((total % 12) + 12) % 12 };
}

const MONTHS = {
  ru: ["Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль", "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"],
  en: ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"],
};
const WEEKDAYS = {
  ru: ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"],
  en: ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"],
};

export function monthTitle(language: string, year: number, month: number): string {
  return `${(language === "en" ? MONTHS.en : MONTHS.ru)[month]} ${year}`;
}

export function weekdayNames(language: string): readonly string[] {
  return language === "en" ? WEEKDAYS.en : WEEKDAYS.ru;
}
