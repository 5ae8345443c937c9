import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { hasAttachmentExtension, hasImageExtension } from "../../editor/attachmentLinks";
import { withoutShortcut, type TranslationKey } from "../../i18n";
import { shownSides, sidebarLayout } from "../../state/sidebars";
import { activeTab, focusedPane } from "../../state/workspace";
import { useController, useView } from "../app/context";
import { useNarrowLayout, useWindowWidth } from "../app/useLayout";
import { isViewBuilt } from "../../state/availability";
import { AppMark } from "../common/AppMark";
import { Icon, type IconName } from "../common/icons";
import { HoverPreview, useHoverController } from "../hover/HoverPreview";
import type { FileOps } from "../tree/fileOps";
import { Overlays } from "./Overlays";
import { PaneView } from "./PaneView";
import { ResizeHandle } from "./ResizeHandle";
import { LeftSidebar, RightSidebar } from "./Sidebars";
import { StatusBar } from "./StatusBar";
import { Deferred } from "../common/Deferred";
import { useKnownTags, useLinkIndex, WorkspaceContext, type WorkspaceServices } from "./WorkspaceContext";
import "./workspace.css";

const RAIL_WIDTH = 48;
// Panes sit side by side only when the workspace has room for both.
const SIDE_BY_SIDE_MIN_WIDTH = 609;

interface RailButtonProps {
  labelKey: TranslationKey;
  icon: IconName;
  onClick: () => void;
  active?: boolean;
  disabled?: boolean;
}

function RailButton({ labelKey, icon, onClick, active, disabled }: RailButtonProps) {
  const controller = useController();
  const full = controller.t(labelKey);
  return (
    <button
      type="button"
      className={`rail-button${active ? " active" : ""}`}
      title={full}
      aria-label={withoutShortcut(full)}
      disabled={disabled}
      onClick={onClick}
    >
      <Icon name={icon} size={20} />
    </button>
  );
}

// The rail's sync button, with a dot in the colour of the sync status while sync is active.
function SyncRailButton() {
  const controller = useController();
  const view = useView();
  const runner = controller.sync.runner;
  // Subscribed so that the dot follows every change of the runner.
  useSyncExternalStore(runner.subscribe, runner.getSnapshot);
  const status = controller.sync.active() ? runner.visibleStatus(view.writes.running > 0 || view.writes.failed) : null;
  return (
    <span className="rail-sync">
      <RailButton labelKey="cloudSync" icon="sync" disabled={!isViewBuilt("sync")} onClick={() => controller.openSyncDialog()} />
      {status !== null && <span className={`sync-dot sync-dot-${status}`} data-status={status} aria-hidden="true" />}
    </span>
  );
}

