import { describe, expect, it } from "vitest";
import { syncStatusView } from "./syncStatus";
import type { SyncRunnerState, VisibleSyncStatus } from "./syncRunner";

const base: SyncRunnerState = {
  vault: "/v",
  status: "idle",
  running: false,
  pending: false,
  progress: null,
  lastResult: null,
  results: [],
  conflicts: [],
  conflictsError: "",
  quiet: false,
};
const result = (message: string, ok = true) => ({ ok, provider: "webdav", uploaded: 0, downloaded: 0, deleted: 0, conflicts: [], skipped_files: [], message, synced_at_ms: 1 });

describe("the status bar's sync status", () => {
  it.each([
    ["sync off", base, "idle", false, "Sync is off", "neutral"],
    ["syncing with a total", { ...base, progress: { phase: "files", done: 3, total: 9, path: "a.md" } }, "syncing", true, "3 / 9", "neutral"],
    ["syncing without a total", { ...base, progress: { phase: "list", done: 0, total: 0 } }, "syncing", true, "Listing remote files", "neutral"],
    ["syncing before progress", base, "syncing", true, "Syncing…", "neutral"],
    ["failed", { ...base, lastResult: result("HTTP 401", false) }, "error", true, "Sync error", "error"],
    ["pending", base, "pending", true, "Waiting to sync", "pending"],
    ["ok with skipped attachments", { ...base, lastResult: result("WebDAV skipped attachments: 2 over 64 MiB.") }, "ok", true, "Skipped 2", "pending"],
    ["ok", { ...base, lastResult: result("WebDAV sync complete (1)") }, "ok", true, "Synced", "ok"],
    ["idle", base, "idle", true, "Sync", "neutral"],
  ] as Array<[string, SyncRunnerState, VisibleSyncStatus, boolean, string, string]>)("%s", (_name, state, visible, active, label, tone) => {
    const view = syncStatusView("en", state, visible, active);
    expect([view.label, view.tone]).toEqual([label, tone]);
  });

  it.each([
    ["pending", base, "pending", "Some changes have not been sent yet"],
    ["syncing", { ...base, progress: { phase: "files", done: 1, total: 2, path: "n/a.md" } }, "syncing", "Processing files · n/a.md"],
    ["after a failure", { ...base, lastResult: result("PROPFIND /dav returned HTTP 404", false) }, "error", "HTTP 404 · Check the WebDAV URL and folder path."],
  ] as Array<[string, SyncRunnerState, VisibleSyncStatus, string]>)("tooltip %s", (_name, state, visible, tooltip) => {
    expect(syncStatusView("en", state, visible, true).tooltip).toBe(tooltip);
  });
});
