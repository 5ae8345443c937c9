import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { UpdateInfo } from "../api/types";
import { UpdatesStore } from "./updateNotice";

const info = (has_update: boolean, download_url = ""): UpdateInfo => ({
  current_version: "1.0.1",
  latest_version: has_update ? "1.1.0" : "1.0.1",
  has_update,
  notes: "",
  download_url,
  sha256: "ab",
});

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("updates", () => {
  it("offers an update only after the start-up delay, and a cancelled check never runs", async () => {
    const check = vi.fn(async () => info(true));
    const store = new UpdatesStore({ check, install: async () => "" });
    store.scheduleStartupCheck(4500);
    await vi.advanceTimersByTimeAsync(4499);
    expect(check).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(store.value.offer?.latest_version).toBe("1.1.0");

    const quiet = new UpdatesStore({ check, install: async () => "" });
    quiet.scheduleStartupCheck(4500)();
    await vi.advanceTimersByTimeAsync(10000);
    expect(check).toHaveBeenCalledTimes(1);
  });

  it("keeps a start-up failure silent but shows a check's and an install's failure", async () => {
    const store = new UpdatesStore({
      check: async () => Promise.reject("HTTP client error: refused"),
      install: async () => Promise.reject("Installer SHA-256 mismatch. Installation cancelled."),
    });
    store.scheduleStartupCheck(0);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.value.error).toBe("");
    await store.check();
    expect(store.value.error).toBe("HTTP client error: refused");
    await store.install(info(true, "https://h/p.deb"));
    expect(store.value).toMatchObject({ installing: false, error: "Installer SHA-256 mismatch. Installation cancelled." });
  });
});
