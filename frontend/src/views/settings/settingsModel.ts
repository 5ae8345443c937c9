// The settings dialog's sections and rows, and the search over them. Each row carries the words a
// user may look for it by, in both languages, so that a search in one language finds settings shown
// in the other.

import { pick, translate, type TranslationKey } from "../../i18n";
import type { SettingsSection } from "../../state/appDialogs";
import { shortcutRows, type ShortcutRow } from "../../state/shortcuts";

export type { SettingsSection };

export const SETTINGS_SECTIONS: readonly SettingsSection[] = ["appearance", "editor", "vault", "ai", "updates", "hotkeys"];

const SECTION_KEYS: Record<SettingsSection, TranslationKey> = {
  appearance: "tabAppearance",
  editor: "tabEditor",
  vault: "tabVault",
  ai: "tabAi",
  updates: "tabUpdates",
  hotkeys: "tabHotkeys",
};

export function sectionTitle(language: string, section: SettingsSection): string {
  if (section === "vault") return pick(language, "Хранилище и синхронизация", "Vault and sync");
  return translate(language, SECTION_KEYS[section]);
}

export type SettingsRowId =
  | "theme"
  | "language"
  | "accent"
  | "fontSize"
  | "defaultMode"
  | "readableLine"
  | "keyboardSuggestions"
  | "lineNumbers"
  | "cloudSync"
  | "autoUpdateLinks"
  | "dailyFolder"
  | "templatesFolder"
  | "attachmentsFolder"
  | "inboxNote"
  | "aiProvider"
  | "aiBaseUrl"
  | "aiModel"
  | "aiApiKey"
  | "updates";

interface RowDefinition {
  id: SettingsRowId;
  section: SettingsSection;
  label: TranslationKey;
  // Further words, or a function of the platform for rows whose words depend on it.
  extra: string | ((platform: string) => string);
}

export const ACCENT_SWATCHES: ReadonlyArray<{ color: string; ru: string; en: string }> = [
  { color: "#8b5cf6", ru: "Фиолетовый", en: "Purple" },
  { color: "#3b82f6", ru: "Синий", en: "Blue" },
  { color: "#10b981", ru: "Зелёный", en: "Green" },
  { color: "#f59e0b", ru: "Янтарный", en: "Amber" },
  { color: "#ec4899", ru: "Розовый", en: "Pink" },
  { color: "#ef4444", ru: "Красный", en: "Red" },
];

// The desktop builds share the stable channel; Linux reads as the desktop platform here.
export function isDesktopChannel(platform: string): boolean {
  return platform === "linux" || platform === "windows";
}

export function channelLabel(language: string, platform: string): string {
  const name = platform === "windows" ? "Windows" : "Linux";
  return `${name} · ${pick(language, "Стабильный", "Stable")}`;
}

function both(key: TranslationKey): string {
  return `${translate("ru", key)} ${translate("en", key)}`;
}

