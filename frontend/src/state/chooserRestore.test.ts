import { describe, expect, it } from "vitest";
import type { AppSettings, BackupEntry } from "../api/types";
import { ChooserRestoreStore, knownVaultPaths } from "./chooserRestore";

const entry = (id: string, created_ms: number): BackupEntry => ({ id, created_ms, files: 1, bytes: 1, automatic: false });

function harness(settings: object) {
  const lists = new Map<string, { resolve: (v: BackupEntry[]) => void; reject: (e: unknown) => void }>();
  const restores: Array<[string, string, string]> = [];
  let restoreAnswer: () => Promise<string> = async () => "/target/Lumaret-Restored-1";
  const store = new ChooserRestoreStore({
    readSettings: async () => settings as Partial<AppSettings>,
    pickFolder: async () => "/target",
    api: {
      listBackups: (vault) => new Promise((resolve, reject) => lists.set(vault, { resolve, reject })),
      restoreBackupInto: (vault, id, parent) => {
        restores.push([vault, id, parent]);
        return restoreAnswer();
      },
    },
  });
  return { store, lists, restores, answer: (f: () => Promise<string>) => (restoreAnswer = f) };
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("known vault paths", () => {
  it("takes every place the settings name a vault, non-blank, each once, last vault first", () => {
    const settings = {
      last_vault: "/a",
      recent_vaults: [
        { path: "/b", name: "b" },
        { path: "/a", name: "a" },
      ],
      backup_auto: { "/c": true, " ": false },
      workspaces: { "/d": {} },
      sync_configs: { "/b": {}, "/e": {} },
    } as unknown as Partial<AppSettings>;
    expect(knownVaultPaths(settings)).toEqual(["/a", "/b", "/c", "/d", "/e"]);
    expect(knownVaultPaths({ last_vault: null })).toEqual([]);
  });
});

describe("restoring from the chooser", () => {
  it("lists the first vault's backups with the newest chosen and restores it into the chosen folder", async () => {
    const h = harness({ last_vault: "/gone", recent_vaults: [{ path: "/other", name: "other" }] });
    const opened = h.store.open();
    await tick();
    h.lists.get("/gone")!.resolve([entry("old", 1), entry("new", 5), entry("mid", 3)]);
    await opened;
    expect(h.store.value).toMatchObject({ paths: ["/gone", "/other"], original: "/gone", backupId: "new", busy: null });
    await h.store.chooseFolder();
    await h.store.restore();
    expect(h.restores).toEqual([["/gone", "new", "/target"]]);
    expect(h.store.value).toMatchObject({ restored: "/target/Lumaret-Restored-1", error: null });
  });

  it("applies only the newest list, and shows a refused restore changing nothing else", async () => {
    const h = harness({ recent_vaults: [{ path: "/a", name: "a" }, { path: "/b", name: "b" }] });
    const opened = h.store.open();
    await tick();
    const first = h.lists.get("/a")!;
    const second = h.store.chooseOriginal("/b");
    h.lists.get("/b")!.resolve([entry("b1", 1)]);
    await second;
    first.resolve([entry("a1", 1)]);
    await opened;
    expect(h.store.value).toMatchObject({ original: "/b", entries: [entry("b1", 1)], backupId: "b1" });

    h.answer(async () => {
      throw "Choose a folder outside the source vault and app data";
    });
    await h.store.chooseFolder();
    await h.store.restore();
    expect(h.store.value).toMatchObject({
      restored: null,
      entries: [entry("b1", 1)],
      error: { kind: "restore", text: "Choose a folder outside the source vault and app data" },
    });
  });

  it("offers the list again after it failed", async () => {
    const h = harness({ last_vault: "/a" });
    const opened = h.store.open();
    await tick();
    h.lists.get("/a")!.reject("Backup scan failed: x");
    await opened;
    expect(h.store.value.error).toEqual({ kind: "list", text: "Backup scan failed: x" });
    const again = h.store.retry();
    h.lists.get("/a")!.resolve([]);
    await again;
    expect(h.store.value).toMatchObject({ error: null, entries: [], backupId: null });
  });
});
