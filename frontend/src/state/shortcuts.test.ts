import { describe, expect, it, vi } from "vitest";
import { globalKeyAction, installGlobalKeys, shortcutRows, SHORTCUT_TABLE, type KeyContext, type KeyInput } from "./shortcuts";

const open: KeyContext = {
  hasVault: true,
  openDialog: null,
  narrow: false,
  drawerOpen: false,
  fileOperationRunning: false,
  restoring: false,
  fullScreenAvailable: true,
};

// "Ctrl+Shift+KeyS", "Alt+ArrowLeft", "F1", "Ctrl+Period" …: modifiers, then a code or a key.
function press(chord: string, extra: Partial<KeyInput> = {}): KeyInput {
  const parts = chord.split("+");
  const last = parts[parts.length - 1];
  const has = (name: string) => parts.slice(0, -1).includes(name);
  const isCode = /^(Key[A-Z]|Period|Comma|Backslash)$/.test(last);
  const characters: Record<string, string> = { Period: ".", Comma: ",", Backslash: "\\" };
  return {
    key: isCode ? (characters[last] ?? last.slice(3).toLowerCase()) : last,
    code: isCode ? last : "",
    ctrlKey: has("Ctrl"),
    altKey: has("Alt"),
    shiftKey: has("Shift"),
    metaKey: has("Meta"),
    repeat: false,
    isComposing: false,
    defaultPrevented: false,
    ...extra,
  };
}

describe("global keys with a vault open", () => {
  it.each([
    ["Ctrl+KeyO", "quickSwitcher"],
    ["Ctrl+KeyP", "commandPalette"],
    ["Ctrl+KeyN", "newNote"],
    ["Ctrl+Shift+KeyS", "syncNow"],
    ["Ctrl+KeyS", "savePending"],
    ["Ctrl+KeyW", "closeTab"],
    ["Ctrl+Shift+KeyT", "reopenTab"],
    ["Ctrl+KeyT", "newTab"],
    ["Ctrl+Tab", "nextTab"],
    ["Ctrl+Shift+Tab", "previousTab"],
    ["Ctrl+KeyG", "graph"],
    ["Ctrl+Shift+KeyF", "search"],
    ["Ctrl+KeyE", "cycleMode"],
    ["Ctrl+Period", "toggleSidebars"],
    ["Ctrl+Backslash", "toggleLeftSidebar"],
    ["Ctrl+Comma", "toggleSettings"],
    ["Alt+ArrowLeft", "historyBack"],
    ["Alt+ArrowRight", "historyForward"],
    ["Alt+KeyD", "dailyNote"],
    ["Alt+KeyT", "templatePicker"],
    ["F1", "toggleHelp"],
    ["F11", "toggleFullScreen"],
    // Keys that belong to others or to nobody.
    ["Ctrl+KeyF", null],
    ["Ctrl+Alt+KeyT", null],
    ["Ctrl+Shift+KeyO", null],
    ["Meta+KeyO", null],
    ["Escape", null],
    ["KeyO", null],
  ])("%s runs %s", (chord, action) => {
    expect(globalKeyAction(press(chord), open)).toBe(action);
  });

  it("reads letters from the physical key, whatever the layout types", () => {
    expect(globalKeyAction({ ...press("Ctrl+KeyO"), key: "щ" }, open)).toBe("quickSwitcher");
    expect(globalKeyAction({ ...press("Alt+KeyD"), key: "в" }, open)).toBe("dailyNote");
  });

  it.each([
    ["composing", { isComposing: true }],
    ["already handled", { defaultPrevented: true }],
    ["held down", { repeat: true }],
  ])("ignores a key while %s", (_what, extra) => {
    expect(globalKeyAction(press("Ctrl+KeyN", extra), open)).toBeNull();
  });

  it("lets tab cycling repeat and full screen not", () => {
    expect(globalKeyAction(press("Ctrl+Tab", { repeat: true }), open)).toBe("nextTab");
    expect(globalKeyAction(press("F11", { repeat: true }), open)).toBeNull();
    expect(globalKeyAction(press("F11"), { ...open, fullScreenAvailable: false })).toBeNull();
  });
});

