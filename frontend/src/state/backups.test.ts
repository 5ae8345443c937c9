import { describe, expect, it } from "vitest";
import type { BackupsApi } from "../api/backupsApi";
import type { BackupEntry } from "../api/types";
import { BackupsStore } from "./backups";

const entry = (id: string, automatic = false): BackupEntry => ({ id, created_ms: 1, files: 2, bytes: 3, automatic });

// A back-end whose every call waits until the test settles it, so each interleaving is explicit.
function deferredApi() {
  const pending: Array<{ name: string; args: unknown[]; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const make =
    (name: string) =>
    (...args: unknown[]) =>
      new Promise((resolve, reject) => pending.push({ name, args, resolve, reject }));
  const api = {
    listBackups: make("list"),
    createBackup: make("create"),
    restoreBackup: make("restore"),
    restoreBackupInto: make("restoreInto"),
  } as unknown as BackupsApi;
  const take = (name: string) => {
    const at = pending.findIndex((call) => call.name === name);
    if (at < 0) throw new Error(`no pending ${name}: ${pending.map((c) => c.name).join(",")}`);
    return pending.splice(at, 1)[0];
  };
  return { api, pending, take };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("the backups store", () => {
  it("backs up by hand after the idle check, reports it and reloads the list", async () => {
    const back = deferredApi();
    const store = new BackupsStore({ api: back.api, idle: async () => null });
    const opened = store.open("/v");
    back.take("list").resolve([]);
    await opened;
    expect(store.value).toMatchObject({ entries: [], busy: null });

    const done = store.backUpNow();
    await tick();
    expect(store.value.busy).toBe("copying");
    // A second action while one runs does nothing.
    void store.restore("x");
    const create = back.take("create");
    expect(create.args).toEqual(["/v", false]);
    expect(back.pending).toHaveLength(0);
    create.resolve(entry("a"));
    await tick();
    expect(store.value.created).toBe(true);
    back.take("list").resolve([entry("a")]);
    await done;
    expect(store.value).toMatchObject({ entries: [entry("a")], busy: null, created: true, error: "" });
  });

  it("refuses while the workspace is busy and shows the reason, calling nothing", async () => {
    const back = deferredApi();
    const store = new BackupsStore({ api: back.api, idle: async () => "Wait for the current operation to finish." });
    const opened = store.open("/v");
    back.take("list").resolve([entry("a")]);
    await opened;
    await store.restore("a");
    expect(back.pending).toHaveLength(0);
    expect(store.value).toMatchObject({ busy: null, error: "Wait for the current operation to finish.", restored: null });
  });

  it("shows the restored folder, or the back-end's error leaving the list as it was", async () => {
    const back = deferredApi();
    const store = new BackupsStore({ api: back.api, idle: async () => null });
    const opened = store.open("/v");
    back.take("list").resolve([entry("a")]);
    await opened;
    let done = store.restore("a");
    await tick();
    expect(store.value.busy).toBe("restoring");
    back.take("restore").resolve("/home/u/Lumaret-Restored-1");
    await done;
    expect(store.value).toMatchObject({ busy: null, restored: "/home/u/Lumaret-Restored-1" });

    done = store.restore("a");
    await tick();
    back.take("restore").reject("Backup file set or checksum mismatch");
    await done;
    expect(store.value).toMatchObject({ entries: [entry("a")], restored: null, error: "Backup file set or checksum mismatch" });
  });

  it("drops a list that answers after the vault changed", async () => {
    const back = deferredApi();
    const store = new BackupsStore({ api: back.api, idle: async () => null });
    void store.open("/old");
    const old = back.take("list");
    const opened = store.open("/new");
    const fresh = back.take("list");
    fresh.resolve([entry("new")]);
    await opened;
    old.resolve([entry("old")]);
    await tick();
    expect(store.value).toMatchObject({ vaultPath: "/new", entries: [entry("new")], busy: null });
  });
});
