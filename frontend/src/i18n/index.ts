import { en } from "./en";
import { ru } from "./ru";

export type Language = "ru" | "en";
export type TranslationKey = keyof typeof ru;
export type Params = Record<string, string | number>;

const DICTIONARIES: Record<Language, Partial<Record<string, string>>> = { ru, en };

// The text of a key in a language; a key missing there falls back to Russian, and a key missing in
// both yields the key itself. Each parameter replaces the first occurrence of its "{name}".
// The text is read once from left to right and every value is put in as it stands: a title holding
// "$&" or "$1" (String.replace's patterns) or "{other}" (another parameter's placeholder) comes out
// exactly as the user wrote it.
export function translate(language: string, key: string, params?: Params): string {
  const dictionary = DICTIONARIES[language as Language] ?? ru;
  const text = dictionary[key] ?? (ru as Partial<Record<string, string>>)[key] ?? key;
  if (!params) return text;
  const used = new Set<string>();
  return text.replace(/\{([^{}]+)\}/g, (placeholder, name: string) => {
    if (used.has(name) || !Object.prototype.hasOwnProperty.call(params, name)) return placeholder;
    used.add(name);
    return String(params[name]);
  });
}

export type PluralForm = "one" | "few" | "many";

// The Russian plural rule: 11 to 14 take "many"; otherwise by the last digit 1 "one", 2 to 4 "few".
export function russianPluralForm(n: number): PluralForm {
  const abs = Math.abs(Math.trunc(n));
  const mod100 = abs % 100;
  if (mod100 >= 11 && mod100 <= 14) return "many";
  const mod10 = abs % 10;
  if (mod10 === 1) return "one";
  if (mod10 >= 2 && mod10 <= 4) return "few";
  return "many";
}

export interface CountWords {
  ru: Record<PluralForm, string>;
  en: { one: string; other: string };
}

// "5 совпадений", "1 match": the number, a blank and the word in the right form.
export function countLabel(language: string, n: number, words: CountWords): string {
  const word = language === "en" ? (n === 1 ? words.en.one : words.en.other) : words.ru[russianPluralForm(n)];
  return `${n} ${word}`;
}

// The texts written beside the code that shows them, as a Russian and English pair.
export function pick(language: string, russian: string, english: string): string {
  return language === "en" ? english : russian;
}

// The interface language of a settings value: English when asked for, Russian otherwise.
export function interfaceLanguage(value: string | undefined | null): Language {
  return value === "en" ? "en" : "ru";
}

export type Translate = (key: TranslationKey, params?: Params) => string;

export function translator(language: string): Translate {
  return (key, params) => translate(language, key, params);
}

// A label without its trailing keyboard chord: "Новая заметка (Ctrl+N)" reads "Новая заметка".
// The chord stays in the tooltip.
export function withoutShortcut(label: string): string {
  return label.replace(/\s*\((?:Ctrl|Alt)\+[^()]*\)$/, "");
}

export { en, ru };