describe("global keys in other states", () => {
  it.each<[string, Partial<KeyContext>, string, string | null]>([
    ["a dialog is open", { openDialog: "switcher" }, "Escape", "back"],
    ["a dialog is open", { openDialog: "switcher" }, "Ctrl+KeyN", null],
    ["help is open", { openDialog: "help" }, "F1", "toggleHelp"],
    ["settings are open", { openDialog: "settings" }, "Ctrl+Comma", "toggleSettings"],
    ["settings are open", { openDialog: "settings" }, "F1", null],
    ["a drawer is open on the narrow layout", { narrow: true, drawerOpen: true }, "Escape", "back"],
    ["on the narrow layout", { narrow: true }, "Ctrl+Period", null],
    ["a file operation runs", { fileOperationRunning: true }, "Ctrl+KeyO", null],
    ["a file operation runs", { fileOperationRunning: true, openDialog: "sync" }, "Escape", "back"],
    ["the workspace is restored", { restoring: true }, "Ctrl+KeyP", null],
    ["no vault is open", { hasVault: false }, "Ctrl+KeyN", "openVaultChooser"],
    ["no vault is open", { hasVault: false }, "Ctrl+KeyO", "openVaultChooser"],
    ["no vault is open", { hasVault: false }, "F1", "toggleHelp"],
    ["no vault is open", { hasVault: false }, "Ctrl+KeyP", null],
    ["no vault is open and the chooser shows", { hasVault: false, openDialog: "chooser" }, "Ctrl+KeyO", null],
  ])("when %s, %s … %s runs %s", (_state, change, chord, action) => {
    expect(globalKeyAction(press(chord), { ...open, ...change })).toBe(action);
  });

  it("prevents the default of the keys it acts on, and only those", () => {
    const target = new EventTarget();
    const run = vi.fn();
    const stop = installGlobalKeys(target as unknown as Window, () => open, run);
    const acted = new KeyboardEvent("keydown", { key: "o", code: "KeyO", ctrlKey: true, cancelable: true });
    const left = new KeyboardEvent("keydown", { key: "f", code: "KeyF", ctrlKey: true, cancelable: true });
    target.dispatchEvent(acted);
    target.dispatchEvent(left);
    expect(acted.defaultPrevented).toBe(true);
    expect(left.defaultPrevented).toBe(false);
    expect(run.mock.calls.map((call) => call[0])).toEqual(["quickSwitcher"]);
    stop();
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "o", code: "KeyO", ctrlKey: true }));
    expect(run).toHaveBeenCalledTimes(1);
  });
});

describe("the shortcut table", () => {
  it("holds 28 rows and limits some to platforms", () => {
    expect(SHORTCUT_TABLE).toHaveLength(28);
    expect(shortcutRows("linux")).toHaveLength(28);
    expect(shortcutRows("desktop").map((r) => r.keys)).not.toContain("F11");
    expect(shortcutRows("android").map((r) => r.keys)).not.toContain("Ctrl+Alt+Space");
    expect(shortcutRows("android")).toHaveLength(25);
  });

  it.each([
    ["ctrl+shift", ["Ctrl+Shift+Tab", "Ctrl+Shift+F", "Ctrl+Shift+S"]],
    ["Ctrl + Shift + F", ["Ctrl+Shift+F"]],
    ["вперед", ["Alt+→"]],
    ["full screen", ["F11"]],
    ["ПОЛНОЭКРАННЫЙ", ["F11"]],
    ["nothing like this", []],
  ])("the filter %j keeps %j", (filter, keys) => {
    expect(shortcutRows("linux", filter).map((r) => r.keys)).toEqual(keys);
  });
});
