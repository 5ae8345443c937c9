// The window's two sidebars: which view each shows, whether they are open, hidden together or shown
// as drawers in the narrow layout, and their widths. Changes of the open state and the widths are
// part of the vault's workspace and are saved with it.

import type { AppView, LeftView, RightView, ViewStore } from "./appView";
import { hideOrRestore, SIDEBAR_INITIAL, type Side, type SidebarPrefs } from "./sidebars";
import type { WorkspaceSaver } from "./workspaceSaver";

export class SidebarControl {
  private narrowLayout = false;
  private tagSerial = 0;

  constructor(
    private readonly store: ViewStore,
    private readonly saver: WorkspaceSaver,
  ) {}

  private get view(): AppView {
    return this.store.value;
  }

  private set(change: Partial<AppView>): void {
    this.store.set(change);
  }

  // Whether the narrow layout shows the sidebars as drawers, at most one at a time.
  get narrow(): boolean {
    return this.narrowLayout;
  }

  setNarrow(narrow: boolean): void {
    this.narrowLayout = narrow;
    if (!narrow && this.view.drawer !== null) this.set({ drawer: null });
  }

  setLeftView(view: LeftView): void {
    this.set({ leftView: view });
    this.show("left");
  }

  setRightView(view: RightView): void {
    this.set({ rightView: view });
    this.show("right");
  }

  // "Open search": the left sidebar shows the search view and its query field takes the focus.
  openSearch(): void {
    this.setLeftView("search");
    this.set({ searchFocus: this.view.searchFocus + 1 });
  }

  // A Ctrl+click on a tag: the tags view opens with that tag expanded.
  openTag(tag: string): void {
    this.tagSerial += 1;
    this.set({ tagRequest: { tag, n: this.tagSerial } });
    this.setLeftView("tags");
  }

  toggle(side: Side): void {
    if (this.narrowLayout) {
      this.set({ drawer: this.view.drawer === side ? null : side });
      return;
    }
    const key = side === "left" ? "leftOpen" : "rightOpen";
    if (this.view.sidebarsHidden) {
      this.set({ sidebarsHidden: false, lastOpenedSide: side });
      this.setPrefs({ ...this.view.sidebars, [key]: true });
      return;
    }
    const open = !this.view.sidebars[key];
    this.setPrefs({ ...this.view.sidebars, [key]: open });
    if (open) this.set({ lastOpenedSide: side });
  }

  closeDrawer(): void {
    if (this.view.drawer !== null) this.set({ drawer: null });
  }

  hideOrRestore(): void {
    const { prefs, hidden, opened } = hideOrRestore(this.view.sidebars, this.view.sidebarsHidden);
    if (opened) this.set({ lastOpenedSide: "left" });
    this.set({ sidebarsHidden: hidden });
    if (prefs !== this.view.sidebars) this.setPrefs(prefs);
  }

  resize(side: Side, width: number): void {
    const key = side === "left" ? "leftWidth" : "rightWidth";
    if (this.view.sidebars[key] !== width) this.setPrefs({ ...this.view.sidebars, [key]: width });
  }

  resetWidths(): void {
    this.setPrefs({ ...this.view.sidebars, leftWidth: SIDEBAR_INITIAL.left, rightWidth: SIDEBAR_INITIAL.right });
  }

  private show(side: Side): void {
    if (this.narrowLayout) {
      this.set({ drawer: side });
      return;
    }
    const key = side === "left" ? "leftOpen" : "rightOpen";
    if (!this.view.sidebars[key] || this.view.sidebarsHidden) {
      this.setPrefs({ ...this.view.sidebars, [key]: true });
    }
    this.set({ sidebarsHidden: false, lastOpenedSide: side });
  }

  private setPrefs(sidebars: SidebarPrefs): void {
    this.set({ sidebars });
    this.saver.schedule();
  }
}
