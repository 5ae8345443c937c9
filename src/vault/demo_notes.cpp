/*
 * Holds the texts and vault paths of the demo notes and deletes from a vault the copies that still
 * match them. The removal walks DEMO_ENTRIES, reads each file found there and compares it, after
 * evening out line ends and outer white space, with the built-in text for the same path. A file
 * that differs, cannot be read or is not a regular file stays. Folders are tried only after the
 * files, because a folder must be empty to go, and what was really removed is recorded at the end
 * under the file operations lock and returned.
 */
#include "vault/demo_notes.h"

#include <dirent.h>
#include <unistd.h>

#include <set>

#include "common/text.h"
#include "platform/fs.h"
#include "vault/file_lock.h"
#include "vault/paths.h"
#include "vault/sync_hooks.h"

namespace lumaret::vault {

namespace fs = std::filesystem;

namespace {

// The texts from here on are also the reference for the comparison: change a word and copies
// holding the previous wording no longer match, so the clean-up leaves them in place.
constexpr std::string_view WELCOME_TEXT = R"(---
title: Добро пожаловать
tags: [lumaret, начало]
aliases: [Старт, Welcome]
---

# Добро пожаловать в Lumaret

Lumaret — локальная база знаний на Markdown. Все заметки — обычные файлы `.md` в папке хранилища: их можно открыть любым редактором, положить в git или синхронизировать через WebDAV.

## Что умеет Lumaret

- Живой предпросмотр, режим чтения и исходный текст
- Вики-ссылки `[[Заметка]]`, обратные ссылки и граф связей
- Теги, псевдонимы и свойства во front matter
- Поиск по тексту и регулярным выражениям
- Ежедневные заметки и шаблоны
- Холсты `.canvas` для схем и досок
- История версий, корзина и резервные копии
- Синхронизация через WebDAV или git

## Горячие клавиши

| Действие | Клавиши |
|---|---|
| Быстрый переход | Ctrl+O |
| Поиск по хранилищу | Ctrl+Shift+F |
| Новая заметка | Ctrl+N |
| Быстрая заметка | Ctrl+Alt+Space |
| Режим чтения | Ctrl+E |

Начните с [[Справочник Markdown]] или откройте [[Граф и связи]].

#lumaret #начало
)";

// Shares its path with WELCOME_TEXT, so a welcome note at that path counts as untouched when it
// equals either text.
constexpr std::string_view WELCOME_SHORT_TEXT = R"(# Добро пожаловать в Lumaret

Это ваше новое хранилище. Заметки — обычные файлы Markdown в этой папке.

Начните с [[Справочник Markdown]].
)";

constexpr std::string_view MARKDOWN_TEXT = R"(# Справочник Markdown

## Оформление текста

**Жирный**, *курсив*, ~~зачёркнутый~~, `код` и ==выделение==.

> Цитата выделяется знаком «>» в начале строки.

## Списки задач

- [x] Создать хранилище
- [ ] Написать первую заметку
- [ ] Связать заметки ссылками

## Таблица

| Элемент | Синтаксис |
|---|---|
| Заголовок | `# Текст` |
| Ссылка | `[[Заметка]]` |
| Тег | `#тег` |

## Блок кода

```ts
function greet(name: string): string {
  return `Привет, ${name}!`;
}
```
)";

// The raw string keeps the LaTeX backslashes as they are; in an ordinary literal each would have
// to be doubled.
constexpr std::string_view FORMULAS_TEXT = R"(# Формулы и LaTeX

Формулы внутри строки пишутся между знаками доллара: $E = mc^2$.

Отдельный блок формул — между двойными знаками доллара:

$$
\int_0^1 x^2 \, dx = \frac{1}{3}
$$

$$
\sum_{n=1}^{\infty} \frac{1}{n^2} = \frac{\pi^2}{6}
$$

Матрица:

$$
A = \begin{pmatrix} 1 & 2 \\ 3 & 4 \end{pmatrix}
$$
)";

constexpr std::string_view GRAPH_TEXT = R"(# Граф и связи

Вики-ссылка `[[Имя заметки]]` связывает две заметки. Каждая такая ссылка становится ребром графа.

