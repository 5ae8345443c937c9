import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PENDING_WRITES_MESSAGE, WriteQueue, type WriteQueueDeps } from "./writeQueue";

interface Call {
  at: number;
  path: string;
  body: string;
  expected: string | undefined;
  resolve: (copy: string | null) => void;
  reject: (error: unknown) => void;
}

// A queue whose back-end answers only when the test says so (or at once with `autoAnswer`).
function setup(autoAnswer = true) {
  const calls: Call[] = [];
  const disk = new Map<string, string>();
  const failures: unknown[] = [];
  const deps: WriteQueueDeps = {
    now: () => Date.now(),
    write: (_vault, path, body, expected) =>
      new Promise((resolve, reject) => {
        calls.push({ at: Date.now(), path, body, expected, resolve, reject });
        if (autoAnswer) resolve(null);
      }),
    diskVersion: (path) => disk.get(path),
    beforeWrite: vi.fn(),
    written: (_vault, path, body) => disk.set(path, body),
    failed: (error) => failures.push(error),
  };
  const queue = new WriteQueue(deps);
  queue.startSession("/vault");
  return { queue, calls, disk, failures, deps };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(0);
});

afterEach(() => {
  vi.useRealTimers();
});

describe("write timing", () => {
  it("writes 380 ms after typing pauses", async () => {
    const { queue, calls } = setup();
    queue.record("a.md", "a");
    await vi.advanceTimersByTimeAsync(379);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls.map((c) => [c.at, c.body])).toEqual([[380, "a"]]);
    expect(queue.dirty()).toBe(false);
  });

  it("writes about every 2 s while typing goes on for 5 s", async () => {
    const { queue, calls } = setup();
    let text = "";
    for (let t = 0; t < 5000; t += 100) {
      text += "x";
      queue.record("a.md", text);
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => c.at)).toEqual([2000, 4000, 5280]);
    expect(calls[calls.length - 1].body).toBe(text);
  });

  it("gives different paths their own timers", async () => {
    const { queue, calls } = setup();
    queue.record("a.md", "a");
    await vi.advanceTimersByTimeAsync(200);
    queue.record("b.md", "b");
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => [c.path, c.at])).toEqual([
      ["a.md", 380],
      ["b.md", 580],
    ]);
  });
});

describe("one write per path at a time", () => {
  it("waits for the running write, then writes the newest text with the disk version as expected", async () => {
    const { queue, calls, disk } = setup(false);
    disk.set("a.md", "old");
    queue.record("a.md", "one");
    await vi.advanceTimersByTimeAsync(380);
    queue.record("a.md", "two");
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls.map((c) => c.body)).toEqual(["one"]);
    expect(queue.dirty()).toBe(true);

    calls[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => [c.body, c.expected])).toEqual([
      ["one", "old"],
      ["two", "one"],
    ]);
    // The newer edit arrived during the first write, so the path stays pending until the second.
    expect(queue.dirty()).toBe(true);
    calls[1].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(queue.dirty()).toBe(false);
    expect(queue.status()).toEqual({ pending: 0, running: 0, failed: false });
  });
});

describe("failures", () => {
  it("keeps the text pending, reports it, and writes it again on the next edit or on drain", async () => {
    const { queue, calls, failures } = setup(false);
    queue.record("a.md", "one");
    await vi.advanceTimersByTimeAsync(380);
    calls[0].reject("Disk full");
    await vi.advanceTimersByTimeAsync(0);
    expect(failures).toEqual(["Disk full"]);
    expect(queue.status()).toMatchObject({ pending: 1, failed: true });

    const drained = queue.drain();
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.map((c) => c.body)).toEqual(["one", "one"]);
    calls[1].resolve(null);
    await drained;
    expect(queue.status()).toEqual({ pending: 0, running: 0, failed: false });
  });

  it("passes a running write's failure on when no newer edit exists, and drain rejects with it", async () => {
    const { queue, calls } = setup(false);
    queue.record("a.md", "one");
    const first = queue.write("a.md");
    const second = queue.write("a.md");
    await vi.advanceTimersByTimeAsync(0);
    calls[0].reject("Path escapes vault root");
    await expect(first).rejects.toBe("Path escapes vault root");
    await expect(second).rejects.toBe("Path escapes vault root");
    expect(calls).toHaveLength(1);

    const drained = queue.drain();
    await vi.advanceTimersByTimeAsync(0);
    calls[1].reject("Still failing");
    await expect(drained).rejects.toBe("Still failing");
    expect(queue.dirty()).toBe(true);
  });
});

describe("sessions", () => {
  it("refuses a new session while writes are pending, and drain empties the queue first", async () => {
    const { queue, calls } = setup();
    queue.record("a.md", "a");
    queue.record("b.md", "b");
    expect(() => queue.startSession("/other")).toThrow(PENDING_WRITES_MESSAGE);
    await queue.drain();
    expect(calls.map((c) => c.path).sort()).toEqual(["a.md", "b.md"]);
    expect(queue.startSession("/other")).toBe(2);
    expect(queue.owns("/other")).toBe(true);
  });

  it("knows which paths changed after a clock value", () => {
    const { queue } = setup();
    queue.record("a.md", "a");
    const clock = queue.clock();
    queue.record("b.md", "b");
    return queue.drain().then(() => {
      expect([queue.changed("a.md", clock), queue.changed("b.md", clock), queue.changed("c.md", clock)]).toEqual([
        false,
        true,
        false,
      ]);
    });
  });
});
