// The window's keyboard shortcuts. Letter keys are read from the physical key (`code`), so they work
// in any keyboard layout.

export type ShortcutAction =
  | "save"
  | "newNote"
  | "quickSwitcher"
  | "commandPalette"
  | "newTab"
  | "closeTab"
  | "reopenTab"
  | "nextTab"
  | "previousTab"
  | "graph"
  | "search"
  | "cycleMode"
  | "hideSidebars"
  | "toggleLeft"
  | "settings"
  | "syncNow"
  | "back"
  | "forward"
  | "dailyNote"
  | "template"
  | "help"
  | "fullscreen";

export interface KeyLike {
  key: string;
  code: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  repeat?: boolean;
}

export function shortcutFor(event: KeyLike): ShortcutAction | null {
  const ctrl = event.ctrlKey || event.metaKey;
  if (event.key === "F11" && !ctrl && !event.altKey) return event.repeat ? null : "fullscreen";
  if (event.key === "F1" && !ctrl && !event.altKey) return "help";
  if (event.altKey && !ctrl) {
    if (event.key === "ArrowLeft") return "back";
    if (event.key === "ArrowRight") return "forward";
    if (event.code === "KeyD") return "dailyNote";
    if (event.code === "KeyT") return "template";
    return null;
  }
  if (!ctrl || event.altKey) return null;
  if (event.key === "Tab") return event.shiftKey ? "previousTab" : "nextTab";
  switch (event.code) {
    case "KeyS":
      return event.shiftKey ? "syncNow" : "save";
    case "KeyT":
      return event.shiftKey ? "reopenTab" : "newTab";
    case "KeyF":
      return event.shiftKey ? "search" : null;
    case "KeyN":
      return event.shiftKey ? null : "newNote";
    case "KeyO":
      return "quickSwitcher";
    case "KeyP":
      return "commandPalette";
    case "KeyW":
      return "closeTab";
    case "KeyG":
      return "graph";
    case "KeyE":
      return "cycleMode";
    case "Period":
      return "hideSidebars";
    case "Backslash":
      return "toggleLeft";
    case "Comma":
      return "settings";
    default:
      return null;
  }
}
