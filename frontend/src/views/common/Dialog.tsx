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

// A modal dialog: labelled by its first heading (or input placeholder), focus on the element marked
// `data-autofocus` or the first focusable one, Tab and Shift+Tab cycle inside, Escape closes, and
// focus returns where it was when the dialog closes.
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
    }
    return () => previous?.focus?.();
  }, []);

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      close.current();
      return;
    }
    if (event.key !== "Tab" || !box.current) return;
    const items = [...box.current.querySelectorAll<HTMLElement>(FOCUSABLE)];
    if (items.length === 0) return;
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
      <div ref={box} role="dialog" aria-modal="true" className={`dialog ${className ?? ""}`} onKeyDown={onKeyDown}>
        {children}
      </div>
    </div>
  );
}
