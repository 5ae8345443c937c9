import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../../api/types";
import { Controller } from "../../state/controller";
import { graphExpansion } from "../../state/graphExpansion";
import { installFakeBackend } from "../../testing/fakeHost";
import { installWindowKeys, runGlobalAction } from "./globalKeys";

let controller: Controller | null = null;
let uninstall: (() => void) | null = null;

beforeEach(() => vi.useFakeTimers());

afterEach(() => {
  uninstall?.();
  controller?.dispose();
  controller = null;
  delete window.lumaretHost;
  vi.useRealTimers();
});

let fake: ReturnType<typeof installFakeBackend> | null = null;

async function withVault(settings: Partial<AppSettings> = {}): Promise<Controller> {
  fake = installFakeBackend({ files: { "A.md": "a", "B.md": "b" }, settings: { last_vault: "/vault", ...settings } });
  controller = new Controller();
  await controller.start();
  await vi.advanceTimersByTimeAsync(0);
  const c = controller;
  uninstall = installWindowKeys(window, c, () => false);
  return c;
}

// A started controller without a vault, its keys installed, ready to open "/vault" as the backups'
// "Open restored vault" does: with no dialog in front of the opening vault.
async function openingVault(): Promise<Controller> {
  fake = installFakeBackend({ files: { "A.md": "a" } });
  const c = (controller = new Controller());
  await c.start();
  await vi.advanceTimersByTimeAsync(0);
  c.closeChooser();
  uninstall = installWindowKeys(window, c, () => false);
  return c;
}

function press(key: string, code: string, modifiers: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean } = {}): boolean {
  const event = new KeyboardEvent("keydown", { key, code, bubbles: true, cancelable: true, ...modifiers });
  window.dispatchEvent(event);
  return event.defaultPrevented;
}

