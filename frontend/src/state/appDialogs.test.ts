import { describe, expect, it, vi } from "vitest";
import { AppDialogsStore, type AppDialog } from "./appDialogs";

function harness() {
  let current: string | null = null;
  const store = new AppDialogsStore({
    current: () => current,
    show: (dialog: AppDialog) => void (current = dialog),
    hide: (dialog: AppDialog) => void (current === dialog && (current = null)),
  });
  return { store, current: () => current };
}

describe("settings, help and the sync opener", () => {
  it("opens settings on a section, each time with a new opening number", () => {
    const { store, current } = harness();
    store.openSettings("ai");
    expect([current(), store.value.section, store.value.opening]).toEqual(["settings", "ai", 1]);
    store.toggleSettings();
    expect(current()).toBeNull();
    store.toggleSettings();
    expect([current(), store.value.section, store.value.opening]).toEqual(["settings", "appearance", 2]);
  });

  it("opens the sync dialog only through a registered opener, closing settings first", () => {
    const { store, current } = harness();
    store.openSettings("vault");
    store.openSync();
    expect(current()).toBe("settings");
    expect(store.value.syncAvailable).toBe(false);
    const opener = vi.fn(() => expect(current()).toBeNull());
    store.setSyncDialogOpener(opener);
    expect(store.value.syncAvailable).toBe(true);
    store.openSync();
    expect(opener).toHaveBeenCalledTimes(1);
    store.setSyncDialogOpener(null);
    expect(store.value.syncAvailable).toBe(false);
  });
});
