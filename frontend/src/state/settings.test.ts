import { describe, expect, it, vi } from "vitest";
import type { AppSettings } from "../api/types";
import { DEFAULT_AI_CONFIG, FRONTEND_DEFAULTS, mergeSettingsDefaults, SettingsStore, withRecentVault } from "./settings";

describe("merging the back-end's settings over the interface's defaults", () => {
  it("fills missing keys, keeps a present ai_config whole and carries unknown keys along", () => {
    expect(mergeSettingsDefaults({ language: "en" } as Partial<AppSettings>)).toEqual({ ...FRONTEND_DEFAULTS, language: "en" });
    const own = { provider: "custom", base_url: "https://ai.example", api_key: "", model: "m" };
    const merged = mergeSettingsDefaults({ ai_config: own, backup_auto: { "/v": true } } as Partial<AppSettings>);
    expect(merged.ai_config).toEqual(own);
    expect(merged.backup_auto).toEqual({ "/v": true });
    expect(mergeSettingsDefaults({}).ai_config).toEqual(DEFAULT_AI_CONFIG);
    expect(mergeSettingsDefaults(null)).toEqual(FRONTEND_DEFAULTS);
  });
});

describe("saving settings", () => {
  it("saves whole documents in order and goes on after a failure", async () => {
    const saved: string[] = [];
    const errors: unknown[] = [];
    let fail = true;
    const store = new SettingsStore(
      async (settings) => {
        await new Promise((resolve) => setTimeout(resolve, settings.theme === "light" ? 5 : 0));
        if (fail) {
          fail = false;
          throw "Settings are read-only";
        }
        saved.push(`${settings.theme}/${settings.language}`);
      },
      (error) => errors.push(error),
    );
    void store.update({ theme: "light" });
    void store.update({ language: "en" });
    expect(store.value).toMatchObject({ theme: "light", language: "en" });
    await store.flush();
    expect(errors).toEqual(["Settings are read-only"]);
    expect(saved).toEqual(["light/en"]);
  });

  it("tells listeners at once, before the save finishes", () => {
    const store = new SettingsStore(() => new Promise(() => {}), vi.fn());
    const listener = vi.fn();
    store.subscribe(listener);
    void store.update({ font_size: 18 });
    expect(listener).toHaveBeenCalledTimes(1);
  });
});

describe("recent vaults", () => {
  it("puts the vault first, drops its older entry and keeps ten", () => {
    const recent = Array.from({ length: 10 }, (_, n) => ({ path: `/v${n}`, name: `v${n}`, last_opened_ms: n }));
    const next = withRecentVault(recent, { path: "/v5", name: "v5" }, 99);
    expect(next.map((v) => v.path)).toEqual(["/v5", "/v0", "/v1", "/v2", "/v3", "/v4", "/v6", "/v7", "/v8", "/v9"]);
    expect(next[0].last_opened_ms).toBe(99);
    expect(withRecentVault(recent, { path: "/new", name: "new" }, 1)).toHaveLength(10);
  });
});
