import { useEffect, useState, useSyncExternalStore } from "react";
import { incomingLinksFor, type LinkIndex } from "../../lib/links";
import type { NoteMeta } from "../../api/types";
import { syncStatusView } from "../../state/syncStatus";
import { activeTab, focusedPane } from "../../state/workspace";
import { useController, useOpenText, useView } from "../app/context";
import { Icon } from "../common/icons";
import { useWorkspace } from "./WorkspaceContext";

const MODE_KEYS = { live: "modeLive", reading: "modeReading", source: "modeSource" } as const;

// How many notes link to the note: read from the incoming links of the shared resolution map, which
// are built once per map in slices instead of on every render.
function useBacklinkCount(index: LinkIndex<NoteMeta>, path: string | undefined): number | null {
  const [count, setCount] = useState<{ index: LinkIndex<NoteMeta>; path: string; n: number } | null>(null);
  useEffect(() => {
    if (!path) return;
    let alive = true;
    incomingLinksFor(index).then(
      (incoming) => {
        if (alive) setCount({ index, path, n: new Set(incoming.of(path).map((link) => link.sourcePath)).size });
      },
      () => undefined,
    );
    return () => {
      alive = false;
    };
  }, [index, path]);
  return count && count.path === path ? count.n : null;
}

// The sync button and the sync status button; without active sync only the status, which opens the
// sync dialog where it can be set up.
function SyncStatus() {
  const controller = useController();
  const view = useView();
  const runner = controller.sync.runner;
  const state = useSyncExternalStore(runner.subscribe, runner.getSnapshot);
  const active = controller.sync.active();
  const writesBusy = view.writes.running > 0 || view.writes.failed;
  const status = syncStatusView(view.language, state, runner.visibleStatus(writesBusy), active);
  return (
    <>
      {active && (
        <button
          type="button"
          className="status-item sync-now"
          title={controller.t("syncNow")}
          disabled={state.running}
          onClick={() => void controller.sync.syncNow()}
        >
          <Icon name="sync" size={14} />
        </button>
      )}
      <button
        type="button"
        className={`status-item sync-status tone-${status.tone}`}
        data-tone={status.tone}
        title={status.tooltip}
        onClick={() => controller.openSyncDialog()}
      >
        {status.label}
      </button>
    </>
  );
}

export function StatusBar() {
  const controller = useController();
  const view = useView();
  const t = controller.t.bind(controller);
  const { index, writes } = view;
  const pane = focusedPane(view.workspace);
  const tab = activeTab(pane);
  const notePath = tab?.type === "note" ? tab.path : undefined;
  const openText = useOpenText(notePath ?? "");
  const text = notePath ? (openText ?? "") : "";
  const meta = notePath ? index.notes.find((note) => note.path === notePath) : undefined;
  const backlinks = useBacklinkCount(useWorkspace().linkIndex, notePath);
  const counts = view.noteCounts?.path === notePath ? view.noteCounts : null;

  let indexStatus = null;
  if (index.status === "pending") {
    indexStatus = (
      <span className="status-item index-status" role="status">
        {t("indexing")}
        {index.done > 0 && ` ${index.done}`}
        {index.skipped > 0 && controller.pick(" · Пропущено ", " · Skipped ") + index.skipped}
      </span>
    );
  } else if (index.status === "failed") {
    indexStatus = (
      <button type="button" className="status-item warning" onClick={() => void controller.scanIndex()}>
        {t("retryIndexing")}
      </button>
    );
  } else if (index.skippedCount > 0) {
    indexStatus = (
      <button type="button" className="status-item warning" onClick={() => controller.openSkippedDialog(true)}>
        {t("skippedCount", { count: index.skippedCount })}
      </button>
    );
  }

  let saveState: string;
  if (writes.failed) saveState = t("saveFailed");
  else if (writes.pending > 0 && writes.running === 0) saveState = t("unsavedChanges");
  else if (writes.running > 0) saveState = t("saving");
  else saveState = t("saved");
  if (writes.pending > 1) saveState += ` · ${writes.pending}`;

  return (
    <footer className="status-bar">
      <button type="button" className="status-item vault-name" onClick={() => controller.openChooser()}>
        {view.vault?.name}
      </button>
      {indexStatus}
      <span className="spacer" />
      {notePath && index.status !== "pending" && backlinks !== null && (
        <button type="button" className="status-item" onClick={() => controller.setRightView("backlinks")}>
          {t("backlinksCount", { count: backlinks })}
        </button>
      )}
      {notePath && (
        <>
          <span className="status-item">{t("wordsCount", { count: counts?.words ?? meta?.word_count ?? 0 })}</span>
          <span className="status-item">{t("charsCount", { count: counts?.chars ?? [...text].length })}</span>
          {pane.mode !== "reading" && (
            <span className="status-item">{t("lineCol", { line: view.cursor.line, col: view.cursor.col })}</span>
          )}
          <span className="status-item">{t(MODE_KEYS[pane.mode])}</span>
        </>
      )}
      <SyncStatus />
      <span
        className={`status-item save-state${writes.failed ? " error" : ""}`}
        data-state={writes.failed ? "failed" : writes.pending > 0 ? "pending" : writes.running > 0 ? "saving" : "saved"}
      >
        {writes.failed ? (
          <button type="button" className="link" onClick={() => void controller.saveAll()}>
            {saveState}
          </button>
        ) : (
          saveState
        )}
      </span>
    </footer>
  );
}
