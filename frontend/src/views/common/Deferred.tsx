import { startTransition, useEffect, useState, type ReactNode } from "react";
import { macrotask } from "../../lib/sliced";

// Shows its children only after the frame around them is on screen, rendered as a transition:
// React then builds them in short pieces between which the browser may paint and take input.
//
// The deferred pieces of one frame are revealed one at a time, by `order` (lowest first), each
// after the previous one has been committed and in a task of its own. React renders every pending
// transition together and commits them in one go, so revealing them all at once would make one
// long commit of the whole window; one by one, the note's pane is on screen and takes keys before
// the tree and the side panels are built.
export function Deferred({ children, fallback = null, order = 0 }: { children: ReactNode; fallback?: ReactNode; order?: number }) {
  const [ready, setReady] = useState(false);
  const [entry, setEntry] = useState<Entry | null>(null);
  useEffect(() => {
    const entry: Entry = { order, reveal: () => setReady(true) };
    setEntry(entry);
    enqueue(entry);
    return () => forget(entry);
    // The order is read once: a piece keeps its place in the queue.
  }, []);
  return <>{ready && entry ? <Revealed entry={entry}>{children}</Revealed> : fallback}</>;
}

// Reports its own commit, which lets the next piece go.
function Revealed({ entry, children }: { entry: Entry; children: ReactNode }) {
  useEffect(() => revealed(entry), [entry]);
  return <>{children}</>;
}

interface Entry {
  order: number;
  reveal: () => void;
}

// While a piece's own content is still loading (a lazy view's code), the next pieces wait: the
// piece is not on screen yet, and the note's editor must not end up behind the tree and the
// panels. A hold ends when its holder leaves the page, or after HOLD_LIMIT_MS all the same, so
// that code that loads slowly never keeps the rest of the window away.
export const HOLD_LIMIT_MS = 500;
let holds = 0;

export function HoldReveals() {
  useEffect(() => {
    holds += 1;
    let held = true;
    const end = () => {
      if (!held) return;
      held = false;
      holds -= 1;
      schedule();
    };
    const timer = setTimeout(end, HOLD_LIMIT_MS);
    return () => {
      clearTimeout(timer);
      end();
    };
  }, []);
  return null;
}

const waiting: Entry[] = [];
// The piece being revealed and not yet committed; at most one at a time.
let current: Entry | null = null;
let scheduled = false;

function enqueue(entry: Entry): void {
  // Stable among equal orders: pieces of the same rank go in the order they were mounted.
  let at = waiting.length;
  while (at > 0 && waiting[at - 1].order > entry.order) at -= 1;
  waiting.splice(at, 0, entry);
  schedule();
}

function schedule(): void {
  if (scheduled || current !== null || holds > 0 || waiting.length === 0) return;
  scheduled = true;
  void macrotask().then(() => {
    scheduled = false;
    if (current !== null || holds > 0) return;
    const next = waiting.shift();
    if (!next) return;
    current = next;
    startTransition(next.reveal);
  });
}

function revealed(entry: Entry): void {
  if (current !== entry) return;
  current = null;
  schedule();
}

// A piece unmounted before its turn leaves the queue; one unmounted while it is being revealed
// will never commit, so the next one goes instead of waiting for it.
function forget(entry: Entry): void {
  const at = waiting.indexOf(entry);
  if (at >= 0) waiting.splice(at, 1);
  revealed(entry);
}
