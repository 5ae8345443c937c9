import { startTransition, useEffect, useState, type ReactNode } from "react";

// Shows its children only after the frame around them is on screen, rendered as a transition:
// React then builds them in short pieces between which the browser may paint and take input,
// and commits them apart from the frame. Opening a large vault thus draws the window, the tree,
// the side panels and the note in several short tasks instead of one long one.
export function Deferred({ children, fallback = null }: { children: ReactNode; fallback?: ReactNode }) {
  const [ready, setReady] = useState(false);
  useEffect(() => startTransition(() => setReady(true)), []);
  return <>{ready ? children : fallback}</>;
}
