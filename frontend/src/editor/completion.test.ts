import { describe, expect, test } from "vitest";
import { COMPLETION_LIMIT, matchingNotes, matchingSlashCommands, matchingTags, SLASH_COMMANDS } from "./completion";

describe("completion lists", () => {
  const notes = Array.from({ length: 40 }, (_, i) => ({ path: `folder/Note ${i}.md`, title: `Note ${i}` }));

  test("notes match by title or path, case-insensitively, at most 30", () => {
    expect(matchingNotes(notes, "NOTE 3").map((n) => n.title)).toEqual(["Note 3", "Note 30", "Note 31", "Note 32", "Note 33", "Note 34", "Note 35", "Note 36", "Note 37", "Note 38", "Note 39"]);
    expect(matchingNotes(notes, "FOLDER/")).toHaveLength(COMPLETION_LIMIT);
    expect(matchingNotes(notes, "nothing")).toEqual([]);
  });

  test("tags containing the typed text", () => {
    expect(matchingTags(["project/a", "Projects", "home"], "proj")).toEqual(["project/a", "Projects"]);
  });

  test("slash commands keep their order and filter by label", () => {
    expect(SLASH_COMMANDS.map((c) => c.label)).toEqual([
      "/h1", "/h2", "/h3", "/todo", "/table", "/code", "/math", "/callout", "/mermaid", "/hr", "/embed", "/date", "/time",
    ]);
    expect(matchingSlashCommands("/t").map((c) => c.label)).toEqual(["/todo", "/table", "/time"]);
    expect(matchingSlashCommands("/").length).toBe(SLASH_COMMANDS.length);
  });

  test("slash texts in both languages", () => {
    const at = new Date(2024, 0, 5, 9, 7);
    const text = (label: string, language: string) => SLASH_COMMANDS.find((c) => c.label === label)!.text(language, at);
    expect(text("/table", "ru")).toBe("| Колонка 1 | Колонка 2 |\n| --- | --- |\n| Значение 1 | Значение 2 |\n");
    expect(text("/callout", "en")).toBe("> [!note] Note\n> Content\n");
    expect(text("/mermaid", "ru")).toContain("A[Старт] --> B[Финиш]");
    expect(text("/date", "en")).toBe("2024-01-05");
    expect(text("/time", "en")).toBe("09:07");
  });
});
