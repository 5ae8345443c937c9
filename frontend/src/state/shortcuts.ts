// The window-wide keyboard shortcuts and the table of shortcuts that help and settings list.
//
// The workspace installs the keys once (`installGlobalKeys`) with a function that reports the
// current state (`KeyContext`) and one that runs an action (`GlobalAction`). Deciding which key means
// what is kept apart from the DOM (`globalKeyAction`), so that it can be checked on its own.

export type GlobalAction =
  | "back"
  | "openVaultChooser"
  | "toggleHelp"
  | "toggleFullScreen"
  | "historyBack"
  | "historyForward"
  | "dailyNote"
  | "templatePicker"
  | "quickSwitcher"
  | "commandPalette"
  | "newNote"
  | "syncNow"
  | "savePending"
  | "closeTab"
  | "reopenTab"
  | "newTab"
  | "nextTab"
  | "previousTab"
  | "graph"
  | "search"
  | "cycleMode"
  | "toggleSidebars"
  | "toggleLeftSidebar"
  | "toggleSettings";

export type DialogName = "help" | "settings" | string;

export interface KeyContext {
  // A vault is open; without one the start screen (or the vault chooser) is shown.
  hasVault: boolean;
  // The topmost open dialog, or null.
  openDialog: DialogName | null;
  narrow: boolean;
  drawerOpen: boolean;
  fileOperationRunning: boolean;
  restoring: boolean;
  // Full screen through the window shell is offered by the desktop host only.
  fullScreenAvailable: boolean;
}

// The parts of a keyboard event that decide the action.
export interface KeyInput {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  isComposing: boolean;
  defaultPrevented: boolean;
}

// Actions that may repeat while their key is held; everything else acts once per press, so that a
// held Ctrl+N does not create a row of notes.
const REPEATING = new Set<GlobalAction>(["nextTab", "previousTab", "historyBack", "historyForward"]);

// Letter keys are read from the physical key, so they work in any keyboard layout; the punctuation
// keys fall back to the character for keyboards that place them elsewhere.
function physical(event: KeyInput, code: string, character: string): boolean {
  return event.code === code || event.key === character;
}

function letter(event: KeyInput, upper: string): boolean {
  return event.code === `Key${upper}`;
}

function ctrlAction(event: KeyInput, context: KeyContext): GlobalAction | null {
  const shift = event.shiftKey;
  if (event.key === "Tab") return shift ? "previousTab" : "nextTab";
  if (letter(event, "S")) return shift ? "syncNow" : "savePending";
  if (letter(event, "T")) return shift ? "reopenTab" : "newTab";
  if (letter(event, "F")) return shift ? "search" : null;
  if (shift) return null;
  if (letter(event, "O")) return "quickSwitcher";
  if (letter(event, "P")) return "commandPalette";
  if (letter(event, "N")) return "newNote";
  if (letter(event, "W")) return "closeTab";
  if (letter(event, "G")) return "graph";
  if (letter(event, "E")) return "cycleMode";
  if (physical(event, "Period", ".")) return context.narrow ? null : "toggleSidebars";
  if (physical(event, "Backslash", "\\")) return "toggleLeftSidebar";
  if (physical(event, "Comma", ",")) return "toggleSettings";
  return null;
}

function altAction(event: KeyInput): GlobalAction | null {
  if (event.shiftKey) return null;
  if (event.key === "ArrowLeft") return "historyBack";
  if (event.key === "ArrowRight") return "historyForward";
  if (letter(event, "D")) return "dailyNote";
  if (letter(event, "T")) return "templatePicker";
  return null;
}

function plainAction(event: KeyInput, context: KeyContext): GlobalAction | null {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;
  if (event.key === "F1") return "toggleHelp";
  if (event.key === "F11") return context.fullScreenAvailable ? "toggleFullScreen" : null;
  return null;
}

