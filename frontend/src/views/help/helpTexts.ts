// The help dialog's short reference texts, in both languages. Each section is a few paragraphs and
// examples that can be copied as they stand.

import type { TranslationKey } from "../../i18n";

export type HelpSection = "start" | "markdown" | "math" | "links" | "cloudAi" | "hotkeys";

export const HELP_SECTIONS: ReadonlyArray<{ id: HelpSection; title: TranslationKey }> = [
  { id: "start", title: "helpTabStart" },
  { id: "markdown", title: "helpTabMarkdown" },
  { id: "math", title: "helpTabMath" },
  { id: "links", title: "helpTabLinks" },
  { id: "cloudAi", title: "helpTabCloudAi" },
  { id: "hotkeys", title: "helpTabHotkeys" },
];

export interface HelpBlock {
  ru: string;
  en: string;
  // An example to copy; the same text in both languages unless `exampleEn` is given.
  example?: string;
  exampleEn?: string;
}

export const HELP_TEXTS: Record<Exclude<HelpSection, "hotkeys">, readonly HelpBlock[]> = {
  start: [
    {
      ru: "Хранилище — это обычная папка. Каждая заметка — файл .md, который можно открыть и в любом другом редакторе.",
      en: "A vault is an ordinary folder. Every note is a .md file that any other editor can open too.",
    },
    {
      ru: "Ctrl+N создаёт заметку, Ctrl+O ищет заметку по названию, Ctrl+P открывает палитру команд. Изменения сохраняются сами.",
      en: "Ctrl+N creates a note, Ctrl+O finds a note by its title, Ctrl+P opens the command palette. Changes are saved on their own.",
    },
    {
      ru: "Быстрая запись (Ctrl+Alt+Space) работает из любого окна в сеансе X11; в Wayland откройте её из палитры команд или панели «Ещё».",
      en: "Quick capture (Ctrl+Alt+Space) works from any window in an X11 session; under Wayland open it from the command palette or the More panel.",
    },
  ],
  markdown: [
    { ru: "Заголовки начинаются с #, списки — с - или 1.", en: "Headings start with #, lists with - or 1.", example: "# Заголовок\n\n- пункт\n- [ ] задача", exampleEn: "# Heading\n\n- item\n- [ ] task" },
    { ru: "Выделение: **жирный**, *курсив*, `код`, ~~зачёркнутый~~.", en: "Emphasis: **bold**, *italic*, `code`, ~~strikethrough~~.", example: "**жирный** *курсив* `код`", exampleEn: "**bold** *italic* `code`" },
    { ru: "Таблица из строк с вертикальными чертами:", en: "A table from rows with vertical bars:", example: "| A | B |\n|---|---|\n| 1 | 2 |" },
  ],
  math: [
    { ru: "Формула в строке — между одиночными знаками доллара:", en: "An inline formula goes between single dollar signs:", example: "$E = mc^2$" },
    { ru: "Формула отдельным блоком — между двойными:", en: "A display formula goes between double ones:", example: "$$\n\\int_0^1 x^2\\,dx = \\frac{1}{3}\n$$" },
  ],
  links: [
    { ru: "Ссылка на заметку — её название в двойных квадратных скобках:", en: "A link to a note is its title in double square brackets:", example: "[[Название заметки]]", exampleEn: "[[Note title]]" },
    { ru: "Ссылка на заголовок и подпись ссылки:", en: "A link to a heading, and a link with its own label:", example: "[[Заметка#Раздел|подпись]]", exampleEn: "[[Note#Section|label]]" },
    { ru: "Вставка картинки или другой заметки:", en: "Embedding an image or another note:", example: "![[рисунок.png]]", exampleEn: "![[picture.png]]" },
    { ru: "Теги пишутся через #: их список есть на левой панели.", en: "Tags are written with #: the left sidebar lists them.", example: "#проект/идеи", exampleEn: "#project/ideas" },
  ],
  cloudAi: [
    {
      ru: "Синхронизация работает через WebDAV (Nextcloud, Яндекс Диск и другие) или git. Пароли и токены хранятся в защищённых настройках.",
      en: "Sync works over WebDAV (Nextcloud, Yandex Disk and others) or git. Passwords and tokens are kept in the protected settings.",
    },
    {
      ru: "Пароль, токен или ключ API отправляются только по https или на этот компьютер (127.0.0.1, localhost). Для других адресов укажите https.",
      en: "A password, token or API key is sent only over https or to this computer (127.0.0.1, localhost). Use https for any other address.",
    },
    {
      ru: "ИИ-помощник спрашивает сервис, совместимый с OpenAI. Перед отправкой он показывает точные фрагменты заметок и сообщения; отправляется только отмеченное. Для локальной модели подойдёт Ollama:",
      en: "The AI assistant asks an OpenAI-compatible service. Before sending it shows the exact note excerpts and messages; only what is checked is sent. Ollama serves a local model:",
      example: "http://127.0.0.1:11434/v1",
    },
  ],
};
