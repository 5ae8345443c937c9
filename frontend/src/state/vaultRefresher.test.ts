import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { IndexScanResult, TreeNode } from "../api/types";
import { VaultRefresher, type RefresherDeps } from "./vaultRefresher";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

const EMPTY_INDEX: IndexScanResult = { notes: [], skipped_count: 0, skipped_files: [] };

function setup(overrides: Partial<RefresherDeps> = {}) {
  const state = { quietUntil: 0, busy: false, clock: 0 };
  const reads: number[] = [];
  let answer: () => void = () => {};
  const applied: number[] = [];
  const deps: RefresherDeps = {
    vault: "/vault",
    now: () => Date.now(),
    quietUntil: () => state.quietUntil,
    busy: () => state.busy,
    editClock: () => state.clock,
    listTree: async () => {
      reads.push(Date.now());
      await new Promise<void>((resolve) => (answer = resolve));
      return [] as TreeNode[];
    },
    scanIndex: async () => EMPTY_INDEX,
    apply: () => void applied.push(Date.now()),
    failed: vi.fn(),
    ...overrides,
  };
  return { refresher: new VaultRefresher(deps), state, reads, applied, answer: () => answer(), deps };
}

describe("refreshing after vault changes", () => {
  it("ignores other vaults and makes one refresh of a burst, 300 ms after its first event", async () => {
    const { refresher, reads } = setup();
    refresher.onVaultChanged("/other");
    refresher.onVaultChanged(["/vault"]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(reads).toEqual([]);
    refresher.onVaultChanged("/vault");
    await vi.advanceTimersByTimeAsync(100);
    refresher.onVaultChanged("/vault");
    await vi.advanceTimersByTimeAsync(250);
    expect(reads).toEqual([1300]);
  });

  it("waits out the quiet-until time of the interface's own writes, and waits while busy", async () => {
    const { refresher, state, reads } = setup();
    state.quietUntil = 800;
    refresher.request();
    await vi.advanceTimersByTimeAsync(839);
    expect(reads).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads).toEqual([840]);

    vi.setSystemTime(0);
    const busy = setup();
    busy.state.busy = true;
    busy.refresher.request();
    await vi.advanceTimersByTimeAsync(900);
    expect(busy.reads).toEqual([]);
    busy.state.busy = false;
    await vi.advanceTimersByTimeAsync(300);
    expect(busy.reads).toEqual([1200]);
  });

  it.each([
    ["another change was counted", (s: ReturnType<typeof setup>) => s.refresher.request()],
    ["an edit happened", (s: ReturnType<typeof setup>) => (s.state.clock += 1)],
  ])("drops the results and asks again when %s meanwhile", async (_name, meddle) => {
    const s = setup();
    s.refresher.request();
    await vi.advanceTimersByTimeAsync(300);
    meddle(s);
    s.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.applied).toEqual([]);
    await vi.advanceTimersByTimeAsync(300);
    s.answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.applied).toEqual([600]);
  });

  it("reports a failed refresh", async () => {
    const failed = vi.fn();
    const { refresher } = setup({ listTree: async () => Promise.reject("Vault folder is missing"), failed });
    refresher.request();
    await vi.advanceTimersByTimeAsync(300);
    expect(failed).toHaveBeenCalledWith("Vault folder is missing");
  });
});