// The action of a key press, or null when the page should leave the key alone.
export function globalKeyAction(event: KeyInput, context: KeyContext): GlobalAction | null {
  if (event.isComposing || event.defaultPrevented) return null;
  if (event.key === "Escape") {
    const plain = !event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey;
    return plain && (context.openDialog !== null || (context.narrow && context.drawerOpen)) ? "back" : null;
  }
  let action: GlobalAction | null = null;
  if (event.metaKey) return null;
  if (event.ctrlKey && !event.altKey) action = ctrlAction(event, context);
  else if (event.altKey && !event.ctrlKey) action = altAction(event);
  else action = plainAction(event, context);
  if (action === null) return null;
  if (event.repeat && !REPEATING.has(action)) return null;

  if (!context.hasVault) {
    if (action === "newNote" || action === "quickSwitcher") action = "openVaultChooser";
    else if (action !== "toggleHelp" && action !== "toggleFullScreen") return null;
  }
  if (context.openDialog !== null) {
    // A dialog keeps every other key to itself; only the key that opened it closes it again.
    const ownToggle =
      (action === "toggleHelp" && context.openDialog === "help") ||
      (action === "toggleSettings" && context.openDialog === "settings");
    if (!ownToggle) return null;
  }
  if (context.fileOperationRunning || context.restoring) return null;
  return action;
}

// The action of a press that arrives while the workspace of a just-opened vault is being restored
// and would act but for that: the vault's name is on screen already, so the press is kept and acts
// once the tabs are back (`KeyAhead`) instead of being lost. Null otherwise.
export function heldKeyAction(event: KeyInput, context: KeyContext): GlobalAction | null {
  if (!context.restoring) return null;
  return globalKeyAction(event, { ...context, restoring: false, fileOperationRunning: false });
}

// The one press kept while a vault's workspace is restored. It acts when nothing blocks the keys
// any more, provided the same vault is still open and no dialog opened meanwhile; a later press
// replaces it.
export class KeyAhead {
  private held: { action: GlobalAction; vault: string | null } | null = null;

  hold(action: GlobalAction, vault: string | null): void {
    this.held = { action, vault };
  }

  get holding(): boolean {
    return this.held !== null;
  }

  // Called whenever the state changes; answers the action to run now, if any.
  settle(context: KeyContext, vault: string | null): GlobalAction | null {
    const held = this.held;
    if (held === null || context.restoring || context.fileOperationRunning) return null;
    this.held = null;
    return context.openDialog === null && context.hasVault && vault === held.vault ? held.action : null;
  }
}

// Listens for the shortcuts on the window. Keys the page already handled (the editor, a dialog's own
// keys) arrive with their default prevented and are left alone. A press that arrives while the
// workspace is being restored goes to `hold`, when given.
export function installGlobalKeys(
  target: Pick<Window, "addEventListener" | "removeEventListener">,
  getContext: () => KeyContext,
  run: (action: GlobalAction, event: KeyboardEvent) => void,
  hold?: (action: GlobalAction) => void,
): () => void {
  const onKey = (event: KeyboardEvent) => {
    const context = getContext();
    const action = globalKeyAction(event, context);
    if (action === null) {
      const held = hold ? heldKeyAction(event, context) : null;
      if (held === null) return;
      event.preventDefault();
      hold!(held);
      return;
    }
    event.preventDefault();
    run(action, event);
  };
  target.addEventListener("keydown", onKey as EventListener);
  return () => target.removeEventListener("keydown", onKey as EventListener);
}

export type ShortcutPlatformLimit = "desktop" | "windows";

export interface ShortcutRow {
  keys: string;
  ru: string;
  en: string;
  only?: ShortcutPlatformLimit;
}

