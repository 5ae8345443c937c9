// The canvas editor's own texts, Russian and English side by side. The shared dictionary holds the
// toolbar's labels; what only this view shows lives here.

import { pick } from "../../i18n";
import type { RefusalReason } from "./model";

const TEXTS = {
  loading: ["Загрузка холста…", "Loading canvas…"],
  readOnlyTitle: ["Холст открыт только для чтения", "Read-only canvas"],
  unchanged: [
    "Исходный файл сохранён без изменений. Можно сохранить отдельную копию рядом с ним или выбрать версию из истории.",
    "The original is unchanged. Save a separate copy beside it or choose a version from history.",
  ],
  saveCopy: ["Сохранить копию", "Save a copy"],
  restoreVersion: ["Восстановить версию", "Restore a version"],
  copySource: ["Скопировать исходный текст", "Copy source"],
  copyWord: ["копия", "copy"],
  copyUnverified: ["Не удалось проверить копию холста.", "Could not verify the canvas copy."],
  copySaved: ["Копия сохранена · ", "Copy saved · "],
  copied: ["Скопировано", "Copied"],
  selectedManually: ["Текст выделен. Скопируйте его вручную.", "Source selected. Copy it manually."],
  card: ["Карточка", "Card"],
  dragToConnect: ["Перетащите, чтобы связать", "Drag to connect"],
  colour: ["Цвет", "Colour"],
  notWritable: ["Не удалось записать холст.", "The canvas could not be written."],
  board: ["Холст", "Canvas"],
  noNotes: ["В хранилище нет заметок", "No notes in the vault"],
} as const;

const REASONS: Record<RefusalReason, readonly [string, string]> = {
  syntax: ["Не удалось разобрать JSON.", "The JSON could not be parsed."],
  structure: ["Неверная структура холста.", "The canvas structure is invalid."],
  card: ["Проверьте данные и идентификаторы карточек.", "Check card data and identifiers."],
  connection: ["Проверьте связи между карточками.", "Check card connections."],
  unsupported: ["Этот холст содержит неподдерживаемые типы карточек.", "This canvas contains unsupported card types."],
};

export type CanvasText = keyof typeof TEXTS;

export function canvasText(language: string, key: CanvasText): string {
  const [russian, english] = TEXTS[key];
  return pick(language, russian, english);
}

export function reasonText(language: string, reason: RefusalReason): string {
  const [russian, english] = REASONS[reason];
  return pick(language, russian, english);
}
