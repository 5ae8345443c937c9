import { describe, expect, it } from "vitest";
import { countLabel, en, ru, russianPluralForm, translate } from "./index";

describe("dictionaries", () => {
  it("hold the same keys in both languages", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ru).sort());
  });
});

describe("translate", () => {
  it("fills placeholders and falls back to Russian, then to the key", () => {
    expect(translate("en", "version", { version: "1.0.1" })).toBe("Version 1.0.1");
    expect(translate("ru", "version", { version: "1.0.1" })).toBe("Версия 1.0.1");
    expect(translate("de", "loading")).toBe(ru.loading);
    expect(translate("en", "noSuchKey")).toBe("noSuchKey");
  });

  it("replaces only the first occurrence of a placeholder", () => {
    expect(translate("en", "{a} and {a}", { a: 1 })).toBe("1 and {a}");
  });
});

describe("Russian plural rule", () => {
  it.each([
    [0, "many"],
    [1, "one"],
    [2, "few"],
    [4, "few"],
    [5, "many"],
    [11, "many"],
    [12, "many"],
    [14, "many"],
    [21, "one"],
    [22, "few"],
    [111, "many"],
    [101, "one"],
  ])("%i takes the %s form", (n, form) => {
    expect(russianPluralForm(n)).toBe(form);
  });

  it("builds count labels in both languages", () => {
    const words = { ru: { one: "совпадение", few: "совпадения", many: "совпадений" }, en: { one: "match", other: "matches" } };
    expect(countLabel("ru", 5, words)).toBe("5 совпадений");
    expect(countLabel("en", 1, words)).toBe("1 match");
    expect(countLabel("en", 0, words)).toBe("0 matches");
  });
});
