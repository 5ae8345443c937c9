import { useRef } from "react";
import { clampWidth, resizeByKey, SIDEBAR_INITIAL, SIDEBAR_MIN, type Side } from "../../state/sidebars";

interface ResizeHandleProps {
  side: Side;
  width: number;
  max: number;
  label: string;
  hint: string;
  onResize: (width: number) => void;
}

// The separator beside a sidebar: drag with the mouse or a primary pointer, or use the keys.
export function ResizeHandle({ side, width, max, label, hint, onResize }: ResizeHandleProps) {
  const drag = useRef<{ x: number; width: number } | null>(null);
  const direction = side === "left" ? 1 : -1;
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuenow={width}
      aria-valuemin={SIDEBAR_MIN[side]}
      aria-valuemax={max}
      tabIndex={0}
      title={hint}
      className={`resize-handle resize-${side}`}
      onPointerDown={(event) => {
        if (!event.isPrimary || (event.pointerType === "mouse" && event.button !== 0)) return;
        drag.current = { x: event.clientX, width };
        event.currentTarget.setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        if (!drag.current) return;
        onResize(clampWidth(side, drag.current.width + (event.clientX - drag.current.x) * direction, max));
      }}
      onPointerUp={() => {
        drag.current = null;
      }}
      onPointerCancel={() => {
        drag.current = null;
      }}
      onDoubleClick={() => onResize(clampWidth(side, SIDEBAR_INITIAL[side], max))}
      onKeyDown={(event) => {
        const next = resizeByKey(side, event.key, event.shiftKey, width, max);
        if (next === null) return;
        event.preventDefault();
        onResize(next);
      }}
    />
  );
}
