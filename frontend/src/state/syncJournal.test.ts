import { describe, expect, it, vi } from "vitest";
import type { SyncStateHealth } from "../api/types";
import { SyncJournalStore } from "./syncJournal";

// A health check whose answers the test hands out one by one, in any order.
function journal(language = "ru") {
  const calls: Array<{ revision: string | null; answer: (h: SyncStateHealth | null) => void; fail: (e: unknown) => void }> = [];
  const repaired = vi.fn();
  const store = new SyncJournalStore({
    api: {
      syncStateHealth: (_vault, revision) =>
        new Promise((resolve, reject) => {
          calls.push({ revision, answer: resolve, fail: reject });
        }),
    },
    language: () => language,
    repaired,
  });
  return { store, calls, repaired };
}

const damaged: SyncStateHealth = { source: "empty", revision: "r1" };

describe("the sync journal review", () => {
  it("shows nothing for a healthy journal, and the newest of two checks wins", async () => {
    const { store, calls } = journal();
    store.openVault("/v");
    store.onWarning("/other");
    store.onWarning("/v");
    expect(calls).toHaveLength(2);
    calls[1].answer(null);
    await Promise.resolve();
    calls[0].answer(damaged);
    await Promise.resolve();
    expect([store.value.health, store.visible]).toEqual([null, false]);
  });

  it("repairs the shown revision once, however often it is asked, and reports success", async () => {
    const { store, calls, repaired } = journal();
    store.openVault("/v");
    calls[0].answer(damaged);
    await Promise.resolve();
    expect(store.visible).toBe(true);
    store.confirm(true);
    void store.repair();
    void store.repair();
    expect(calls.map((c) => c.revision)).toEqual([null, "r1"]);
    calls[1].answer(null);
    await Promise.resolve();
    await Promise.resolve();
    expect([store.visible, repaired.mock.calls.length]).toEqual([false, 1]);
  });

  it.each([
    ["ru", false, "Проверьте свободное место и права на папку. Повторите проверку."],
    ["ru", true, "Восстановление не завершено. Проверьте свободное место и права на папку. Повторите проверку."],
    ["en", true, "Check disk space and folder permissions, then try again."],
  ])("a failing %s call (repair %s) says what to check", async (language, repairing, text) => {
    const { store, calls } = journal(language);
    store.openVault("/v");
    if (repairing) {
      calls[0].answer(damaged);
      await Promise.resolve();
      void store.repair();
      calls[1].fail("No space left on device (os error 28)");
    } else {
      calls[0].fail("Vault is no longer active");
    }
    await Promise.resolve();
    await Promise.resolve();
    expect([store.value.error, store.visible]).toEqual([text, true]);
  });
});
