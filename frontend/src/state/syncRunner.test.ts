import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SyncProgress, SyncResult, VaultSyncConfig } from "../api/types";
import { PENDING_KEY_PREFIX, SyncRunner, syncConfigOf, waitForLastSync, type SyncRunnerDeps } from "./syncRunner";

const VAULT = "/vault";

function okResult(change: Partial<SyncResult> = {}): SyncResult {
  return {
    ok: true,
    provider: "webdav",
    uploaded: 1,
    downloaded: 0,
    deleted: 0,
    conflicts: [],
    skipped_files: [],
    message: "WebDAV sync complete (1 file)",
    synced_at_ms: Date.now(),
    ...change,
  };
}

// A back-end whose syncs answer only when the test says so, so that every interleaving is chosen by
// the test rather than by the timers.
function setup(config: Partial<VaultSyncConfig> = {}, deps: Partial<SyncRunnerDeps> = {}) {
  const storage = new Map<string, string>();
  const calls: Array<{ config: VaultSyncConfig; progress: (p: SyncProgress) => void; resolve: (r: SyncResult) => void; reject: (e: unknown) => void }> = [];
  const flags = { dialog: false, fileOp: false, exporting: false, online: true };
  const notices: Array<[string, string]> = [];
  let random = 0;
  let stored = syncConfigOf({ enabled: true, provider: "webdav", auto_sync_interval_min: 0, ...config });
  const runner = new SyncRunner({
    clock: { now: () => Date.now(), setTimeout: (run, ms) => setTimeout(run, ms), clearTimeout: (h) => clearTimeout(h as number) },
    storage: { getItem: (k) => storage.get(k) ?? null, setItem: (k, v) => void storage.set(k, v), removeItem: (k) => void storage.delete(k) },
    random32: () => (random += 1),
    syncVaultNow: (_vault, cfg, progress) =>
      new Promise<SyncResult>((resolve, reject) => {
        calls.push({ config: cfg, progress, resolve, reject });
      }),
    listSyncConflicts: async () => [],
    session: () => 1,
    storedConfig: () => stored,
    language: () => "en",
    online: () => flags.online,
    fileOperationRunning: () => flags.fileOp,
    exporting: () => flags.exporting,
    dialogOpen: () => flags.dialog,
    drain: async () => undefined,
    saveError: () => undefined,
    quietFor: () => undefined,
    refresh: async () => undefined,
    notice: (message, tone) => void notices.push([message, tone]),
    ...deps,
  });
  return {
    runner,
    storage,
    calls,
    flags,
    notices,
    setConfig(change: Partial<VaultSyncConfig>) {
      stored = { ...stored, ...change };
      runner.settingsChanged();
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("automatic triggers", () => {
  it("syncs 8 s after the last write, every write restarting the delay", async () => {
    const { runner, calls } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    await vi.advanceTimersByTimeAsync(1200);
    for (const at of [0, 3000, 6000]) {
      await vi.advanceTimersByTimeAsync(at === 0 ? 0 : 3000);
      runner.scheduleAutoSync(8000);
    }
    await vi.advanceTimersByTimeAsync(7999);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
  });

  it("holds an automatic request while the sync dialog is open and runs it once the dialog closes", async () => {
    const { runner, calls, flags } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    flags.dialog = true;
    runner.scheduleAutoSync(2000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(0);
    // A request by hand from the dialog is not held.
    flags.dialog = false;
    runner.unblocked();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
  });

  it("runs a request that arrived during a sync 500 ms after it ended", async () => {
    const { runner, calls } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    void runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    void runner.runVaultSync({ automatic: true });
    void runner.runVaultSync({ automatic: true });
    calls[0].resolve(okResult());
    await vi.advanceTimersByTimeAsync(499);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    // Remembered once, however often it was asked for.
    expect(calls).toHaveLength(2);
    calls[1].resolve(okResult());
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(2);
  });

  it.each([
    ["sync on opening", { auto_sync_on_open: true }, false, 1],
    ["a pending marker with sync after saving", { auto_sync_on_open: false, auto_sync_on_save: true }, true, 1],
    ["neither", { auto_sync_on_open: false, auto_sync_on_save: true }, false, 0],
    ["sync switched off", { enabled: false, auto_sync_on_open: true }, false, 0],
  ])("opening the vault syncs after 1,200 ms: %s", async (_name, config, marked, expected) => {
    const { runner, calls, storage } = setup(config);
    if (marked) storage.set(PENDING_KEY_PREFIX + VAULT, "1-2-3-4");
    runner.openVault(VAULT);
    await vi.advanceTimersByTimeAsync(1199);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(expected);
  });

  it("syncs at the interval and stops when sync is switched off", async () => {
    const { runner, calls, setConfig } = setup({ auto_sync_on_open: false, auto_sync_interval_min: 1 });
    runner.openVault(VAULT);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(1);
    calls[0].resolve(okResult());
    await vi.advanceTimersByTimeAsync(60_000);
    expect(calls).toHaveLength(2);
    calls[1].resolve(okResult());
    setConfig({ enabled: false, provider: "none" });
    await vi.advanceTimersByTimeAsync(180_000);
    expect(calls).toHaveLength(2);
  });

  it("waits for a file operation unless forced, and runs when it ends", async () => {
    const { runner, calls, flags } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    flags.fileOp = true;
    await runner.runVaultSync();
    expect(calls).toHaveLength(0);
    flags.fileOp = false;
    runner.unblocked();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(1);
    calls[0].resolve(okResult());
    await vi.advanceTimersByTimeAsync(0);
    flags.fileOp = true;
    void runner.runVaultSync({ force: true });
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(2);
  });

  it("syncs at once when the page hides with a sync waiting, and on return after 15 s", async () => {
    const { runner, calls } = setup({ auto_sync_on_open: true });
    runner.openVault(VAULT);
    await vi.advanceTimersByTimeAsync(1200);
    calls[0].resolve(okResult());
    await vi.advanceTimersByTimeAsync(0);
    runner.scheduleAutoSync(8000);
    runner.hide();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(2);
    calls[1].resolve(okResult());
    await vi.advanceTimersByTimeAsync(14_999);
    runner.resume();
    expect(calls).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    runner.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls).toHaveLength(3);
  });
});

describe("the pending marker", () => {
  it.each([
    ["no change during the sync clears it", false, false],
    ["a change during the sync keeps it", true, true],
  ])("%s", async (_name, changeDuring, stillPending) => {
    const { runner, calls, storage } = setup({ auto_sync_on_open: false, auto_sync_on_save: false });
    runner.openVault(VAULT);
    runner.scheduleAutoSync();
    expect(storage.get(PENDING_KEY_PREFIX + VAULT)).toBe("1-2-3-4");
    void runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    if (changeDuring) runner.scheduleAutoSync();
    calls[0].resolve(okResult());
    await vi.advanceTimersByTimeAsync(0);
    expect(runner.value.pending).toBe(stillPending);
    expect(storage.has(PENDING_KEY_PREFIX + VAULT)).toBe(stillPending);
    expect(runner.visibleStatus(false)).toBe(stillPending ? "pending" : "ok");
  });

  it("survives a failed sync and a new runner reads it back", async () => {
    const first = setup({ auto_sync_on_open: false, auto_sync_on_save: false });
    first.runner.openVault(VAULT);
    first.runner.scheduleAutoSync();
    void first.runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    first.calls[0].reject("error sending request");
    await vi.advanceTimersByTimeAsync(0);
    expect([first.runner.value.status, first.runner.value.pending]).toEqual(["error", true]);
    const second = setup({}, { storage: { getItem: (k) => first.storage.get(k) ?? null, setItem: () => undefined, removeItem: () => undefined } });
    second.runner.openVault(VAULT);
    expect(second.runner.value.pending).toBe(true);
  });
});

describe("results and failures", () => {
  it("records a failure with secrets blanked, the failed path, and syncs again when the network returns", async () => {
    const { runner, calls } = setup({ auto_sync_on_open: false, webdav_password: "hunter 2" });
    runner.openVault(VAULT);
    void runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    calls[0].progress({ phase: "files", done: 3, total: 9, path: "notes/a.md" });
    expect(runner.value.progress).toEqual({ phase: "files", done: 3, total: 9, path: "notes/a.md" });
    calls[0].reject("PUT http://127.0.0.1:9/dav/a.md?pw=hunter%202: error sending request");
    await vi.advanceTimersByTimeAsync(0);
    const failed = runner.value.lastResult!;
    expect([failed.ok, failed.message, failed.failed_path, runner.value.status, runner.value.progress]).toEqual([
      false,
      "PUT [URL]: error sending request",
      "notes/a.md",
      "error",
      null,
    ]);
    window.dispatchEvent(new Event("online"));
    runner.online();
    await vi.advanceTimersByTimeAsync(1199);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
  });

  it("does not retry on return of the network after a server's answer", async () => {
    const { runner, calls } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    void runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    calls[0].reject("PROPFIND /dav/ returned HTTP 503: timed out");
    await vi.advanceTimersByTimeAsync(0);
    runner.online();
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveLength(1);
  });

  it("warns about skipped attachments once per set of files, and keeps ten session results", async () => {
    const { runner, calls, notices } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    const skipped = (files: string[]) =>
      okResult({ message: `WebDAV skipped attachments: ${files.length} over 64 MiB.`, skipped_files: files });
    const answers = [skipped(["a.pdf"]), skipped(["a.pdf"]), skipped(["a.pdf", "b.pdf"]), ...Array.from({ length: 9 }, () => okResult())];
    for (const [at, answer] of answers.entries()) {
      void runner.runVaultSync();
      await vi.advanceTimersByTimeAsync(0);
      calls[at].resolve(answer);
      await vi.advanceTimersByTimeAsync(0);
    }
    expect(notices.filter(([, tone]) => tone === "warning").map(([m]) => m)).toEqual([
      "Attachments over 64 MiB skipped — 1. They were not synced or encrypted by WebDAV.",
      "Attachments over 64 MiB skipped — 2. They were not synced or encrypted by WebDAV.",
    ]);
    expect(runner.value.results).toHaveLength(10);
  });

  it("reports preserved edits, refreshes after downloads, and fails a sync whose writes fail", async () => {
    const refresh = vi.fn(async () => undefined);
    const saveError = vi.fn();
    let failWrites = false;
    const { runner, calls, notices } = setup(
      { auto_sync_on_open: false },
      { refresh, saveError, drain: async () => (failWrites ? Promise.reject("disk full") : undefined) },
    );
    runner.openVault(VAULT);
    void runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    calls[0].resolve(okResult({ downloaded: 2, preserved_edits: ["a.md", "b.md", "c.md"], conflicts: ["a.md"] }));
    await vi.advanceTimersByTimeAsync(0);
    expect(notices.at(-1)).toEqual(["Edits kept after deletion or move · a.md (+2)", "info"]);
    expect(refresh).toHaveBeenCalledTimes(1);
    failWrites = true;
    await runner.runVaultSync();
    expect(calls).toHaveLength(1);
    expect([saveError.mock.calls.length, runner.value.lastResult?.message, runner.value.status]).toEqual([1, "disk full", "error"]);
  });
});

describe("the conflict notice's quiet flag", () => {
  it.each([
    ["conflicts beyond the preserved edits show it again", ["a.md", "b (conflict).md"], ["a.md"], false],
    ["conflicts that are only preserved edits keep it quiet", ["a.md"], ["a.md"], true],
  ])("%s", async (_name, conflicts, preserved, quiet) => {
    const { runner, calls } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    runner.setQuiet(true);
    void runner.runVaultSync();
    await vi.advanceTimersByTimeAsync(0);
    calls[0].resolve(okResult({ conflicts, preserved_edits: preserved }));
    await vi.advanceTimersByTimeAsync(0);
    expect(runner.value.quiet).toBe(quiet);
  });

  it("a conflict copy made by a checked write shows it again with a fresh count", async () => {
    const list = vi.fn(async () => [{ id: "1", original: "a.md", copy: "a (external 1).md", created_ms: 1 }]);
    const { runner } = setup({}, { listSyncConflicts: list });
    runner.openVault(VAULT);
    runner.setQuiet(true);
    runner.conflictCopyMade();
    await vi.advanceTimersByTimeAsync(0);
    expect([runner.value.quiet, runner.value.conflicts.length, list.mock.calls.length]).toEqual([false, 1, 2]);
  });
});

describe("closing the window", () => {
  it("offers to keep the window open after 450 ms; keeping it open lets the sync go on", async () => {
    const { runner, calls } = setup({ auto_sync_on_open: false, auto_sync_on_save: true });
    runner.openVault(VAULT);
    runner.scheduleAutoSync(8000);
    const sync = runner.beforeClose();
    expect(sync).not.toBeNull();
    let keep: (() => void) | null = null;
    const decided = waitForLastSync(sync!, { now: Date.now, setTimeout: (r, ms) => setTimeout(r, ms), clearTimeout: (h) => clearTimeout(h as number) }, (k) => (keep = k));
    await vi.advanceTimersByTimeAsync(449);
    expect(keep).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(1);
    keep!();
    expect(await decided).toBe(false);
    expect(runner.running).toBe(true);
    calls[0].resolve(okResult());
    await vi.advanceTimersByTimeAsync(0);
    expect(runner.value.pending).toBe(false);
    // Nothing pending: no last sync is due.
    expect(runner.beforeClose()).toBeNull();
  });

  it("closes as soon as the last sync ends", async () => {
    const { runner, calls } = setup({ auto_sync_on_open: false });
    runner.openVault(VAULT);
    runner.scheduleAutoSync();
    const sync = runner.beforeClose()!;
    const offered = vi.fn();
    const decided = waitForLastSync(sync, { now: Date.now, setTimeout: (r, ms) => setTimeout(r, ms), clearTimeout: (h) => clearTimeout(h as number) }, offered);
    await vi.advanceTimersByTimeAsync(0);
    calls[0].resolve(okResult());
    expect(await decided).toBe(true);
    await vi.advanceTimersByTimeAsync(1000);
    expect(offered).not.toHaveBeenCalled();
  });
});
