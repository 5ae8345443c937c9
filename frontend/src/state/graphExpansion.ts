// Whether the graph tab is expanded over the whole window. The graph view sets it; the window's
// back action (Escape, the system back gesture) collapses it before it closes a drawer.

import { SmallStore } from "./smallStore";

class GraphExpansionStore extends SmallStore<{ expanded: boolean }> {
  constructor() {
    super({ expanded: false });
  }

  setExpanded(expanded: boolean): void {
    if (expanded !== this.value.expanded) this.set({ expanded });
  }

  // Answers whether there was something to collapse.
  collapse(): boolean {
    if (!this.value.expanded) return false;
    this.set({ expanded: false });
    return true;
  }
}

export const graphExpansion = new GraphExpansionStore();