describe("the window's keys on the real controller", () => {
  it("the back action collapses the expanded graph after the dialogs and before a drawer", async () => {
    const c = await withVault();
    c.setNarrow(true);
    graphExpansion.setExpanded(true);
    c.openOverlay("quickSwitcher");
    runGlobalAction(c, "back");
    expect([c.state.overlay, graphExpansion.value.expanded]).toEqual([null, true]);
    c.toggleSide("left");
    runGlobalAction(c, "back");
    expect([graphExpansion.value.expanded, c.state.drawer]).toEqual([false, "left"]);
    runGlobalAction(c, "back");
    expect(c.state.drawer).toBeNull();
  });

  it("leaves the history and trash dialog open while one of its actions runs", async () => {
    const c = await withVault();
    c.openOverlay("historyTrash");
    expect(c.beginFileOperation()).toBe(true);
    press("Escape", "Escape");
    expect(c.state.overlay).toBe("historyTrash");
    c.endFileOperation();
    press("Escape", "Escape");
    expect(c.state.overlay).toBeNull();
  });

  it("keeps the sync dialog while a resolution runs, goes back from a comparison, and syncs on Ctrl+Shift+S", async () => {
    const c = await withVault({ sync_configs: { "/vault": { enabled: true, provider: "webdav", auto_sync_on_open: false } as never } });
    c.openSyncDialog();
    const conflict = { id: "c1", original: "A.md", copy: "A (conflict).md", created_ms: 1 };
    const release = fake!.hold("read_sync_conflict");
    void c.sync.dialog.compare(conflict);
    await vi.advanceTimersByTimeAsync(0);
    press("Escape", "Escape");
    expect([c.state.overlay, c.sync.dialog.value.comparison]).toEqual(["cloudSync", null]);
    release();
    // A resolution in progress holds the dialog against Escape.
    (c.sync.dialog as unknown as { set(change: object): void }).set({
      comparison: { conflict, detail: null, diff: null, loading: false, resolving: true, error: "", chosen: null, diffView: "changes", page: 0 },
    });
    press("Escape", "Escape");
    expect(c.state.overlay).toBe("cloudSync");
    (c.sync.dialog as unknown as { set(change: object): void }).set({ comparison: null });
    press("Escape", "Escape");
    expect(c.state.overlay).toBeNull();
    press("S", "KeyS", { ctrlKey: true, shiftKey: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(fake!.callsOf("sync_vault_now")).toHaveLength(1);
  });

  it("leaves the vault tools open while a backup runs", async () => {
    const c = await withVault();
    c.openVaultTools("backups");
    await c.backups.open("/vault");
    const release = fake!.hold("create_backup");
    const done = c.backups.backUpNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(c.backups.value.busy).toBe("copying");
    press("Escape", "Escape");
    expect(c.state.overlay).toBe("vaultTools");
    release();
    await done;
    press("Escape", "Escape");
    expect(c.state.overlay).toBeNull();
  });

  it("makes the daily automatic backup 800 ms after the vault opens, once", async () => {
    await withVault({ backup_auto: { "/vault": true } });
    await vi.advanceTimersByTimeAsync(799);
    expect(fake!.callsOf("create_backup")).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake!.callsOf("create_backup")).toEqual([{ vaultPath: "/vault", automatic: true }]);
    await vi.advanceTimersByTimeAsync(10 * 60_000);
    expect(fake!.callsOf("create_backup")).toHaveLength(1);
  });

  it("opens the quick switcher and the palette, and Escape closes the topmost dialog first", async () => {
    const c = await withVault();
    expect(press("o", "KeyO", { ctrlKey: true })).toBe(true);
    expect(c.state.overlay).toBe("quickSwitcher");
    // Another shortcut does nothing while a dialog is open.
    expect(press("n", "KeyN", { ctrlKey: true })).toBe(false);

    c.dialogs.open({ title: "Which?", choices: ["x"], run: () => undefined });
    press("Escape", "Escape");
    expect([c.dialogs.request, c.state.overlay]).toEqual([null, "quickSwitcher"]);
    press("Escape", "Escape");
    expect(c.state.overlay).toBeNull();

    press("p", "KeyP", { ctrlKey: true });
    expect(c.state.overlay).toBe("commandPalette");
  });

  it("keeps a press made while the opened vault's tabs are restored and runs it once they are back", async () => {
    const c = await openingVault();
    const release = fake!.hold("read_note");
    void c.chooseVault("/vault");
    await vi.advanceTimersByTimeAsync(0);
    expect([c.state.vault?.path, c.state.restoring]).toEqual(["/vault", true]);
    // Ctrl+O first, then Ctrl+P: the later press is the one kept.
    expect(press("o", "KeyO", { ctrlKey: true })).toBe(true);
    expect(press("p", "KeyP", { ctrlKey: true })).toBe(true);
    expect(c.state.overlay).toBeNull();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect([c.state.restoring, c.state.overlay]).toEqual([false, "commandPalette"]);
    press("Escape", "Escape");
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.overlay).toBeNull();
  });

  it("drops a kept press when a dialog opened before the tabs were back", async () => {
    const c = await openingVault();
    const release = fake!.hold("read_note");
    void c.chooseVault("/vault");
    await vi.advanceTimersByTimeAsync(0);
    press("p", "KeyP", { ctrlKey: true });
    c.appDialogs.openSettings();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect([c.state.restoring, c.state.overlay]).toEqual([false, "settings"]);
  });

  it("leaves keys alone that the editor already handled, and takes none during a file operation", async () => {
    const c = await withVault();
    const handled = new KeyboardEvent("keydown", { key: "t", code: "KeyT", ctrlKey: true, cancelable: true });
    handled.preventDefault();
    window.dispatchEvent(handled);
    expect(c.state.workspace.panes[0].tabs.map((tab) => tab.id)).toEqual(["note:A.md"]);

    c.beginFileOperation();
    expect(press("t", "KeyT", { ctrlKey: true })).toBe(false);
    c.endFileOperation();
    press("t", "KeyT", { ctrlKey: true });
    expect(c.state.workspace.panes[0].tabs.map((tab) => tab.id)).toEqual(["note:A.md", "new:0"]);
    press("e", "KeyE", { ctrlKey: true });
    expect(c.state.workspace.panes[0].mode).toBe("reading");
  });

  it("toggles help with F1 and settings with Ctrl+comma, and the shortcut event opens quick capture", async () => {
    const c = await withVault();
    expect(press("F1", "F1")).toBe(true);
    expect(c.state.overlay).toBe("help");
    // Inside help only its own key closes it.
    expect(press(",", "Comma", { ctrlKey: true })).toBe(false);
    press("F1", "F1");
    expect(c.state.overlay).toBeNull();
    press(",", "Comma", { ctrlKey: true });
    expect(c.state.overlay).toBe("settings");
    expect(c.appDialogs.value.section).toBe("appearance");
    press(",", "Comma", { ctrlKey: true });
    expect(c.state.overlay).toBeNull();
    fake!.emit("open-quick-capture", null);
    expect(c.state.overlay).toBe("quickCapture");
    press("Escape", "Escape");
    expect(c.state.overlay).toBeNull();
  });
});
