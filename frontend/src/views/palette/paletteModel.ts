// The command palette's commands and how a query picks them.

import { translate, withoutShortcut, type TranslationKey } from "../../i18n";
import { isViewBuilt, type PlannedView } from "../../state/availability";

export type PaletteCommandId =
  | "newNote"
  | "newCanvas"
  | "today"
  | "toggleSidebars"
  | "resetSidebarWidths"
  | "vaultCheck"
  | "backups"
  | "dailyNote"
  | "insertTemplate"
  | "quickSwitcher"
  | "graph"
  | "notesTable"
  | "quickCapture"
  | "historyTrash"
  | "ai"
  | "search"
  | "cycleMode"
  | "exportHtml"
  | "printPdf"
  | "toggleTheme"
  | "switchLanguage"
  | "splitRight"
  | "cloudSync"
  | "syncNow"
  | "switchVault"
  | "help"
  | "settings";

// What each command does is the workspace's business: it hands in one callback per command.
export type PaletteActions = Record<PaletteCommandId, () => void>;

export interface PaletteContext {
  // The narrow layout has drawers instead of sidebars, so the sidebar commands are left out.
  narrow: boolean;
  // Whether a sidebar is shown: the toggle then reads "Hide sidebars", else "Restore sidebars".
  sidebarsShown: boolean;
  // Export and print act on the active note.
  noteActive: boolean;
  // Which views this build has; a command that would open a missing one is left out, and appears by
  // itself once its view is marked built. The build's own list unless a test hands in another.
  built?: (view: PlannedView) => boolean;
}

export interface PaletteCommand {
  id: PaletteCommandId;
  label: string;
  shortcut?: string;
  run: () => void;
}

interface Entry {
  id: PaletteCommandId;
  key: TranslationKey;
  shortcut?: string;
  when?: (context: PaletteContext) => boolean;
  // The view the command opens or needs.
  view?: PlannedView;
}

const wide = (context: PaletteContext) => !context.narrow;

// In the order the palette lists them.
const ENTRIES: Entry[] = [
  { id: "newNote", key: "newNote", shortcut: "Ctrl+N" },
  { id: "newCanvas", key: "newCanvas", view: "canvas" },
  { id: "today", key: "calendarToday", view: "today" },
  { id: "toggleSidebars", key: "hideSidebars", shortcut: "Ctrl+.", when: wide },
  { id: "resetSidebarWidths", key: "resetSidebarWidths", when: wide },
  { id: "vaultCheck", key: "vaultCheck" },
  { id: "backups", key: "backups" },
  { id: "dailyNote", key: "dailyNote", shortcut: "Alt+D" },
  { id: "insertTemplate", key: "insertTemplate", shortcut: "Alt+T" },
  { id: "quickSwitcher", key: "quickSwitcher", shortcut: "Ctrl+O" },
  { id: "graph", key: "globalGraph", shortcut: "Ctrl+G", view: "graph" },
  { id: "notesTable", key: "basesOpenBtn", view: "bases" },
  { id: "quickCapture", key: "quickCaptureTitle", shortcut: "Ctrl+Alt+Space", view: "quickCapture" },
  { id: "historyTrash", key: "historyTrashTitle" },
  { id: "ai", key: "aiTitle", view: "ai" },
  { id: "search", key: "searchTab", shortcut: "Ctrl+Shift+F" },
  { id: "cycleMode", key: "defaultModeLabel", shortcut: "Ctrl+E" },
  { id: "exportHtml", key: "exportHtml", when: (context) => context.noteActive },
  { id: "printPdf", key: "printPdf", when: (context) => context.noteActive },
  { id: "toggleTheme", key: "toggleTheme" },
  { id: "switchLanguage", key: "switchLanguage" },
  { id: "splitRight", key: "splitRight" },
  { id: "cloudSync", key: "cloudSync", view: "sync" },
  { id: "syncNow", key: "syncNow", shortcut: "Ctrl+Shift+S", view: "sync" },
  { id: "switchVault", key: "switchVault" },
  { id: "help", key: "helpTitle", shortcut: "F1", view: "help" },
  { id: "settings", key: "settings", shortcut: "Ctrl+,", view: "settings" },
];

export const PALETTE_COMMAND_IDS: readonly PaletteCommandId[] = ENTRIES.map((entry) => entry.id);

export function paletteCommands(language: string, context: PaletteContext, actions: PaletteActions): PaletteCommand[] {
  const commands: PaletteCommand[] = [];
  const built = context.built ?? isViewBuilt;
  for (const entry of ENTRIES) {
    if (entry.when && !entry.when(context)) continue;
    if (entry.view && !built(entry.view)) continue;
    const key = entry.id === "toggleSidebars" && !context.sidebarsShown ? "restoreSidebars" : entry.key;
    commands.push({
      id: entry.id,
      label: withoutShortcut(translate(language, key)),
      shortcut: entry.shortcut,
      run: actions[entry.id],
    });
  }
  return commands;
}

// Lower-cased, "ё" read as "е", and "Ctrl + N" read as "ctrl+n".
export function normaliseCommandText(text: string): string {
  return text.toLowerCase().replace(/ё/g, "е").replace(/\s*\+\s*/g, "+");
}

// Every blank-separated word of the query must occur in the command's label plus its shortcut.
export function matchCommands(commands: readonly PaletteCommand[], query: string): PaletteCommand[] {
  const words = normaliseCommandText(query).split(/\s+/).filter((word) => word !== "");
  if (words.length === 0) return [...commands];
  return commands.filter((command) => {
    const text = normaliseCommandText(`${command.label} ${command.shortcut ?? ""}`);
    return words.every((word) => text.includes(word));
  });
}
