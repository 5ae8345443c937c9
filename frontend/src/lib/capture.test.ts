import { describe, expect, it } from "vitest";
import { captureTarget } from "./capture";

describe("captureTarget", () => {
  const at = (y: number, m: number, d: number, h: number, min: number, s = 0) => new Date(y, m - 1, d, h, min, s);
  it.each([
    ["inbox", "", "Ежедневник", at(2026, 12, 27, 10, 0), "Входящие.md"],
    ["inbox", "  ", "Ежедневник", at(2026, 12, 27, 10, 0), "Входящие.md"],
    ["inbox", "Inbox/Later.md", "Ежедневник", at(2026, 12, 27, 10, 0), "Inbox/Later.md"],
    ["daily", "", "", at(2026, 12, 27, 10, 0), "Ежедневник/2026-12-27.md"],
    ["daily", "", "Ежедневник/", at(2026, 12, 27, 10, 0), "Ежедневник/2026-12-27.md"],
    ["daily", "", " Journal//2026 ", at(2026, 12, 27, 10, 0), "Journal/2026/2026-12-27.md"],
    ["daily", "", "Ежедневник", at(2026, 12, 31, 23, 59, 59), "Ежедневник/2026-12-31.md"],
    ["daily", "", "Ежедневник", at(2027, 1, 1, 0, 0, 0), "Ежедневник/2027-01-01.md"],
  ] as const)("%s with inbox %j and folder %j", (mode, inbox, folder, now, path) => {
    expect(captureTarget(mode, { inbox_note: inbox, daily_notes_folder: folder }, now)).toBe(path);
  });
});
