import { describe, expect, it, vi } from "vitest";
import type { SyncApi } from "../api/syncApi";
import type { SyncConflictDetail } from "../api/types";
import { editConfig, filterConflicts, savedHistory, sessionHistory, syncButtonKey, SyncDialogStore, type SyncDialogDeps } from "./syncDialog";
import { syncConfigOf, type SessionResult } from "./syncRunner";

const base = syncConfigOf({
  enabled: true,
  provider: "webdav",
  webdav_preset: "custom",
  webdav_url: "https://dav.example/remote/",
  webdav_password: "secret",
  git_remote_url: "https://git.example/me/notes.git",
  git_token: "tok",
});

describe("editing the dialog's copy", () => {
  it.each([
    ["another path on the same server keeps the password", { webdav_url: "https://dav.example/other/" }, "secret", "tok"],
    ["another server clears the password", { webdav_url: "https://other.example/remote/" }, "", "tok"],
    ["an address that does not parse clears it", { webdav_url: "dav.example" }, "", "tok"],
    ["a preset with another address clears it", { webdav_preset: "yandex" }, "", "tok"],
    ["another git host clears the token", { git_remote_url: "https://elsewhere.example/me/notes.git" }, "secret", ""],
    ["another repository on the same host keeps the token", { git_remote_url: "https://git.example/me/other.git" }, "secret", "tok"],
    ["an unrelated edit keeps both", { webdav_username: "me" }, "secret", "tok"],
  ])("%s", (_name, change, password, token) => {
    const next = editConfig(base, change);
    expect([next.webdav_password, next.git_token]).toEqual([password, token]);
  });

  it.each([
    ["none", false],
    ["webdav", true],
    ["git", true],
  ])("provider %s sets enabled %s", (provider, enabled) => {
    expect(editConfig({ ...base, enabled: !enabled }, { provider }).enabled).toBe(enabled);
  });

  it("a preset sets its address", () => {
    expect(editConfig(base, { webdav_preset: "mailru" }).webdav_url).toBe("https://webdav.cloud.mail.ru");
    expect(editConfig(base, { webdav_preset: "nextcloud" }).webdav_url).toBe("");
  });
});

const result = (ms: number, provider = "webdav", ok = true): SessionResult => ({
  ok,
  provider,
  uploaded: 0,
  downloaded: 0,
  deleted: 0,
  conflicts: [],
  skipped_files: [],
  message: "",
  synced_at_ms: ms,
});

describe("history", () => {
  it("leaves out saved WebDAV entries this session lists already", () => {
    const entries = [
      { id: "dav-100", timestamp: "t1", summary: "WebDAV: ↑1 ↓0 ✕0" },
      { id: "dav-200", timestamp: "t2", summary: "WebDAV: ↑2 ↓0 ✕0" },
      { id: "abc123", timestamp: "t3", summary: "Commit" },
    ];
    expect(savedHistory(entries, [result(200), result(300)]).map((e) => e.id)).toEqual(["dav-100", "abc123"]);
  });

  it("lists this provider's session results once per time, without the one shown", () => {
    const shown = result(500);
    const results = [shown, result(500), result(400), result(400), result(300, "git"), result(200, "webdav", false)];
    expect(sessionHistory(results, "webdav", shown).map((r) => r.synced_at_ms)).toEqual([400, 200]);
  });
});

function dialog(api: Partial<SyncApi> = {}, deps: Partial<SyncDialogDeps> = {}) {
  const store = vi.fn(async () => undefined);
  const resolved = vi.fn();
  const fullApi: SyncApi = {
    listSyncConflicts: async () => [],
    readSyncConflict: async () => ({ original_text: "a\nb", copy_text: "a\nc", original_hash: "h1", copy_hash: "h2" }),
    resolveSyncConflict: async () => undefined,
    syncStateHealth: async () => null,
    ...api,
  };
  const d = new SyncDialogStore({
    api: fullApi,
    testConnection: async () => "WebDAV OK (HTTP 207)",
    getSyncHistory: async () => [],
    language: () => "en",
    store,
    busy: () => false,
    drain: async () => undefined,
    refresh: async () => undefined,
    resolved,
    ...deps,
  });
  d.open("/vault", base);
  return { d, store, resolved };
}

const conflict = { id: "c1", original: "a.md", copy: "a (conflict).md", created_ms: 1 };

