// The editor's own texts, kept as Russian/English pairs beside the code that shows them. Any language
// other than English reads the Russian text, as the interface dictionary does.

export type EditorLanguage = "ru" | "en";

const TEXTS = {
  placeholder: ["Начните писать…", "Start writing…"],
  noteBody: ["Текст заметки", "Note body"],
  copy: ["Копировать", "Copy"],
  copied: ["Скопировано", "Copied"],
  copyFailed: ["Ошибка копирования", "Cannot copy"],
  taskDone: ["Готово", "Done"],
  tableFromSelection: ["Таблица из выделения", "Table from selection"],
  tableInvalid: [
    "Проверьте одинаковое число столбцов. Поддерживается до 2000 строк, 64 столбцов и 512 000 символов.",
    "Use the same column count on every row. Limits are 2,000 rows, 64 columns and 512,000 characters.",
  ],
  tableColumn: ["Столбец", "Column"],
  imageInsertFailed: ["Не удалось вставить изображение.", "Unable to insert the image."],
  skippedFiles: ["Пропущено файлов — ", "Skipped files — "],
  skippedFilesReason: [" (текущая заметка, повтор или файл вне индекса)", " (current note, duplicate or unindexed file)"],
  slashH1: ["Заголовок H1", "Heading 1"],
  slashH2: ["Заголовок H2", "Heading 2"],
  slashH3: ["Заголовок H3", "Heading 3"],
  slashTodo: ["Задача", "Task item"],
  slashTable: ["Таблица", "Markdown Table"],
  slashCode: ["Блок кода", "Code Block"],
  slashMath: ["Формула KaTeX", "Math Block"],
  slashCallout: ["Блок [!note]", "Callout"],
  slashMermaid: ["Диаграмма Mermaid", "Diagram"],
  slashHr: ["Разделитель", "Divider"],
  slashEmbed: ["Встроить заметку", "Embed ![[...]]"],
  slashDate: ["Сегодняшняя дата", "Today’s date"],
  slashTime: ["Текущее время", "Current time"],
  tableSampleColumn: ["Колонка", "Column"],
  tableSampleValue: ["Значение", "Value"],
  calloutSampleTitle: ["Заметка", "Note"],
  calloutSampleBody: ["Текст блока", "Content"],
  mermaidSampleStart: ["Старт", "Start"],
  mermaidSampleFinish: ["Финиш", "Finish"],
} as const;

export type EditorTextKey = keyof typeof TEXTS;

export function editorText(language: string, key: EditorTextKey): string {
  return TEXTS[key][language === "en" ? 1 : 0];
}

export const MERMAID_RENDERING = "Mermaid...";

export function imageFailureText(path: string): string {
  return "[image: " + path + "]";
}
