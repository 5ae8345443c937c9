// Where the cursor and the scroll offset of each pane's tab were when its editor was left, so that
// coming back to the tab puts them back. Kept per pane and tab, and only while that tab exists.

import type { PaneId, Workspace } from "./workspace";

export interface RememberedPosition {
  line: number;
  col: number;
  scrollTop: number;
}

const keyOf = (paneId: string, tabId: string): string => `${paneId}\u0000${tabId}`;

export class EditorPositions {
  private positions = new Map<string, RememberedPosition>();

  clear(): void {
    this.positions = new Map();
  }

  // Forgets the positions of tabs the workspace no longer has.
  follow(workspace: Workspace): void {
    if (this.positions.size === 0) return;
    const live = new Set<string>();
    for (const pane of workspace.panes) for (const tab of pane.tabs) live.add(keyOf(pane.id, tab.id));
    for (const key of [...this.positions.keys()]) if (!live.has(key)) this.positions.delete(key);
  }

  remember(workspace: Workspace, paneId: PaneId, tabId: string, position: RememberedPosition): void {
    const pane = workspace.panes.find((p) => p.id === paneId);
    if (pane?.tabs.some((tab) => tab.id === tabId)) this.positions.set(keyOf(paneId, tabId), position);
  }

  get(paneId: PaneId, tabId: string): RememberedPosition | null {
    return this.positions.get(keyOf(paneId, tabId)) ?? null;
  }
}
