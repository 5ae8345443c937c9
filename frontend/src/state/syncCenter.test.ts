import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBackend, type FakeBackend } from "../testing/fakeHost";
import { Controller } from "./controller";
import { PENDING_KEY_PREFIX } from "./syncRunner";

let controller: Controller | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
  localStorage.clear();
});

afterEach(() => {
  controller?.dispose();
  controller = null;
  delete window.lumaretHost;
  vi.useRealTimers();
});

const SYNCED = { enabled: true, provider: "webdav", auto_sync_on_open: false, auto_sync_on_save: true, auto_sync_interval_min: 0, webdav_url: "http://127.0.0.1:1/dav" };

async function started(config: Record<string, unknown> = SYNCED): Promise<[Controller, FakeBackend]> {
  const backend = installFakeBackend({ files: { "A.md": "a" }, settings: { last_vault: "/vault", sync_configs: { "/vault": config as never } } });
  window.lumaretHost = backend.host;
  controller = new Controller();
  await controller.start();
  await vi.advanceTimersByTimeAsync(0);
  return [controller, backend];
}

describe("synchronisation in the window", () => {
  it("syncs 8 s after the last write of typed text and clears the marker", async () => {
    const [c, backend] = await started();
    // Past the opening check, which would sync a vault already marked.
    await vi.advanceTimersByTimeAsync(1200);
    c.editNote("A.md", "ab");
    await vi.advanceTimersByTimeAsync(2000);
    c.editNote("A.md", "abc");
    await vi.advanceTimersByTimeAsync(7000);
    expect(backend.callsOf("sync_vault_now")).toHaveLength(0);
    expect(localStorage.getItem(PENDING_KEY_PREFIX + "/vault")).not.toBeNull();
    await vi.advanceTimersByTimeAsync(2000);
    expect(backend.callsOf("sync_vault_now")).toHaveLength(1);
    expect([c.sync.runner.value.status, localStorage.getItem(PENDING_KEY_PREFIX + "/vault")]).toEqual(["ok", null]);
  });

  it("refuses a file operation during a sync and keeps the window open with a notice", async () => {
    const [c, backend] = await started();
    const release = backend.hold("sync_vault_now");
    const sync = c.sync.runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    expect(c.beginFileOperation()).toBe(false);
    backend.emit("window-close-requested", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(c.state.notice?.message).toBe("Операция ещё идёт. Дождитесь завершения и закройте окно.");
    release();
    await sync;
    expect(c.beginFileOperation()).toBe(true);
    c.endFileOperation();
    expect(backend.callsOf("plugin:window|destroy")).toEqual([]);
  });

  it("runs the last sync before closing; keeping the window open cancels the close", async () => {
    const [c, backend] = await started();
    c.editNote("A.md", "last words");
    await vi.advanceTimersByTimeAsync(1000);
    const release = backend.hold("sync_vault_now");
    backend.emit("window-close-requested", null);
    await vi.advanceTimersByTimeAsync(449);
    expect(backend.callsOf("sync_vault_now")).toHaveLength(1);
    expect(c.state.notice).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(c.state.notice?.message).toBe("Завершаем синхронизацию перед закрытием…");
    c.state.notice!.actions[0].run();
    await vi.advanceTimersByTimeAsync(0);
    expect([c.state.closing, c.sync.runner.running]).toEqual([false, true]);
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("plugin:window|destroy")).toEqual([]);
    // A later close goes through: nothing is pending any more.
    backend.emit("window-close-requested", null);
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("plugin:window|destroy")).toHaveLength(1);
  });

  it("closes after the last sync when the user waits", async () => {
    const [c, backend] = await started();
    c.editNote("A.md", "last words");
    await vi.advanceTimersByTimeAsync(1000);
    backend.emit("window-close-requested", null);
    await vi.advanceTimersByTimeAsync(0);
    const order = backend.calls.map((call) => call.cmd).filter((cmd) => cmd === "sync_vault_now" || cmd === "plugin:window|destroy");
    expect(order).toEqual(["sync_vault_now", "plugin:window|destroy"]);
    expect(c.state.closing).toBe(true);
  });

  it("stores the dialog's copy under this vault only, and nothing when closed unapplied", async () => {
    const [c, backend] = await started();
    await c.updateSettings({ sync_configs: { ...c.state.settings.sync_configs, "/other": { provider: "git" } as never } });
    c.openSyncDialog();
    expect(c.state.overlay).toBe("cloudSync");
    c.sync.dialog.edit({ webdav_username: "me" });
    const saves = backend.callsOf("save_app_settings").length;
    c.closeOverlay();
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("save_app_settings")).toHaveLength(saves);
    expect(c.sync.runner.value.quiet).toBe(true);
    c.openSyncDialog();
    c.sync.dialog.edit({ webdav_username: "me" });
    await c.sync.syncFromDialog();
    const stored = c.state.settings.sync_configs;
    expect([stored["/vault"].webdav_username, (stored["/other"] as { provider: string }).provider]).toEqual(["me", "git"]);
    expect(backend.callsOf("sync_vault_now").at(-1)?.config).toMatchObject({ webdav_username: "me" });
  });
});
