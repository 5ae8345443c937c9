import { describe, expect, it } from "vitest";
import { attachmentMessage } from "./attachments";
import { countLabel, en, ru, russianPluralForm, translate, withoutShortcut } from "./index";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  it("hold the same keys in both languages", () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(ru).sort());
  });

  it("use the same placeholders in both languages and leave no text empty", () => {
    const mismatched = Object.keys(ru).filter((key) => {
      const russian: string = ru[key as keyof typeof ru];
      const english: string = en[key as keyof typeof ru];
      return placeholders(russian).join() !== placeholders(english).join() || russian === "" || english === "";
    });
    expect(mismatched).toEqual([]);
  });
});

describe("labels and codes", () => {
  it.each([
    ["Новая заметка (Ctrl+N)", "Новая заметка"],
    ["Sync Now (Ctrl+Shift+S)", "Sync Now"],
    ["Справка (F1)", "Справка (F1)"],
    ["Назад (Alt+←)", "Назад"],
  ])("%s reads %s without its chord", (label, short) => {
    expect(withoutShortcut(label)).toBe(short);
  });

  it.each([
    ["attachment_missing", "en", "Attachment not found. Check the file path."],
    ["attachment_blocked", "ru", "Этот файл нельзя открыть из хранилища."],
    ["attachment_browser", "en", "Open the attachment in the Lumaret app."],
    ["Permission denied (os error 13)", "ru", "Не удалось открыть вложение. Проверьте доступ к файлу."],
    ["toString", "en", "Could not open the attachment. Check file access."],
  ])("%s in %s", (code, language, text) => {
    expect(attachmentMessage(language, code)).toBe(text);
  });
});

describe("translate", () => {
  it("fills placeholders and falls back to Russian, then to the key", () => {
    expect(translate("en", "version", { version: "1.0.1" })).toBe("Version 1.0.1");
    expect(translate("ru", "version", { version: "1.0.1" })).toBe("Версия 1.0.1");
    expect(translate("de", "loading")).toBe(ru.loading);
    expect(translate("en", "noSuchKey")).toBe("noSuchKey");
  });

  it.each([
    ["only the first occurrence of a placeholder", "{a} and {a}", { a: 1 }, "1 and {a}"],
    ["the whole match pattern kept", "Open «{name}»", { name: "$&" }, "Open «$&»"],
    ["group and dollar patterns kept", "{name}!", { name: "$1 $$ $` $'" }, "$1 $$ $` $'!"],
    ["a value that looks like another placeholder", "{a} {b}", { a: "{b}", b: "x" }, "{b} x"],
    ["an unknown placeholder left alone", "{a} {c}", { a: "1" }, "1 {c}"],
    ["a parameter named like an object member", "{toString}", {}, "{toString}"],
  ])("fills %s", (_what, template, params, expected) => {
    expect(translate("en", template, params)).toBe(expected);
  });

  it("keeps a title that holds replacement patterns in a label of the interface", () => {
    expect(translate("ru", "basesEditCell", { title: "$& и $1", key: "$`" })).toBe("Изменить $& и $1 · $`");
    expect(translate("en", "todayCompleteTask", { task: "pay {path}", path: "$'.md", line: 3 })).toBe("Complete task pay {path}, $'.md, line 3");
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
