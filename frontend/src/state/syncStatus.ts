// What the status bar shows of the synchronisation: the label, tooltip and tone of its status
// button, worked out from the runner's state alone.

import { translate } from "../i18n";
import { phaseLabel, skippedAttachments, translateSyncMessage } from "../lib/syncMessages";
import type { SyncRunnerState, VisibleSyncStatus } from "./syncRunner";

export type SyncTone = "error" | "pending" | "ok" | "neutral";

export interface SyncStatusView {
  label: string;
  tooltip: string;
  tone: SyncTone;
}

export function syncStatusView(language: string, state: SyncRunnerState, visible: VisibleSyncStatus, active: boolean): SyncStatusView {
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  if (!active) return { label: t("syncDisabled"), tooltip: t("syncDisabled"), tone: "neutral" };
  const last = state.lastResult;
  const tooltip =
    visible === "pending"
      ? t("syncPendingDetail")
      : visible === "syncing" && state.progress
        ? phaseLabel(language, state.progress.phase) + (state.progress.path ? ` · ${state.progress.path}` : "")
        : last
          ? translateSyncMessage(language, last.message)
          : t("cloudSync");
  if (visible === "syncing") {
    const progress = state.progress;
    const label = !progress ? t("syncingNow") : progress.total > 0 ? `${progress.done} / ${progress.total}` : phaseLabel(language, progress.phase);
    return { label, tooltip, tone: "neutral" };
  }
  if (visible === "error") return { label: t("syncErrorLabel"), tooltip, tone: "error" };
  if (visible === "pending") return { label: t("syncPendingLabel"), tooltip, tone: "pending" };
  if (visible === "ok") {
    const skipped = last ? skippedAttachments(last.message) : null;
    if (skipped !== null) return { label: (language === "en" ? "Skipped " : "Пропущено ") + skipped, tooltip, tone: "pending" };
    return { label: t("syncOkLabel"), tooltip, tone: "ok" };
  }
  return { label: t("cloudSync"), tooltip, tone: "neutral" };
}
