// Which rows of the tree are drawn: the viewport's rows with a margin above and below, plus the
// rows that must exist in the page whatever the scroll position (the first row, the focused one,
// the active note's, the one being renamed, the dragged one and the one whose menu is open), so
// that focus, an open input or a drag is never lost when its row scrolls away.

export const DEFAULT_ROW_HEIGHT = 33;
export const OVERSCAN_ROWS = 6;

export interface Viewport {
  scrollTop: number;
  height: number;
  rowHeight: number;
  rowCount: number;
}

export function windowRange(view: Viewport): { start: number; end: number } {
  const rowHeight = view.rowHeight > 0 ? view.rowHeight : DEFAULT_ROW_HEIGHT;
  if (view.rowCount === 0) return { start: 0, end: -1 };
  const first = Math.floor(Math.max(0, view.scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, view.scrollTop) + Math.max(0, view.height)) / rowHeight) - 1;
  return {
    start: Math.max(0, first - OVERSCAN_ROWS),
    end: Math.min(view.rowCount - 1, Math.max(first, last) + OVERSCAN_ROWS),
  };
}

// The indices to draw, ascending and without duplicates; pinned indices outside the rows are
// ignored (-1 stands for "none").
export function rowsToDraw(view: Viewport, pinned: readonly number[]): number[] {
  const { start, end } = windowRange(view);
  const out: number[] = [];
  for (let i = start; i <= end; i += 1) out.push(i);
  const extra = pinned.filter((i) => i >= 0 && i < view.rowCount && (i < start || i > end));
  if (extra.length === 0) return out;
  return [...new Set([...out, ...extra])].sort((a, b) => a - b);
}

// Rows a page key moves by: the visible row count minus one, at least one.
export function pageSize(view: Viewport): number {
  const rowHeight = view.rowHeight > 0 ? view.rowHeight : DEFAULT_ROW_HEIGHT;
  return Math.max(1, Math.floor(view.height / rowHeight) - 1);
}

// The scroll position that shows `index` with as little movement as possible.
export function scrollToShow(view: Viewport, index: number): number {
  const rowHeight = view.rowHeight > 0 ? view.rowHeight : DEFAULT_ROW_HEIGHT;
  const top = index * rowHeight;
  if (top < view.scrollTop) return top;
  if (top + rowHeight > view.scrollTop + view.height) return Math.max(0, top + rowHeight - view.height);
  return view.scrollTop;
}