// The "More" panel: three sections of actions. Escape closes it, Tab stays inside it, and any Ctrl,
// Alt, Meta or F1 chord closes it.
function MorePanel({ onClose, narrow, fileOps }: { onClose: () => void; narrow: boolean; fileOps: FileOps | null }) {
  const controller = useController();
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;

  useEffect(() => {
    panel.current?.querySelector<HTMLElement>("button")?.focus();
    const onDown = (event: MouseEvent) => {
      if (panel.current && !panel.current.contains(event.target as Node)) close.current();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const item = (key: TranslationKey, run?: () => void) => (
    <button
      type="button"
      title={controller.t(key)}
      disabled={!run}
      onClick={() => {
        close.current();
        run?.();
      }}
    >
      {withoutShortcut(controller.t(key))}
    </button>
  );

  return (
    <div
      ref={panel}
      className="more-panel"
      role="dialog"
      aria-label={controller.t("moreActions")}
      onKeyDown={(event) => {
        if (event.key === "Escape" || event.ctrlKey || event.altKey || event.metaKey || event.key === "F1") {
          close.current();
          return;
        }
        if (event.key !== "Tab" || !panel.current) return;
        const items = [...panel.current.querySelectorAll<HTMLElement>("button:not([disabled])")];
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = items[(at + (event.shiftKey ? -1 : 1) + items.length) % items.length];
        event.preventDefault();
        next?.focus();
      }}
    >
      <section>
        <h3>{controller.t("noteActions")}</h3>
        {item("calendarToday", isViewBuilt("today") ? () => controller.openTool("today") : undefined)}
        {item("quickCaptureTitle", () => controller.capture.open())}
        {item("dailyNote", () => void controller.daily.openDaily())}
        {item("newCanvas", fileOps && isViewBuilt("canvas") ? () => fileOps.newCanvas("") : undefined)}
        {item("insertTemplate", () => controller.openOverlay("templatePicker"))}
      </section>
      <section>
        <h3>{controller.t("workspaceTools")}</h3>
        {item("quickSwitcher", () => controller.openOverlay("quickSwitcher"))}
        {item("searchTab", () => controller.openSearch())}
        {item("basesOpenBtn", isViewBuilt("bases") ? () => controller.openTool("bases") : undefined)}
        {item("aiTitle", isViewBuilt("ai") ? () => controller.setRightView("ai") : undefined)}
        {item("historyTrashTitle", () => controller.openOverlay("historyTrash"))}
        {item("commandPalette", () => controller.openOverlay("commandPalette"))}
        {!narrow && item("resetSidebarWidths", () => controller.resetSidebarWidths())}
      </section>
      <section>
        <h3>{controller.t("tabVault")}</h3>
        {item("switchVault", () => controller.openChooser())}
        {item("cloudSync", () => controller.openSyncDialog())}
        {item("vaultCheck", () => controller.openVaultTools("checks"))}
        {item("backups", () => controller.openVaultTools("backups"))}
        {item("toggleTheme", () => void controller.toggleTheme())}
        {item("switchLanguage", () => void controller.switchLanguage())}
        {item("helpOpenBtn", () => controller.appDialogs.toggleHelp())}
        {item("settings", () => controller.appDialogs.openSettings())}
      </section>
    </div>
  );
}

// The services the views of the frame share (see WorkspaceContext).
function useWorkspaceServices(fileOps: FileOps | null): WorkspaceServices {
  const controller = useController();
  const view = useView();
  const linkIndex = useLinkIndex(view.index.notes);
  const tags = useKnownTags(linkIndex);
  const linkIndexRef = useRef(linkIndex);
  linkIndexRef.current = linkIndex;
  const hover = useHoverController({
    resolve: (target) => linkIndexRef.current.resolve(target),
    isAttachment: (target) => hasAttachmentExtension(target) || hasImageExtension(target),
    loadText: (path) => controller.noteText(path),
  });
  return useMemo(() => ({ fileOps, hover, linkIndex, tags }), [fileOps, hover, linkIndex, tags]);
}

export function Frame() {
  const controller = useController();
  const view = useView();
  const width = useWindowWidth();
  const narrow = useNarrowLayout();
  const [moreOpen, setMoreOpen] = useState(false);
  const [fileOps, setFileOps] = useState<FileOps | null>(null);
  const onOps = useCallback(
    (ops: FileOps | null) => {
      setFileOps(ops);
      controller.attachFileOps(ops);
    },
    [controller],
  );
  const services = useWorkspaceServices(fileOps);
  const pane = focusedPane(view.workspace);
  const hoverContext = `${pane.id}\u0000${activeTab(pane)?.id ?? ""}`;
  const main = useRef<HTMLElement>(null);
  const drawerOpen = narrow && view.drawer !== null;
  // The workspace under an open drawer takes no input.
  useEffect(() => {
    if (main.current) (main.current as HTMLElement & { inert: boolean }).inert = drawerOpen;
  }, [drawerOpen]);
  useEffect(() => controller.setNarrow(narrow), [controller, narrow]);
  const shown = narrow
    ? { left: view.drawer === "left", right: view.drawer === "right" }
    : shownSides(view.sidebars, width, view.sidebarsHidden, view.lastOpenedSide);
  const layout = sidebarLayout(view.sidebars, narrow ? 0 : width, narrow ? { left: false, right: false } : shown);
  const anyShown = shown.left || shown.right;
  const panesWidth = width - (narrow ? 0 : RAIL_WIDTH) - layout.left - layout.right;
  const sideBySide = view.workspace.direction === "horizontal" && panesWidth >= SIDE_BY_SIDE_MIN_WIDTH;
  const t = controller.t.bind(controller);
  const graphOpen = view.workspace.panes.some((pane) => pane.activeTabId === "graph:global");

  return (
    <WorkspaceContext.Provider value={services}>
      <div className={`frame${narrow ? " narrow" : ""}`}>
        {!narrow && (
          <nav className="rail" aria-label="Lumaret">
            <div className="rail-top">
              <span className="rail-mark">
                <AppMark size={26} />
              </span>
              <RailButton labelKey="toggleLeftSidebar" icon="leftSidebar" active={shown.left} onClick={() => controller.toggleSide("left")} />
              <RailButton labelKey="newNote" icon="newNote" onClick={() => void controller.createNote()} />
              <RailButton labelKey="searchTab" icon="search" onClick={() => controller.openSearch()} />
              <RailButton
                labelKey="calendarToday"
                icon="today"
                disabled={!isViewBuilt("today")}
                onClick={() => controller.openTool("today")}
              />
              <RailButton
                labelKey="globalGraph"
                icon="graph"
                active={graphOpen}
                disabled={!isViewBuilt("graph")}
                onClick={() => controller.openTool("graph")}
              />
              <RailButton labelKey="toggleRightSidebar" icon="rightSidebar" active={shown.right} onClick={() => controller.toggleSide("right")} />
              <RailButton
                labelKey={anyShown ? "hideSidebars" : "restoreSidebars"}
                icon={anyShown ? "hideSidebars" : "restoreSidebars"}
                onClick={() => controller.hideOrRestoreSidebars()}
              />
            </div>
            <div className="rail-bottom">
              <RailButton labelKey="moreActions" icon="more" active={moreOpen} onClick={() => setMoreOpen((open) => !open)} />
              <SyncRailButton />
              <RailButton labelKey="settings" icon="settings" onClick={() => controller.appDialogs.openSettings()} />
            </div>
          </nav>
        )}
        {moreOpen && <MorePanel narrow={narrow} fileOps={fileOps} onClose={() => setMoreOpen(false)} />}
        <div className="frame-main">
          <div className="frame-row">
            {narrow && view.drawer !== null && (
              <div className="drawer-backdrop" onClick={() => controller.closeDrawer()} aria-hidden="true" />
            )}
            <div
              className={narrow ? "drawer drawer-left" : "sidebar-slot"}
              style={narrow || !shown.left ? undefined : { width: layout.left }}
              hidden={!shown.left}
            >
              <Deferred order={1}>
                <LeftSidebar shown={shown.left} narrow={narrow} onOps={onOps} />
              </Deferred>
            </div>
            {shown.left && !narrow && (
              <ResizeHandle
                side="left"
                width={layout.left}
                max={layout.leftMax}
                label={withoutShortcut(t("toggleLeftSidebar"))}
                hint={t("resizeHint")}
                onResize={(w) => controller.resizeSidebar("left", w)}
              />
            )}

            <main ref={main} className={`workspace panes ${sideBySide ? "side-by-side" : "stacked"}`}>
              {view.restoring ? (
                <div className="restoring" role="status">
                  {t("restoringTabs")}
                </div>
              ) : (
                view.workspace.panes.map((pane, i) => (
                  <div key={pane.id} className="pane-slot">
                    {i > 0 && <div className="pane-divider" aria-hidden="true" />}
                    <Deferred>
                      <PaneView pane={pane} first={i === 0} />
                    </Deferred>
                  </div>
                ))
              )}
            </main>

            {shown.right && !narrow && (
              <ResizeHandle
                side="right"
                width={layout.right}
                max={layout.rightMax}
                label={withoutShortcut(t("toggleRightSidebar"))}
                hint={t("resizeHint")}
                onResize={(w) => controller.resizeSidebar("right", w)}
              />
            )}
            {shown.right && (
              <div className={narrow ? "drawer drawer-right" : "sidebar-slot"} style={narrow ? undefined : { width: layout.right }}>
                <Deferred order={3}>
                  <RightSidebar />
                </Deferred>
              </div>
            )}
          </div>
          <Deferred order={2}>
            <StatusBar />
          </Deferred>
          {narrow && (
            <nav className="bottom-bar" aria-label="Lumaret">
              {(
                [
                  ["mobileFiles", () => controller.toggleSide("left")],
                  ["searchTab", () => controller.openSearch()],
                  ["mobileNew", () => void controller.createNote()],
                  ["mobileGraph", () => controller.openTool("graph"), !isViewBuilt("graph")],
                  ["mobileLinks", () => controller.toggleSide("right")],
                  ["mobileMenu", () => setMoreOpen((open) => !open)],
                ] as Array<[TranslationKey, () => void, boolean?]>
              ).map(([key, run, disabled]) => (
                <button key={key} type="button" title={t(key)} disabled={disabled} onClick={run}>
                  {withoutShortcut(t(key))}
                </button>
              ))}
            </nav>
          )}
        </div>
        <Overlays narrow={narrow} sidebarsShown={anyShown} fileOps={fileOps} />
        <HoverPreview
          controller={services.hover}
          language={view.language}
          contextKey={hoverContext}
          onOpen={(path) => void controller.openNote(path)}
        />
      </div>
    </WorkspaceContext.Provider>
  );
}
