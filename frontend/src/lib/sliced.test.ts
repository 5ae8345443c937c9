import { afterEach, describe, expect, it, vi } from "vitest";
import { FRAME_GAP_MS, SLICE_MS, type SlicedTask } from "./sliced";

// The runner keeps what it saw of the frames for the page's life; each case starts with a fresh one.
async function freshRunner() {
  vi.resetModules();
  return (await import("./sliced")).runSliced;
}

// A task of `steps` steps, each longer than a slice, so that the runner yields after every one.
function* busySteps(steps: number): SlicedTask<number> {
  for (let step = 0; step < steps; step += 1) {
    const until = performance.now() + SLICE_MS + 1;
    while (performance.now() < until) {
      // Busy on purpose: the step stands for real work.
    }
    yield;
  }
  return steps;
}

// How many times the runner waited for a frame (each wait arms its fallback timer).
function countFrameWaits(): () => number {
  const spy = vi.spyOn(globalThis, "setTimeout");
  return () => spy.mock.calls.filter(([, delay]) => typeof delay === "number" && delay > FRAME_GAP_MS).length;
}

function showPage(state: "visible" | "hidden", requestFrame: (callback: FrameRequestCallback) => number): void {
  vi.spyOn(document, "visibilityState", "get").mockReturnValue(state);
  vi.stubGlobal("requestAnimationFrame", requestFrame);
}

afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("sliced work and the browser's frames", () => {
  it("waits for a frame once none came for a while, and goes on when frames come", async () => {
    // Frames come a moment after they are asked for, as in a shown page.
    showPage("visible", (callback) => setTimeout(() => callback(performance.now()), 1) as unknown as number);
    const runSliced = await freshRunner();
    const waits = countFrameWaits();
    await expect(runSliced(busySteps(12))).resolves.toBe(12);
    // About one wait every FRAME_GAP_MS of work; a frame that never ended its wait would have
    // stopped the waiting after the first.
    expect(waits()).toBeGreaterThan(1);
  });

  it.each([
    { what: "a web view that paints nothing loses one wait, not one per slice", state: "visible" as const, most: 1 },
    { what: "a hidden page does not wait for frames at all", state: "hidden" as const, most: 0 },
  ])("$what", async ({ state, most }) => {
    showPage(state, () => 0);
    const runSliced = await freshRunner();
    const waits = countFrameWaits();
    await expect(runSliced(busySteps(12))).resolves.toBe(12);
    expect(waits()).toBeLessThanOrEqual(most);
  });
});
