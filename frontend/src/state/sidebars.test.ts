import { describe, expect, it } from "vitest";
import {
  hideOrRestore,
  normaliseWidth,
  prefsFromRecord,
  resizeByKey,
  shownSides,
  sidebarLayout,
  type SidebarPrefs,
} from "./sidebars";

const prefs = (leftWidth: number, rightWidth: number, leftOpen = true, rightOpen = true): SidebarPrefs => ({
  leftOpen,
  rightOpen,
  leftWidth,
  rightWidth,
});

describe("which sidebars show", () => {
  it.each([
    { width: 1000, last: "left" as const, shown: { left: true, right: false } },
    { width: 1000, last: "right" as const, shown: { left: false, right: true } },
    { width: 1080, last: "right" as const, shown: { left: true, right: true } },
  ])("at $width px with both open and $last opened last", ({ width, last, shown }) => {
    expect(shownSides(prefs(250, 275), width, false, last)).toEqual(shown);
  });

  it("hides both behind the hide flag without changing the preferences", () => {
    expect(shownSides(prefs(250, 275), 1400, true, "left")).toEqual({ left: false, right: false });
    expect(hideOrRestore(prefs(250, 275), false)).toMatchObject({ hidden: true, opened: false });
    expect(hideOrRestore(prefs(250, 275, false, false), false)).toEqual({
      prefs: prefs(250, 275, true, true),
      hidden: false,
      opened: true,
    });
  });
});

describe("sidebar widths", () => {
  it.each([
    // Both too wide for the room: the room beyond the minimums is shared by each width's excess.
    { width: 1200, l: 500, r: 500, shown: [true, true], expected: [411, 409] },
    // Stored widths that fit are kept.
    { width: 1600, l: 300, r: 320, shown: [true, true], expected: [300, 320] },
    // One side alone is held to half the window.
    { width: 1100, l: 900, r: 275, shown: [true, false], expected: [550, 0] },
    // Below its minimum the limit stays at the minimum.
    { width: 900, l: 250, r: 400, shown: [false, true], expected: [0, 400] },
  ])("at $width px with $l and $r", ({ width, l, r, shown, expected }) => {
    const layout = sidebarLayout(prefs(l, r), width, { left: shown[0], right: shown[1] });
    expect([layout.left, layout.right]).toEqual(expected);
    expect(layout.left + layout.right).toBeLessThanOrEqual(Math.max(width - 380, 444));
  });

  it("offers as maximum the limit next to the other side's shown width", () => {
    const layout = sidebarLayout(prefs(300, 300), 1400, { left: true, right: true });
    expect([layout.leftMax, layout.rightMax]).toEqual([700, 700]);
    const tight = sidebarLayout(prefs(300, 500), 1200, { left: true, right: true });
    expect([tight.leftMax, tight.rightMax]).toEqual([820 - tight.right, 820 - tight.left]);
  });

  it.each([
    [undefined, 250],
    [0, 250],
    [-5, 250],
    [Number.NaN, 250],
    [100, 224],
    [300.4, 300],
  ])("a stored left width of %s reads as %i", (stored, width) => {
    expect(normaliseWidth("left", stored)).toBe(width);
  });

  it("opens both sidebars without a stored record and takes stored flags otherwise", () => {
    expect(prefsFromRecord(undefined)).toMatchObject({ leftOpen: true, rightOpen: true });
    expect(prefsFromRecord({ left_sidebar_open: false, right_sidebar_open: true, left_width: 0, right_width: 300 })).toEqual(
      prefs(250, 300, false, true),
    );
  });

  it.each([
    ["left", "ArrowRight", false, 258],
    ["left", "ArrowLeft", true, 224],
    ["right", "ArrowLeft", false, 258],
    ["left", "Home", false, 224],
    ["left", "End", false, 400],
    ["left", "Enter", false, 250],
    ["left", "a", false, null],
  ] as const)("the %s handle's %s (shift %s) gives %s", (side, key, shift, expected) => {
    expect(resizeByKey(side, key, shift, 250, 400)).toBe(expected);
  });
});
