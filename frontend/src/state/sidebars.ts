// Sidebar geometry: which sidebars show at a window width, how wide they are, and how far the user
// may resize them. The editor always keeps at least 380 px.

import type { WorkspacePersistState } from "../api/types";

export type Side = "left" | "right";

export const SIDEBAR_MIN: Record<Side, number> = { left: 224, right: 220 };
export const SIDEBAR_INITIAL: Record<Side, number> = { left: 250, right: 275 };
export const EDITOR_MIN_WIDTH = 380;
export const BOTH_SIDEBARS_MIN_WINDOW = 1080;
export const RESIZE_STEP = 8;
export const RESIZE_STEP_LARGE = 32;
export const NARROW_LAYOUT_QUERY = "(max-width: 767px), (max-width: 980px) and (max-height: 520px)";

export interface SidebarPrefs {
  leftOpen: boolean;
  rightOpen: boolean;
  leftWidth: number;
  rightWidth: number;
}

export const DEFAULT_SIDEBAR_PREFS: SidebarPrefs = {
  leftOpen: true,
  rightOpen: true,
  leftWidth: SIDEBAR_INITIAL.left,
  rightWidth: SIDEBAR_INITIAL.right,
};

// A stored width that is missing or not a finite positive number becomes the initial width;
// otherwise it is rounded and raised to the minimum.
export function normaliseWidth(side: Side, stored: unknown): number {
  if (typeof stored !== "number" || !Number.isFinite(stored) || stored <= 0) return SIDEBAR_INITIAL[side];
  return Math.max(SIDEBAR_MIN[side], Math.round(stored));
}

export function prefsFromRecord(record: WorkspacePersistState | undefined): SidebarPrefs {
  if (!record) return DEFAULT_SIDEBAR_PREFS;
  return {
    leftOpen: record.left_sidebar_open ?? true,
    rightOpen: record.right_sidebar_open ?? true,
    leftWidth: normaliseWidth("left", record.left_width),
    rightWidth: normaliseWidth("right", record.right_width),
  };
}

// The widest a side may be next to a sidebar of width `other` on the far side.
export function sideLimit(side: Side, windowWidth: number, other: number): number {
  const half = Math.floor(windowWidth / 2);
  const room = Math.max(0, windowWidth - EDITOR_MIN_WIDTH);
  return Math.max(SIDEBAR_MIN[side], Math.min(half, room - other));
}

export interface SidebarLayout {
  left: number; // 0 when hidden
  right: number;
  leftMax: number;
  rightMax: number;
}

// Which sidebars show: both only from 1080 px on; below it the one opened last. The hide flag
// hides both without touching the preferences.
export function shownSides(prefs: SidebarPrefs, windowWidth: number, hidden: boolean, lastOpened: Side): Record<Side, boolean> {
  if (hidden) return { left: false, right: false };
  if (prefs.leftOpen && prefs.rightOpen && windowWidth < BOTH_SIDEBARS_MIN_WINDOW) {
    return { left: lastOpened === "left", right: lastOpened === "right" };
  }
  return { left: prefs.leftOpen, right: prefs.rightOpen };
}

export function sidebarLayout(prefs: SidebarPrefs, windowWidth: number, shown: Record<Side, boolean>): SidebarLayout {
  const room = Math.max(0, windowWidth - EDITOR_MIN_WIDTH);
  let left = shown.left ? Math.min(prefs.leftWidth, sideLimit("left", windowWidth, 0)) : 0;
  let right = shown.right ? Math.min(prefs.rightWidth, sideLimit("right", windowWidth, 0)) : 0;
  if (shown.left && shown.right && left + right > room) {
    // The room beyond both minimums is shared in proportion to each width's excess over its minimum.
    const share = room - SIDEBAR_MIN.left - SIDEBAR_MIN.right;
    const leftExcess = left - SIDEBAR_MIN.left;
    const rightExcess = right - SIDEBAR_MIN.right;
    const excess = leftExcess + rightExcess;
    left = SIDEBAR_MIN.left + (excess > 0 ? Math.round((share * leftExcess) / excess) : 0);
    right = room - left;
  }
  return {
    left,
    right,
    leftMax: sideLimit("left", windowWidth, shown.right ? right : 0),
    rightMax: sideLimit("right", windowWidth, shown.left ? left : 0),
  };
}

export function clampWidth(side: Side, value: number, max: number): number {
  return Math.min(Math.max(Math.round(value), SIDEBAR_MIN[side]), Math.max(max, SIDEBAR_MIN[side]));
}

// The width a resize key asks for, or null for a key the handle does not use. The keys move the
// separator: ArrowRight widens the left sidebar and narrows the right one.
export function resizeByKey(
  side: Side,
  key: string,
  shift: boolean,
  width: number,
  max: number,
): number | null {
  const step = shift ? RESIZE_STEP_LARGE : RESIZE_STEP;
  const outward = side === "left" ? 1 : -1;
  switch (key) {
    case "ArrowRight":
      return clampWidth(side, width + step * outward, max);
    case "ArrowLeft":
      return clampWidth(side, width - step * outward, max);
    case "Home":
      return SIDEBAR_MIN[side];
    case "End":
      return clampWidth(side, max, max);
    case "Enter":
      return clampWidth(side, SIDEBAR_INITIAL[side], max);
    default:
      return null;
  }
}

// "Hide sidebars" with both closed opens both; otherwise it toggles the hide flag.
export function hideOrRestore(prefs: SidebarPrefs, hidden: boolean): { prefs: SidebarPrefs; hidden: boolean; opened: boolean } {
  if (!prefs.leftOpen && !prefs.rightOpen) return { prefs: { ...prefs, leftOpen: true, rightOpen: true }, hidden: false, opened: true };
  return { prefs, hidden: !hidden, opened: false };
}
