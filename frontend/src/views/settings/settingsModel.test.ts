import { describe, expect, it } from "vitest";
import { normaliseQuery, searchSettings } from "./settingsModel";

describe("settings search", () => {
  it.each([
    ["dark", ["theme"]],
    ["  ТЁМНАЯ  ", ["theme"]],
    ["тем", ["theme"]],
    ["ai", ["aiProvider", "aiBaseUrl", "aiModel", "aiApiKey"]],
    ["ИИ", ["aiProvider", "aiBaseUrl", "aiModel", "aiApiKey"]],
    ["ai url", ["aiBaseUrl"]],
    ["зелёный", ["accent"]],
    ["зеленый", ["accent"]],
    ["stable", ["updates"]],
    ["linux", ["updates"]],
    ["nextcloud", ["cloudSync"]],
    ["gitlab", ["cloudSync"]],
    ["входящие", ["inboxNote"]],
    ["markdown", ["defaultMode"]],
    ["zzz", []],
  ])("%j shows the rows %j", (query, rows) => {
    expect(searchSettings(query, "linux").rows).toEqual(rows);
  });

  it("leaves the shortcut rows out of an ai query, and the git hosts out on android", () => {
    expect(searchSettings("ai", "linux").shortcuts).toEqual([]);
    expect(searchSettings("gitlab", "android").rows).toEqual([]);
  });

  it("shows the whole shortcut table for its title, else the rows that hold the query", () => {
    const all = searchSettings("", "linux").shortcuts.length;
    expect(searchSettings("сочетания", "linux").shortcuts).toHaveLength(all);
    expect(searchSettings("shortcuts", "linux").matches).toEqual(["hotkeys"]);
    expect(searchSettings("ctrl+p", "linux").shortcuts.map((row) => row.keys)).toEqual(["Ctrl+P"]);
    expect(searchSettings("палитра", "linux").matches).toEqual(["hotkeys"]);
    expect(searchSettings("dark", "linux").matches).toEqual(["theme"]);
  });

  it("normalises the query", () => {
    expect(normaliseQuery("  Ёлка \t  ТЁМНАЯ\n")).toBe("елка темная");
  });
});
