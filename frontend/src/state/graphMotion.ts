// Whether the graph may move: the user's pause (one value for every vault, kept by the web view)
// and the system's request for reduced motion. Reading storage may fail in a locked-down web view;
// motion is then simply on.

export const GRAPH_PAUSED_KEY = "lumaret.graph.paused";

export function graphMotionPaused(): boolean {
  try {
    return globalThis.localStorage?.getItem(GRAPH_PAUSED_KEY) === "1";
  } catch {
    return false;
  }
}

const REDUCED_QUERY = "(prefers-reduced-motion: reduce)";

export function systemReducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia(REDUCED_QUERY).matches;
}

export function graphMotionOn(): boolean {
  return !graphMotionPaused() && !systemReducedMotion();
}

// Calls `listener` when either source changes; answers the unsubscribe function.
export function watchGraphMotion(listener: () => void): () => void {
  const query = typeof matchMedia === "function" ? matchMedia(REDUCED_QUERY) : null;
  const onStorage = (event: StorageEvent) => {
    if (event.key === GRAPH_PAUSED_KEY) listener();
  };
  query?.addEventListener?.("change", listener);
  globalThis.addEventListener?.("storage", onStorage);
  return () => {
    query?.removeEventListener?.("change", listener);
    globalThis.removeEventListener?.("storage", onStorage);
  };
}

// The pause as the dock's button sets it; this window's views hear of it at once, other windows
// through the storage event.
const localListeners = new Set<() => void>();

export function setGraphMotionPaused(paused: boolean): void {
  try {
    globalThis.localStorage?.setItem(GRAPH_PAUSED_KEY, paused ? "1" : "0");
  } catch {
    // A locked storage keeps the pause for this session only through the listeners below.
  }
  for (const listener of localListeners) listener();
}

export function watchGraphMotionHere(listener: () => void): () => void {
  localListeners.add(listener);
  const other = watchGraphMotion(listener);
  return () => {
    localListeners.delete(listener);
    other();
  };
}
