import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { DraftJournal } from "./draftJournal";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});
afterEach(() => vi.useRealTimers());

function setup() {
  const puts: Array<{ at: number; id: string; content: string; answer: (revision: string) => void; fail: (e: unknown) => void }> = [];
  const finished: Array<[string, string]> = [];
  const failures: unknown[] = [];
  let ids = 0;
  const journal = new DraftJournal({
    now: () => Date.now(),
    put: (_vault, _path, id, content) =>
      new Promise((resolve, reject) => puts.push({ at: Date.now(), id, content, answer: resolve, fail: reject })),
    finish: async (_vault, id, revision) => finished.push([id, revision]),
    randomId: () => `id${(ids += 1)}`,
    failed: (error) => failures.push(error),
  });
  return { journal, puts, finished, failures };
}

describe("draft journal", () => {
  it("puts at most every 120 ms, never two at once, always with the newest body", async () => {
    const { journal, puts } = setup();
    journal.edit("/v", "a.md", "a");
    await vi.advanceTimersByTimeAsync(0);
    journal.edit("/v", "a.md", "ab");
    journal.edit("/v", "a.md", "abc");
    await vi.advanceTimersByTimeAsync(500);
    // The first put has not answered: no second put yet.
    expect(puts.map((p) => [p.at, p.content])).toEqual([[0, "a"]]);
    puts[0].answer("r1");
    await vi.advanceTimersByTimeAsync(0);
    expect(puts.map((p) => [p.at, p.content])).toEqual([
      [0, "a"],
      [500, "abc"],
    ]);
    puts[1].answer("r2");
    journal.edit("/v", "a.md", "abcd");
    await vi.advanceTimersByTimeAsync(119);
    expect(puts).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(puts[2]).toMatchObject({ at: 620, content: "abcd", id: "id1" });
  });

  it("finishes the draft with the last revision once the same text is saved, and not before", async () => {
    const { journal, puts, finished } = setup();
    journal.edit("/v", "a.md", "one");
    await vi.advanceTimersByTimeAsync(0);
    puts[0].answer("r1");
    journal.edit("/v", "a.md", "two");
    await journal.saved("/v", "a.md", "one");
    expect(finished).toEqual([]);
    await vi.advanceTimersByTimeAsync(120);
    const saving = journal.saved("/v", "a.md", "two");
    puts[1].answer("r2");
    await saving;
    expect(finished).toEqual([["id1", "r2"]]);
    expect(journal.ids()).toEqual(new Set());
  });

  it("reports a failed put once and tries again only on the next edit", async () => {
    const { journal, puts, failures } = setup();
    journal.edit("/v", "a.md", "one");
    await vi.advanceTimersByTimeAsync(0);
    puts[0].fail("Vault changed");
    await vi.advanceTimersByTimeAsync(1000);
    expect([puts.length, failures]).toEqual([1, ["Vault changed"]]);
    journal.edit("/v", "a.md", "two");
    await vi.advanceTimersByTimeAsync(0);
    expect(puts.map((p) => p.content)).toEqual(["one", "two"]);
  });
});
