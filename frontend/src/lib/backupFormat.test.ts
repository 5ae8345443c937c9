import { describe, expect, it } from "vitest";
import { formatBackupSize, formatBackupTime } from "./backupFormat";

describe("backup sizes", () => {
  it.each([
    [0, "ru", "0 Б"],
    [1023, "en", "1,023 B"],
    [1024, "ru", "1 КБ"],
    [1536, "ru", "1,5 КБ"],
    [1536, "en", "1.5 KB"],
    // One decimal at most, rounded, and the unit changes exactly at one mebibyte.
    [1048575, "en", "1,024 KB"],
    [1048576, "en", "1 MB"],
    [5 * 1048576 + 524288, "ru", "5,5 МБ"],
  ])("%d bytes in %s read %s", (bytes, language, expected) => {
    expect(formatBackupSize(bytes, language).replace(/\u00a0|\u202f/g, " ")).toBe(expected);
  });
});

describe("backup times", () => {
  it("shows the long date and the seconds in each language", () => {
    const ms = new Date(2026, 2, 5, 7, 8, 9).getTime();
    expect(formatBackupTime(ms, "ru")).toMatch(/5 марта 2026.*07:08:09/);
    expect(formatBackupTime(ms, "en")).toMatch(/5 March 2026.*07:08:09/);
  });
});
