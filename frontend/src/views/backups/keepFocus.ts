// While an action runs, the vault tools disable their buttons. A disabled button loses the focus to
// the page's body, which would throw a keyboard user out of the dialog (Tab then walks the page behind
// it). So the focus waits on the returned element (given tabIndex -1) while the action runs, and goes
// back to the control that had it once the action ends, if that control can take it again. Tab
// stays there too while the action runs: every control is disabled, so the dialog has no stop to
// move to and the browser would carry the focus out to the page.

import { useEffect, useLayoutEffect, useRef } from "react";

export function useKeepFocus<T extends HTMLElement>(busy: boolean) {
  const holder = useRef<T>(null);
  const before = useRef<HTMLElement | null>(null);
  const running = useRef(busy);
  running.current = busy;
  useEffect(() => {
    const element = holder.current;
    if (!element) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === "Tab" && running.current && document.activeElement === element) event.preventDefault();
    };
    element.addEventListener("keydown", onKeyDown);
    return () => element.removeEventListener("keydown", onKeyDown);
  }, []);
  useLayoutEffect(() => {
    const element = holder.current;
    const dialog = element?.closest<HTMLElement>('[role="dialog"]');
    if (!element || !dialog) return;
    const active = document.activeElement as HTMLElement | null;
    if (busy) {
      const lost = !active || active === document.body;
      if (!lost && !dialog.contains(active)) return;
      before.current = lost ? null : active;
      element.focus({ preventScroll: true });
      return;
    }
    const back = before.current;
    before.current = null;
    if (!back || document.activeElement !== element || !back.isConnected) return;
    if ((back as HTMLButtonElement).disabled) return;
    back.focus({ preventScroll: true });
  }, [busy]);
  return holder;
}