describe("the dialog", () => {
  it("closed unapplied stores nothing; applying stores only a changed copy", async () => {
    const { d, store } = dialog();
    d.edit({ webdav_username: "me" });
    expect(d.changed).toBe(true);
    d.close();
    expect(store).not.toHaveBeenCalled();
    d.open("/vault", base);
    expect(await d.storeDraft()).toEqual(base);
    expect(store).not.toHaveBeenCalled();
    d.edit({ webdav_username: "me" });
    await d.storeDraft();
    expect(store).toHaveBeenCalledWith("/vault", { ...base, webdav_username: "me" });
    expect(d.changed).toBe(false);
  });

  it("shows a failed test translated and without the password; an edit drops a late answer", async () => {
    let answer: (value: string) => void = () => undefined;
    const { d } = dialog(
      {},
      {
        testConnection: (_vault, config) =>
          config.webdav_username === "slow" ? new Promise((resolve) => (answer = resolve)) : Promise.reject(`PROPFIND https://dav.example/ returned HTTP 401 (secret)`),
      },
    );
    await d.testConnection();
    expect(d.value.message).toEqual({ text: "HTTP 401 · Check your username and app password.", tone: "error" });
    d.edit({ webdav_username: "slow" });
    const pending = d.testConnection();
    d.edit({ webdav_username: "other" });
    answer("WebDAV OK (HTTP 207)");
    await pending;
    expect(d.value.message).toBeNull();
  });

  it.each([
    ["a missing copy is dismissed", { original_text: "a", copy_text: null, original_hash: "h1", copy_hash: "" }, "both", "Dismissed. No files changed."],
    ["keeping both", undefined, "both", "Both files were kept."],
    ["keeping only B", undefined, "copy", "Kept version B. You can restore the other from the trash."],
  ] as const)("resolving: %s", async (_name, detail, choice, text) => {
    const resolve = vi.fn(async () => undefined);
    const { d, resolved } = dialog({ resolveSyncConflict: resolve, ...(detail ? { readSyncConflict: async () => detail as SyncConflictDetail } : {}) });
    await d.compare(conflict);
    await d.resolve(choice);
    expect(resolve).toHaveBeenCalledWith("/vault", "c1", "h1", detail ? "" : "h2", choice);
    expect([d.value.comparison, d.value.message?.text]).toEqual([null, text]);
    expect(resolved).toHaveBeenCalledTimes(1);
  });

  it("refuses while busy, and after a failed resolution shows the reason and reloads the versions", async () => {
    let busy = true;
    let reads = 0;
    const { d } = dialog(
      {
        readSyncConflict: async () => {
          reads += 1;
          return { original_text: "x", copy_text: "y", original_hash: "h1", copy_hash: `h${reads + 1}` };
        },
        resolveSyncConflict: async () => Promise.reject("One version has changed. Reopen the comparison before choosing."),
      },
      { busy: () => busy, language: () => "ru" },
    );
    await d.compare(conflict);
    await d.resolve("original");
    expect(d.value.comparison?.error).toBe("Подождите завершения операции");
    busy = false;
    await d.resolve("original");
    expect(d.value.comparison?.error).toBe("Не удалось применить выбор. Одна из версий изменилась. Загрузите обе версии заново.");
    expect([reads, d.value.comparison?.detail?.copy_hash]).toEqual([2, "h3"]);
  });
});

describe("the sync button and the conflict filter", () => {
  it.each([
    [true, true, true, "syncingNow"],
    [false, true, true, ["Применить и повторить", "Apply and retry"]],
    [false, true, false, ["Повторить синхронизацию", "Retry sync"]],
    [false, false, true, "applySync"],
    [false, false, false, "syncNowBtn"],
  ] as const)("running %s, failed before %s, changed %s", (running, failed, changed, key) => {
    expect(syncButtonKey(running, failed, changed)).toEqual(key);
  });

  it("filters on both paths without regard to case", () => {
    const list = [
      { id: "1", original: "Work/Plan.md", copy: "Work/Plan (conflict 1).md", created_ms: 1 },
      { id: "2", original: "Home/List.md", copy: "Archive/List (conflict 2).md", created_ms: 2 },
    ];
    expect(filterConflicts(list, "work").map((c) => c.id)).toEqual(["1"]);
    expect(filterConflicts(list, "ARCHIVE").map((c) => c.id)).toEqual(["2"]);
    expect(filterConflicts(list, "  ").map((c) => c.id)).toEqual(["1", "2"]);
  });
});
