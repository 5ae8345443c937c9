import { describe, expect, it } from "vitest";
import { AFTER_FAILURE_MS, AutoBackup, DEFER_MS, FIRST_CHECK_MS, NEXT_CHECK_MS } from "./autoBackup";

// A clock the test moves by hand; timers fire in order of their due time.
function fakeClock(start: number) {
  let now = start;
  let timers: Array<{ at: number; run: () => void; id: number }> = [];
  let ids = 0;
  return {
    clock: {
      now: () => now,
      setTimeout: (run: () => void, ms: number) => {
        ids += 1;
        timers.push({ at: now + ms, run, id: ids });
        return ids;
      },
      clearTimeout: (id: unknown) => {
        timers = timers.filter((timer) => timer.id !== id);
      },
    },
    pending: () => timers.map((timer) => timer.at - now),
    async advance(ms: number) {
      const until = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        const next = timers[0];
        if (!next || next.at > until) break;
        timers.shift();
        now = next.at;
        next.run();
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      now = until;
    },
  };
}

function setup(start = new Date(2026, 0, 10, 22, 0, 0).getTime()) {
  const time = fakeClock(start);
  const made: number[] = [];
  const failures: string[] = [];
  const state = { busy: false, open: "/v" as string | null, fail: false };
  const auto = new AutoBackup({
    clock: time.clock,
    openVault: () => state.open,
    busy: () => state.busy,
    create: async () => {
      if (state.fail) throw "disk full";
      made.push(time.clock.now());
    },
    created: () => undefined,
    failed: (_vault, error) => failures.push(String(error)),
  });
  return { time, made, failures, state, auto };
}

describe("the automatic daily backup", () => {
  it("backs up 800 ms after opening, once a day, and again after local midnight", async () => {
    const { time, made, auto } = setup();
    auto.update("/v", true);
    await time.advance(FIRST_CHECK_MS - 1);
    expect(made).toHaveLength(0);
    await time.advance(1);
    expect(made).toHaveLength(1);
    expect(time.pending()).toEqual([NEXT_CHECK_MS]);
    // Returning to the page the same day makes no second one.
    auto.visible();
    await time.advance(60 * 60_000);
    expect(made).toHaveLength(1);
    // Two hours after 22:00 is the next local day.
    await time.advance(60 * 60_000);
    expect(made).toHaveLength(2);
  });

  it("defers 15 s while busy or when another vault is open, and waits 30 minutes after a failure", async () => {
    const { time, made, failures, state, auto } = setup();
    state.busy = true;
    auto.update("/v", true);
    await time.advance(FIRST_CHECK_MS);
    expect(time.pending()).toEqual([DEFER_MS]);
    state.busy = false;
    state.fail = true;
    await time.advance(DEFER_MS);
    expect(failures).toEqual(["disk full"]);
    expect(time.pending()).toEqual([AFTER_FAILURE_MS]);
    state.fail = false;
    await time.advance(AFTER_FAILURE_MS - 1);
    expect(made).toHaveLength(0);
    await time.advance(1);
    expect(made).toHaveLength(1);
  });

  it("stops when the switch turns off or the vault closes, and a late failure of a closed vault is not shown", async () => {
    const { time, made, failures, state, auto } = setup();
    auto.update("/v", true);
    auto.update("/v", false);
    await time.advance(AFTER_FAILURE_MS);
    expect(made).toHaveLength(0);
    expect(time.pending()).toEqual([]);

    let fail: (error: unknown) => void = () => undefined;
    const slow = new AutoBackup({
      clock: time.clock,
      openVault: () => state.open,
      busy: () => false,
      create: () => new Promise((_, reject) => (fail = reject)),
      created: () => undefined,
      failed: (_vault, error) => failures.push(String(error)),
    });
    slow.update("/v", true);
    await time.advance(FIRST_CHECK_MS);
    state.open = null;
    slow.update(null, true);
    fail("gone");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(failures).toEqual([]);
    expect(time.pending()).toEqual([]);
  });
});
