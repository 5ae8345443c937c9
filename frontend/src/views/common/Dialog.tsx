import { useEffect, useRef, type ReactNode } from "react";

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

interface DialogProps {
  onClose: () => void;
  children: ReactNode;
  className?: string;
  // A click beside the dialog closes it unless this is false.
  closeOnBackdrop?: boolean;
}

// The open dialogs, the topmost last: only the topmost one takes the focus back.
const openDialogs: HTMLElement[] = [];

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

// Moves the focus into the dialog: to its first (or, going backwards, its last) focusable element,
// or to the dialog itself when nothing inside can take it.
function focusInside(box: HTMLElement, backwards: boolean): void {
  const items = focusables(box);
  (backwards ? items[items.length - 1] : items[0])?.focus();
  if (!box.contains(document.activeElement)) box.focus();
}

// A modal dialog: labelled by its first heading (or input placeholder), focus on the element marked
// `data-autofocus` or the first focusable one (the dialog itself when there is none), Tab and
// Shift+Tab cycle inside, Escape closes, and focus returns where it was when the dialog closes.
export function Dialog({ onClose, children, className, closeOnBackdrop = true }: DialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    const element = box.current;
    if (element) {
      const heading = element.querySelector("h1, h2, h3");
      const input = element.querySelector<HTMLInputElement>("input[placeholder]");
      const label = heading?.textContent || input?.placeholder || "";
      if (label) element.setAttribute("aria-label", label);
      const first = element.querySelector<HTMLElement>("[data-autofocus]") ?? element.querySelector<HTMLElement>(FOCUSABLE);
      first?.focus();
      if (!element.contains(document.activeElement)) element.focus();
    }
    if (!element) return () => previous?.focus?.();
    openDialogs.push(element);
    // A focused button that becomes disabled (as every button does while a backup runs) or is
    // removed leaves the focus on the page's body, where the dialog's own keys never see it; the
    // next Tab would walk into the page behind. The topmost dialog takes such a Tab back.
    const onDocumentTab = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.defaultPrevented || openDialogs[openDialogs.length - 1] !== element) return;
      const active = document.activeElement;
      if (active !== null && active !== document.body && active !== document.documentElement) return;
      event.preventDefault();
      focusInside(element, event.shiftKey);
    };
    document.addEventListener("keydown", onDocumentTab, true);
    return () => {
      document.removeEventListener("keydown", onDocumentTab, true);
      openDialogs.splice(openDialogs.indexOf(element), 1);
      previous?.focus?.();
    };
  }, []);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      close.current();
      return;
    }
    if (event.key !== "Tab" || !box.current) return;
    const items = focusables(box.current);
    // With nothing to move to, or with the focus on the dialog itself, the focus stays inside.
    if (items.length === 0 || document.activeElement === box.current) {
      event.preventDefault();
      focusInside(box.current, event.shiftKey);
      return;
    }
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey && document.activeElement === first) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && document.activeElement === last) {
      event.preventDefault();
      first.focus();
    }
  };

  return (
    <div
      className="dialog-backdrop"
      onMouseDown={(event) => {
        if (closeOnBackdrop && event.target === event.currentTarget) close.current();
      }}
    >
      <div ref={box} role="dialog" aria-modal="true" tabIndex={-1} className={`dialog ${className ?? ""}`} onKeyDown={onKeyDown}>
        {children}
      </div>
    </div>
  );
}