- Ссылка с псевдонимом: [[Добро пожаловать|начало]]
- Ссылка на заголовок: [[Справочник Markdown#Таблица]]
- Ссылка на проект: [[Идеи]]

Откройте панель обратных ссылок: в ней видно, какие заметки ссылаются на эту. Упоминания без ссылок тоже находятся и превращаются в ссылки одним щелчком.

#граф
)";

constexpr std::string_view IDEAS_TEXT = R"(# Идеи

- [ ] Завести ежедневные заметки
- [ ] Собрать шаблон для встреч
- [x] Попробовать холст
- [ ] Настроить синхронизацию
- [ ] Связать идеи с [[Дорожная карта]]

#проекты #идеи
)";

constexpr std::string_view ROADMAP_TEXT = R"(# Дорожная карта

| Этап | Заметка | Статус |
|---|---|---|
| Знакомство | [[Добро пожаловать]] | готово |
| Оформление | [[Справочник Markdown]] | в работе |
| Формулы | [[Формулы и LaTeX]] | в планах |
| Связи | [[Граф и связи]] | в планах |
| Идеи | [[Идеи]] | в работе |

#проекты
)";

// The heading repeats the file name given in DEMO_ENTRIES, so the two must change together.
constexpr std::string_view DAILY_TEXT = R"(# 2026-12-09

## Задачи

- [ ] Просмотреть [[Идеи]]
- [ ] Обновить [[Дорожная карта]]

## Заметки

Сегодня начал вести базу знаний в Lumaret.

#ежедневник
)";

// The placeholders are compared literally, never filled in. The empty task line ends in a space,
// and inner white space counts: an editor that strips it turns the note into a changed one.
constexpr std::string_view DAILY_TEMPLATE_TEXT = R"(# {{date}}

Начато в {{time}}

## Задачи

- [ ] 

## Заметки

#ежедневник
)";

constexpr std::string_view PROJECT_TEMPLATE_TEXT = R"(---
created: {{date}}
tags: [проект]
---

# {{title}}

## Цель

## Задачи

- [ ] 

## Ссылки
)";

// The "file" values repeat paths from DEMO_ENTRIES and must follow a renaming there. The canvas is
// compared as text, not as JSON, so saving it with other spacing or key order makes it a changed
// file.
constexpr std::string_view CANVAS_TEXT = R"({
  "nodes": [
    {"id": "welcome", "type": "file", "file": "Добро пожаловать.md", "x": 0, "y": 0, "width": 400, "height": 300},
    {"id": "markdown", "type": "file", "file": "Справочник Markdown.md", "x": 480, "y": 0, "width": 400, "height": 300},
    {"id": "graph", "type": "file", "file": "Граф и связи.md", "x": 0, "y": 380, "width": 400, "height": 300},
    {"id": "roadmap", "type": "file", "file": "Проекты/Дорожная карта.md", "x": 480, "y": 380, "width": 400, "height": 300}
  ],
  "edges": [
    {"id": "e1", "fromNode": "welcome", "fromSide": "right", "toNode": "markdown", "toSide": "left"},
    {"id": "e2", "fromNode": "welcome", "fromSide": "bottom", "toNode": "graph", "toSide": "top"},
    {"id": "e3", "fromNode": "graph", "fromSide": "right", "toNode": "roadmap", "toSide": "left"}
  ]
}
)";

// A folder that cannot be opened counts as not empty, so it is kept.
bool is_empty_listable_directory(const fs::path& folder) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool empty = true;
    while (const dirent* entry = readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            empty = false;
            break;
        }
    }
    closedir(listing);
    return empty;
}

// A failed look-up and a missing path both give false, so callers simply skip them.
bool is_kind(const fs::path& path, platform::EntryKind kind) {
    // Links are never followed: a link that happens to point at a demo text is not a demo note.
    auto stamp = platform::stat_path(path, false);
    return stamp.ok() && stamp->has_value() && (*stamp)->kind == kind;
}

}  // namespace