const ROWS: readonly RowDefinition[] = [
  { id: "theme", section: "appearance", label: "themeLabel", extra: "тёмная светлая dark light" },
  { id: "language", section: "appearance", label: "languageLabel", extra: "русский english" },
  { id: "accent", section: "appearance", label: "accentColorLabel", extra: ACCENT_SWATCHES.map((s) => `${s.ru} ${s.en}`).join(" ") },
  { id: "fontSize", section: "editor", label: "fontSizeLabel", extra: "" },
  {
    id: "defaultMode",
    section: "editor",
    label: "defaultModeLabel",
    extra: "редактор разметка чтение live preview source reading markdown",
  },
  { id: "readableLine", section: "editor", label: "readableLineLabel", extra: "ширина текста width wrap" },
  {
    id: "keyboardSuggestions",
    section: "editor",
    label: "keyboardSuggestionsLabel",
    extra: "клавиатура gboard автокоррекция проверка правописания keyboard spelling autocorrect",
  },
  { id: "lineNumbers", section: "editor", label: "lineNumbersLabel", extra: "" },
  {
    id: "cloudSync",
    section: "vault",
    label: "cloudSync",
    extra: (platform) =>
      `vault and sync webdav nextcloud яндекс yandex ${both("presetMailru")} облако шифрование e2e encryption пароль password` +
      (platform === "android" ? "" : " github gitlab"),
  },
  { id: "autoUpdateLinks", section: "vault", label: "autoUpdateLinksLabel", extra: "" },
  { id: "dailyFolder", section: "vault", label: "dailyFolderLabel", extra: "" },
  { id: "templatesFolder", section: "vault", label: "templatesFolderLabel", extra: "" },
  { id: "attachmentsFolder", section: "vault", label: "attachmentsFolderLabel", extra: "" },
  { id: "inboxNote", section: "vault", label: "aiInboxLabel", extra: "inbox входящие быстрая запись" },
  { id: "aiProvider", section: "ai", label: "aiProviderLabel", extra: "ollama openai gemini custom свой сервис" },
  { id: "aiBaseUrl", section: "ai", label: "aiBaseUrlLabel", extra: "url адрес сервер endpoint" },
  { id: "aiModel", section: "ai", label: "aiModelLabel", extra: "" },
  { id: "aiApiKey", section: "ai", label: "aiApiKeyLabel", extra: "" },
  {
    id: "updates",
    section: "updates",
    label: "updatesCurrentVersion",
    extra: (platform) =>
      `${both("updatesCheckBtn")} ${both("updatesInstallBtn")} канал обновлений update channel ` +
      `${channelLabel("ru", platform)} ${channelLabel("en", platform)}` +
      (isDesktopChannel(platform) ? " stable стабильный" : ""),
  },
];

export function rowsOf(section: SettingsSection): SettingsRowId[] {
  return ROWS.filter((row) => row.section === section).map((row) => row.id);
}

// Trimmed, lower-cased, "ё" read as "е", runs of blanks made one.
export function normaliseQuery(text: string): string {
  return text.trim().toLowerCase().replace(/ё/g, "е").replace(/\s+/g, " ");
}

function queryWords(query: string): string[] {
  const normal = normaliseQuery(query);
  return normal === "" ? [] : normal.split(" ");
}

const AI_WORDS = new Set(["ai", "ии"]);

function haystack(row: RowDefinition, platform: string): string {
  const extra = typeof row.extra === "function" ? row.extra(platform) : row.extra;
  const section = `${sectionTitle("ru", row.section)} ${sectionTitle("en", row.section)}`;
  return normaliseQuery(`${section} ${both(row.label)} ${extra}`);
}

function rowMatches(row: RowDefinition, words: string[], platform: string): boolean {
  const text = haystack(row, platform);
  return words.every((word) => (AI_WORDS.has(word) ? row.section === "ai" : text.includes(word)));
}

export interface SettingsSearchResult {
  // The rows shown, in dialog order, per section; an empty query shows every row.
  rows: SettingsRowId[];
  // The shortcut rows the hotkeys section shows.
  shortcuts: ShortcutRow[];
  // Everything the arrows move through: the rows, then the hotkeys section when it shows.
  matches: Array<SettingsRowId | "hotkeys">;
}

export function searchSettings(query: string, platform: string): SettingsSearchResult {
  const words = queryWords(query);
  if (words.length === 0) {
    return { rows: ROWS.map((row) => row.id), shortcuts: shortcutRows(platform), matches: [] };
  }
  const rows = ROWS.filter((row) => rowMatches(row, words, platform)).map((row) => row.id);
  const hotkeysText = normaliseQuery(`${sectionTitle("ru", "hotkeys")} ${sectionTitle("en", "hotkeys")} shortcuts сочетания клавиш`);
  const wholeTable = words.every((word) => hotkeysText.includes(word));
  // An "ai" query is about the assistant's settings, never about shortcuts.
  const aiQuery = words.some((word) => AI_WORDS.has(word));
  const shortcuts = aiQuery ? [] : wholeTable ? shortcutRows(platform) : shortcutRows(platform, normaliseQuery(query));
  const matches: Array<SettingsRowId | "hotkeys"> = [...rows];
  if (shortcuts.length > 0) matches.push("hotkeys");
  return { rows, shortcuts, matches };
}
