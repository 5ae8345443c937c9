// The tree's own texts, kept as Russian/English pairs beside the code that shows them; labels that
// other views share come from the interface dictionary through `dict`. Any language other than
// English reads the Russian text, as the dictionary does.

import { translate, type Params } from "../../i18n";

const TEXTS = {
  selected: ["Выбрано — ", "Selected — "],
  openInDefaultApp: ["Открыть в приложении по умолчанию", "Open in default app"],
  batchMove: ["Переместить", "Move"],
  batchTag: ["Добавить тег", "Add tag"],
  batchDelete: ["Удалить", "Delete"],
  invalidAttachmentName: [
    "Введите допустимое имя файла без пути и расширения.",
    "Enter a valid filename without a path or extension.",
  ],
  renameConfirmStart: ["Переименовать в «", "Rename to “"],
  renameConfirmEnd: ["» и обновить ссылки в этих заметках?", "” and update links in these notes?"],
  pendingMoveConflict: [
    "Сначала разрешите конфликт версий в окне синхронизации, затем повторите перенос или переименование.",
    "Resolve the conflict in Sync before moving or renaming this file or folder.",
  ],
  waitForOperation: ["Дождитесь окончания операции и повторите.", "Wait for the current operation to finish and try again."],
  selectMarkdownNotes: ["Выберите заметки Markdown", "Select Markdown notes"],
  addTagToNotes: ["Добавить тег в заметки", "Add tag to notes"],
  moveToFolder: ["Переместить в папку", "Move to folder"],
  deleteSelected: ["Удалить выбранные файлы?", "Delete selected files?"],
  nameCollision: ["Совпадение имён · ", "Name collision · "],
  invalidTag: ["Недопустимый тег", "Invalid tag"],
  protectedProperties: ["Защищённые свойства · ", "Protected properties · "],
  pendingEdits: ["Есть несохранённые изменения", "Pending edits"],
  processedFiles: ["Обработано файлов · ", "Processed files · "],
  vaultChanged: ["Хранилище изменилось", "Vault changed"],
  newCanvasName: ["Новый холст", "New canvas"],
  sizeBytes: [" Б", " B"],
  emptyVersion: ["Пустая версия", "Empty version"],
  loadingVersion: ["Загрузка версии…", "Loading version…"],
  versionGone: ["Эта версия уже недоступна.", "This version is no longer available."],
  versionRestored: ["Версия восстановлена", "Version restored"],
  undoRestore: ["Отменить восстановление", "Undo restore"],
  fileChanged: ["Файл изменился. Откройте историю.", "File changed. Open history."],
  historyLoadFailed: ["Не удалось прочитать историю. ", "Could not load history. "],
  retry: ["Повторить", "Retry"],
  restoreUnavailable: [
    "Восстановление недоступно. Проверьте эту запись в папке .lumaret/trash перед удалением.",
    "Restore unavailable. Check this item in .lumaret/trash before deleting it.",
  ],
  restored: ["Восстановлено · ", "Restored · "],
  restoredRenamed: ["Восстановлено под новым именем · ", "Restored under a new name · "],
  trashLoadFailed: [
    "Не удалось загрузить корзину. Проверьте доступ к хранилищу.",
    "Could not load trash. Check access to the vault.",
  ],
  loading: ["Загрузка…", "Loading…"],
  pleaseWait: ["Подождите…", "Please wait…"],
  actionsFor: ["Действия · ", "Actions · "],
  filesLabel: ["Файлы", "Files"],
} as const;

export type TreeTextKey = keyof typeof TEXTS;

export function text(language: string, key: TreeTextKey): string {
  return TEXTS[key][language === "en" ? 1 : 0];
}

// A label of the interface dictionary that other views share.
export function dict(language: string, key: string, params?: Params): string {
  return translate(language, key, params);
}

// The dictionary's labels end with their keyboard shortcut in parentheses; menus show it apart.
export function withoutShortcut(label: string): string {
  return label.replace(/\s*\((?:Ctrl|Alt|Shift|F\d+)[^)]*\)$/, "");
}
