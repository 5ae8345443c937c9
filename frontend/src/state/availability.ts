// Views this build does not have yet. Every entry that would open one is shown disabled, titled
// with the view's name, instead of opening a tab or a panel that would wait for ever.

export type PlannedView = "today" | "graph" | "bases" | "canvas" | "calendar" | "localGraph" | "ai" | "settings" | "sync" | "help" | "quickCapture";

const BUILT = new Set<PlannedView>(["calendar", "today", "bases", "ai", "settings", "help", "quickCapture", "graph", "canvas", "sync", "localGraph"]);

export function isViewBuilt(view: PlannedView): boolean {
  return BUILT.has(view);
}

// The note shown where such a view would be (a tab restored from an earlier workspace).
export function unavailableText(language: string): string {
  return language === "en" ? "This view is not available in this version yet." : "Этот раздел пока недоступен в этой версии.";
}
