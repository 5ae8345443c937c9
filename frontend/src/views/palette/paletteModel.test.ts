import { describe, expect, it } from "vitest";
import { PALETTE_COMMAND_IDS, matchCommands, paletteCommands, type PaletteActions, type PaletteContext } from "./paletteModel";

const ran: string[] = [];
const actions = Object.fromEntries(PALETTE_COMMAND_IDS.map((id) => [id, () => ran.push(id)])) as unknown as PaletteActions;
const everyView = () => true;
const full: PaletteContext = { narrow: false, sidebarsShown: true, noteActive: true, built: everyView };

describe("palette commands", () => {
  it("lists the 27 commands in order with labels stripped of their chords", () => {
    const commands = paletteCommands("ru", full, actions);
    expect(commands).toHaveLength(27);
    expect(commands.slice(0, 4).map((c) => [c.label, c.shortcut])).toEqual([
      ["Новая заметка", "Ctrl+N"],
      ["Новый холст", undefined],
      ["Сегодня", undefined],
      ["Скрыть боковые панели", "Ctrl+."],
    ]);
    // Only Ctrl and Alt chords are stripped; the help entry keeps "(F1)" and shows F1 as its badge.
    expect(commands.at(-2)).toMatchObject({ id: "help", label: "Справка (F1)", shortcut: "F1" });
    commands.find((c) => c.id === "syncNow")!.run();
    expect(ran.at(-1)).toBe("syncNow");
  });

  it.each([
    [{ narrow: true, sidebarsShown: true, noteActive: true, built: everyView }, ["toggleSidebars", "resetSidebarWidths"]],
    [{ narrow: false, sidebarsShown: true, noteActive: false, built: everyView }, ["exportHtml", "printPdf"]],
  ])("leaves out what does not apply in %j", (context, missing) => {
    const ids = paletteCommands("en", context, actions).map((c) => c.id);
    expect(ids).toHaveLength(25);
    for (const id of missing) expect(ids).not.toContain(id);
  });

  it("leaves out the commands of views this build does not have, and lists them once they are built", () => {
    const without = (missing: string[]) => paletteCommands("en", { ...full, built: (view) => !missing.includes(view) }, actions).map((c) => c.id);
    expect(without(["sync"])).toEqual(PALETTE_COMMAND_IDS.filter((id) => id !== "cloudSync" && id !== "syncNow"));
    const none = without(["today", "graph", "bases", "canvas", "ai", "settings", "sync", "help", "quickCapture"]);
    for (const id of ["newCanvas", "today", "graph", "notesTable", "quickCapture", "ai", "cloudSync", "syncNow", "help", "settings"]) {
      expect(none).not.toContain(id);
    }
    expect(none).toContain("newNote");
    expect(none).toContain("vaultCheck");
  });

  it("offers restoring the sidebars when none is shown", () => {
    const toggle = paletteCommands("en", { ...full, sidebarsShown: false }, actions).find((c) => c.id === "toggleSidebars");
    expect(toggle?.label).toBe("Restore sidebars");
  });
});

describe("palette matching", () => {
  it.each([
    ["en", "ctrl + n", ["newNote"]],
    ["en", "CTRL+N", ["newNote"]],
    ["en", "ctrl+shift", ["search", "syncNow"]],
    ["en", "sync now", ["syncNow"]],
    ["en", "now sync", ["syncNow"]],
    // "ё" and "е" are one letter for matching, in the query and in the labels.
    ["ru", "ежедневная", ["dailyNote"]],
    ["ru", "ЕЖЕДНЁВНАЯ", ["dailyNote"]],
    ["ru", "ещё", []],
    ["en", "alt + t", ["insertTemplate"]],
    ["en", "xyz", []],
  ])("%s %j finds %j", (language, query, ids) => {
    const commands = paletteCommands(language, full, actions);
    expect(matchCommands(commands, query).map((c) => c.id)).toEqual(ids);
  });

  it("keeps every command for a blank query", () => {
    const commands = paletteCommands("en", full, actions);
    expect(matchCommands(commands, "   ")).toHaveLength(commands.length);
  });
});
