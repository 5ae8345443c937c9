// The actions menu of a tree row. It closes on Escape, Tab, a press outside it and scrolling (the
// tree closes it on its own scroll); the arrow keys, Home and End move within it.

import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";

export interface MenuItem {
  id: string;
  label: string;
  shortcut?: string;
  danger?: boolean;
  run: () => void;
}

interface Props {
  x: number;
  y: number;
  focus: "first" | "last";
  items: MenuItem[];
  // `refocus`: give the focus back to the row (keyboard closes), not for a press elsewhere.
  onClose: (refocus: boolean) => void;
}

export function RowMenu({ x, y, focus, items, onClose }: Props) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [position, setPosition] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const rect = el.getBoundingClientRect();
    const left = Math.max(4, Math.min(x, window.innerWidth - rect.width - 4));
    const top = y + rect.height > window.innerHeight - 4 ? Math.max(4, y - rect.height) : y;
    setPosition({ left, top });
    const buttons = el.querySelectorAll<HTMLButtonElement>("button");
    (focus === "last" ? buttons[buttons.length - 1] : buttons[0])?.focus();
  }, [x, y, focus]);

  useEffect(() => {
    const onPress = (event: PointerEvent | MouseEvent) => {
      if (ref.current && !ref.current.contains(event.target as Node)) onClose(false);
    };
    const onScroll = (event: Event) => {
      if (ref.current && event.target instanceof Node && ref.current.contains(event.target)) return;
      onClose(false);
    };
    document.addEventListener("mousedown", onPress, true);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      document.removeEventListener("mousedown", onPress, true);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [onClose]);

  const onKeyDown = (event: KeyboardEvent) => {
    const buttons = [...(ref.current?.querySelectorAll<HTMLButtonElement>("button") ?? [])];
    const at = buttons.indexOf(document.activeElement as HTMLButtonElement);
    const go = (i: number) => buttons[(i + buttons.length) % buttons.length]?.focus();
    switch (event.key) {
      case "Escape":
      case "Tab":
        event.preventDefault();
        event.stopPropagation();
        onClose(true);
        return;
      case "ArrowDown":
        event.preventDefault();
        go(at + 1);
        return;
      case "ArrowUp":
        event.preventDefault();
        go(at < 0 ? buttons.length - 1 : at - 1);
        return;
      case "Home":
        event.preventDefault();
        go(0);
        return;
      case "End":
        event.preventDefault();
        go(buttons.length - 1);
        return;
    }
  };

  return (
    <div
      ref={ref}
      className="file-tree-menu"
      role="menu"
      style={{ left: position.left, top: position.top }}
      onKeyDown={onKeyDown}
    >
      {items.map((item) => (
        <button
          key={item.id}
          type="button"
          role="menuitem"
          className={item.danger ? "danger" : undefined}
          onClick={() => {
            onClose(false);
            item.run();
          }}
        >
          <span>{item.label}</span>
          {item.shortcut && <kbd>{item.shortcut}</kbd>}
        </button>
      ))}
    </div>
  );
}
