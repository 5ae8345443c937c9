// Heavy computations of the interface (link maps, incoming links, graph layout) run as generators that
// yield at regular check points. The runner below advances such a generator for about 6 ms, then gives
// the main thread back to the browser before it continues, so that typing and painting never wait
// behind a long task.

export const SLICE_MS = 6;
// How many items a step handles between two checks of the clock.
export const CHECK_EVERY = 512;
export const SORT_BLOCK = 2048;

// A unit of sliced work: it yields (with no value) wherever it may be interrupted.
export type SlicedTask<T> = Generator<void, T, void>;

export interface SliceOptions {
  signal?: AbortSignal;
  sliceMs?: number;
  now?: () => number;
  // Hands the thread back to the browser; resolves when the work may continue.
  yieldToBrowser?: () => Promise<void>;
}

export class SlicedAbortError extends Error {
  constructor() {
    super("Sliced work aborted");
    this.name = "AbortError";
  }
}

export function isAbortError(error: unknown): boolean {
  return error instanceof Error && error.name === "AbortError";
}

export const clock = (): number =>
  typeof performance !== "undefined" && typeof performance.now === "function" ? performance.now() : Date.now();

// A message to ourselves is a new task without the minimum delay that nested timers get.
let channel: MessageChannel | null = null;
const waiting: Array<() => void> = [];

export function macrotask(): Promise<void> {
  if (typeof MessageChannel === "undefined") return new Promise((resolve) => setTimeout(resolve, 0));
  if (channel === null) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => waiting.shift()?.();
  }
  return new Promise((resolve) => {
    waiting.push(resolve);
    channel!.port2.postMessage(null);
  });
}

// A task ahead of the page's ordinary ones, for work the user is waiting to see (the first note's
// editor): where the browser ranks tasks (Chromium's `scheduler.postTask`), it runs before answers
// still being read and slices already queued; elsewhere it is an ordinary new task.
interface TaskScheduler {
  postTask(callback: () => void, options: { priority: "user-blocking" }): Promise<void>;
}

export function urgentTask(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: TaskScheduler }).scheduler;
  if (typeof scheduler?.postTask !== "function") return macrotask();
  return scheduler.postTask(() => undefined, { priority: "user-blocking" });
}

// Slices that follow each other without a break hold back the browser's frames: Chromium runs the
// next task before painting for a hundred milliseconds and more, so the window would answer a
// click or a key late although no single task is long. Sliced work therefore watches the frames,
// and once none has come for FRAME_GAP_MS it waits for the next one before it goes on. A hidden
// page has no frames and goes on at once; a frame that does not come within FRAME_WAIT_MS (the
// page hidden meanwhile, or a web view that paints nothing) is not waited for again until one
// comes, so that such a page loses one wait rather than most of its time.
export const FRAME_GAP_MS = 24;
const FRAME_WAIT_MS = 100;
let lastFrame: number | null = null;
let frameRequested = false;
let framesStalled = false;
const frameWaiters: Array<() => void> = [];

function framesShown(): boolean {
  return typeof requestAnimationFrame === "function" && typeof document !== "undefined" && document.visibilityState === "visible";
}

function watchFrame(): void {
  if (frameRequested) return;
  frameRequested = true;
  requestAnimationFrame(() => {
    frameRequested = false;
    framesStalled = false;
    lastFrame = clock();
    // Resumed in a task after the frame, once it is painted.
    for (const resolve of frameWaiters.splice(0)) void macrotask().then(resolve);
  });
}

// Hands the thread back to the browser between two slices, and lets a frame in when one is due.
export function yieldToFrames(): Promise<void> {
  if (!framesShown()) return macrotask();
  const now = clock();
  lastFrame ??= now;
  watchFrame();
  if (framesStalled || now - lastFrame < FRAME_GAP_MS) return macrotask();
  return new Promise((resolve) => {
    let done = false;
    const go = () => {
      if (done) return;
      done = true;
      resolve();
    };
    frameWaiters.push(go);
    setTimeout(() => {
      if (done) return;
      framesStalled = true;
      go();
    }, FRAME_WAIT_MS);
  });
}

// Runs the task to its end in slices; rejects with an AbortError once the signal fires.
export async function runSliced<T>(task: SlicedTask<T>, options: SliceOptions = {}): Promise<T> {
  const sliceMs = options.sliceMs ?? SLICE_MS;
  const now = options.now ?? clock;
  const yieldToBrowser = options.yieldToBrowser ?? yieldToFrames;
  for (;;) {
    if (options.signal?.aborted) {
      task.return(undefined as never);
      throw new SlicedAbortError();
    }
    const started = now();
    for (;;) {
      const step = task.next();
      if (step.done) return step.value;
      if (now() - started >= sliceMs) break;
    }
    await yieldToBrowser();
  }
}

// Runs the task at once, without yielding: for small inputs and for callers that need the answer now.
export function runNow<T>(task: SlicedTask<T>): T {
  for (;;) {
    const step = task.next();
    if (step.done) return step.value;
  }
}

// A stable sort in steps: blocks of `blockSize` entries (SORT_BLOCK unless told) are sorted natively, then merged pairwise in
// passes; the merges check in every CHECK_EVERY entries.
export function* sortSliced<T>(items: readonly T[], compare: (a: T, b: T) => number, blockSize = SORT_BLOCK): SlicedTask<T[]> {
  let current = items.slice();
  const n = current.length;
  for (let start = 0; start < n; start += blockSize) {
    const block = current.slice(start, start + blockSize).sort(compare);
    for (let i = 0; i < block.length; i += 1) current[start + i] = block[i];
    yield;
  }
  let next: T[] = new Array<T>(n);
  for (let width = blockSize; width < n; width *= 2) {
    let out = 0;
    let sinceCheck = 0;
    for (let left = 0; left < n; left += 2 * width) {
      const mid = Math.min(left + width, n);
      const end = Math.min(left + 2 * width, n);
      let i = left;
      let j = mid;
      while (i < mid || j < end) {
        // Ties take the left run first, which keeps the sort stable.
        if (j >= end || (i < mid && compare(current[i], current[j]) <= 0)) next[out++] = current[i++];
        else next[out++] = current[j++];
        sinceCheck += 1;
        if (sinceCheck === CHECK_EVERY) {
          sinceCheck = 0;
          yield;
        }
      }
    }
    [current, next] = [next, current];
  }
  return current;
}