// Paths are relative to the vault and use forward slashes. The size must follow the list: a larger
// number than there are entries still compiles and leaves entries with an empty path.
const std::array<DemoEntry, 10> DEMO_ENTRIES = {{
    {"Добро пожаловать.md", WELCOME_TEXT},
    {"Справочник Markdown.md", MARKDOWN_TEXT},
    {"Формулы и LaTeX.md", FORMULAS_TEXT},
    {"Граф и связи.md", GRAPH_TEXT},
    {"Проекты/Идеи.md", IDEAS_TEXT},
    {"Проекты/Дорожная карта.md", ROADMAP_TEXT},
    {"Ежедневник/2026-12-09.md", DAILY_TEXT},
    {"Шаблоны/Ежедневная заметка.md", DAILY_TEMPLATE_TEXT},
    {"Шаблоны/Заметка проекта.md", PROJECT_TEMPLATE_TEXT},
    {"Обзор базы знаний.canvas", CANVAS_TEXT},
}};

const DemoEntry DEMO_WELCOME_SHORT = {"Добро пожаловать.md", WELCOME_SHORT_TEXT};

// Drops a carriage return only directly before a line feed, then trims both ends: "a\r\nb\r\n"
// becomes "a\nb". A lone carriage return inside the text stays and makes the note differ.
std::string normalize_demo_text(std::string_view text) {
    std::string unified;
    unified.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        unified += text[i];
    }
    return std::string(text::trim(unified));
}

// Expects a path with forward slashes and a text already passed through normalize_demo_text; the
// built-in side is normalized here. Path and text must match in the same entry, so a demo text
// moved to another path is not found.
bool find_demo_note(std::string_view rel_path, std::string_view normalized_text) {
    auto matches = [&](const DemoEntry& entry) {
        return entry.path == rel_path && normalize_demo_text(entry.text) == normalized_text;
    };
    for (const DemoEntry& entry : DEMO_ENTRIES) {
        if (matches(entry)) {
            return true;
        }
    }
    return matches(DEMO_WELCOME_SHORT);
}

// Bytes that are not valid UTF-8 are never a demo note. Backslashes in the path become slashes
// first, since the table's paths use slashes.
bool is_untouched_demo_note(std::string_view rel_path, std::string_view file_bytes) {
    if (!text::is_valid_utf8(file_bytes)) {
        return false;
    }
    std::string path(rel_path);
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        }
    }
    return find_demo_note(path, normalize_demo_text(file_bytes));
}

DemoCleanup remove_untouched_demo_notes(const fs::path& vault) {
    DemoCleanup removed;
    // A set, because two removed notes can share a folder, as both templates do; each folder is
    // then tried once.
    std::set<std::string> folders;
    for (const DemoEntry& entry : DEMO_ENTRIES) {
        auto target = resolve_vault_path(vault, entry.path);
        if (!target.ok() || !is_kind(*target, platform::EntryKind::File)) {
            continue;
        }
        auto bytes = platform::read_whole_file(*target);
        if (!bytes.ok() || !is_untouched_demo_note(entry.path, *bytes)) {
            continue;
        }
        // A file that could not be deleted is neither reported nor a reason to try its folder.
        if (unlink(target->c_str()) != 0) {
            continue;
        }
        removed.files.emplace_back(entry.path);
        // "Проекты/Идеи.md" yields "Проекты"; a note at the top level yields nothing, so the vault
        // folder itself is never a candidate. Only the direct parent is taken, which suffices
        // while no entry lies deeper than one folder.
        if (size_t slash = entry.path.rfind('/'); slash != std::string_view::npos) {
            folders.emplace(entry.path.substr(0, slash));
        }
    }
    // Only folders that lost a demo note in this run are tried; one that was already empty stays.
    // rmdir itself refuses a folder that has gained an entry since the listing.
    for (const std::string& folder : folders) {
        auto target = resolve_vault_path(vault, folder);
        // Any entry, a hidden one included, keeps the folder: it holds something of the user's.
        if (!target.ok() || !is_kind(*target, platform::EntryKind::Directory) ||
            !is_empty_listable_directory(*target) || rmdir(target->c_str()) != 0) {
            continue;
        }
        removed.folders.push_back(folder);
    }
    if (!removed.files.empty() || !removed.folders.empty()) {
        // The clean-up itself runs unlocked, but the recording must not interleave with another
        // recorder or a synchronisation's commit (see create_folder_dir).
        auto guard = lock_file_operations();
        record_local_deletions(vault, removed.files, removed.folders);
    }
    return removed;
}

}  // namespace lumaret::vault