export const SHORTCUT_TABLE: readonly ShortcutRow[] = [
  { keys: "Ctrl+O", ru: "Быстрый переход к заметке", en: "Quick switcher" },
  { keys: "Shift+Enter", ru: "Открыть результат быстрого перехода в другой панели", en: "Open a quick switcher result in another pane" },
  { keys: "Ctrl+P", ru: "Палитра команд", en: "Command palette" },
  { keys: "Ctrl+N", ru: "Создать заметку", en: "New note" },
  { keys: "Ctrl+S", ru: "Сохранить текущую заметку", en: "Save the active note" },
  { keys: "Ctrl+E", ru: "Сменить режим редактора", en: "Cycle editor modes" },
  { keys: "Ctrl+T", ru: "Новая вкладка", en: "New tab" },
  { keys: "Ctrl+Tab", ru: "Следующая вкладка", en: "Next tab" },
  { keys: "Ctrl+Shift+Tab", ru: "Предыдущая вкладка", en: "Previous tab" },
  { keys: "Ctrl+W", ru: "Закрыть текущую вкладку", en: "Close the active tab" },
  { keys: "← / →", ru: "Выбрать соседнюю вкладку на панели вкладок", en: "Select a neighboring tab when the tab strip has focus" },
  {
    keys: "Home / End",
    ru: "Перейти к первой или последней вкладке на панели вкладок",
    en: "Select the first or last tab when the tab strip has focus",
  },
  { keys: "Delete", ru: "Закрыть вкладку, когда фокус на её названии", en: "Close the tab when its title has focus" },
  { keys: "Alt+←", ru: "Назад по истории переходов", en: "Go back in navigation history" },
  { keys: "Alt+→", ru: "Вперёд по истории переходов", en: "Go forward in navigation history" },
  { keys: "Ctrl+Shift+F", ru: "Поиск по хранилищу", en: "Search the vault" },
  { keys: "Ctrl+G", ru: "Открыть граф связей", en: "Open the graph" },
  { keys: "Ctrl+Alt+T", ru: "Таблица из выделенного текста с табуляцией", en: "Table from selected tab-separated text" },
  { keys: "Alt+PageUp / PageDown", ru: "Предыдущий или следующий заголовок", en: "Previous or next heading" },
  { keys: "Ctrl+Shift+S", ru: "Синхронизировать сейчас", en: "Sync now" },
  { keys: "Ctrl+Alt+Space", ru: "Быстрая запись из любого окна", en: "Quick capture from any window", only: "desktop" },
  { keys: "Alt+D", ru: "Открыть ежедневную заметку за сегодня", en: "Open today’s daily note" },
  { keys: "Alt+T", ru: "Вставить шаблон", en: "Insert a template" },
  { keys: "Ctrl+\\", ru: "Показать или скрыть левую панель", en: "Toggle the left sidebar" },
  { keys: "Ctrl+.", ru: "Скрыть или вернуть боковые панели", en: "Hide or restore sidebars", only: "desktop" },
  { keys: "F11", ru: "Войти в полноэкранный режим или выйти из него", en: "Toggle full screen", only: "windows" },
  { keys: "Ctrl+,", ru: "Открыть настройки", en: "Open settings" },
  { keys: "F1", ru: "Открыть справку", en: "Open help" },
];

// Linux is this build's desktop platform: it takes the rows meant for the desktop build of the
// system, the full-screen row included (the GTK host offers full screen).
function rowApplies(row: ShortcutRow, platform: string): boolean {
  const desktop = platform === "windows" || platform === "linux";
  if (row.only === "windows") return desktop;
  if (row.only === "desktop") return desktop || platform === "desktop";
  return true;
}

function normaliseFilter(text: string): string {
  return text.toLowerCase().replace(/ё/g, "е").replace(/\s+/g, "");
}

// The rows for a platform, kept by a filter that matches the keys or either description.
export function shortcutRows(platform: string, filter = ""): ShortcutRow[] {
  const wanted = normaliseFilter(filter);
  return SHORTCUT_TABLE.filter(
    (row) =>
      rowApplies(row, platform) &&
      (wanted === "" || [row.keys, row.ru, row.en].some((text) => normaliseFilter(text).includes(wanted))),
  );
}
