import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NoticeStore } from "./notices";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("notices", () => {
  it("shows one at a time, errors by default, and each goes 6.5 s after it was set", () => {
    const notices = new NoticeStore();
    notices.show("first");
    vi.advanceTimersByTime(6000);
    notices.show("second", "success");
    expect(notices.value).toMatchObject({ message: "second", tone: "success" });
    vi.advanceTimersByTime(1000);
    // The first notice's timer must not clear its successor.
    expect(notices.value?.message).toBe("second");
    vi.advanceTimersByTime(5500);
    expect(notices.value).toBeNull();
    notices.show("third");
    expect(notices.value?.tone).toBe("error");
    notices.show("");
    expect(notices.value).toBeNull();
  });
});
