import { useEffect, useRef, useState } from "react";
import { withoutShortcut } from "../../i18n";
import { folderOf } from "../../lib/paths";
import { hideHint, isHintHidden } from "../../state/hints";
import { activeTab, EDITOR_MODES, isEmptyTab, type Pane, type Tab } from "../../state/workspace";
import { appApi } from "../../api/appApi";
import { unavailableText } from "../../state/availability";
import { Icon } from "../common/icons";
import { useController, useView } from "../app/context";
import { inStages, lazyView } from "../common/LazyView";
import type { ImageTabProps } from "../image/ImageTab";
import type { CanvasViewProps } from "../canvas/CanvasView";
import { exportActiveNote, printActiveNote } from "./noteExport";
import { StartPanel } from "./StartPanel";

// The Today tab comes with its first opening.
const TodayView = lazyView<object>(() => import("../today/TodayView").then((module) => ({ default: module.TodayView })));

// The editor and the reading view come with CodeMirror and markdown-it: loaded with the first note.
const NoteTab = lazyView(
  inStages(
    [() => import("@codemirror/state"), () => import("@codemirror/view"), () => import("@codemirror/language"), () => import("@lezer/markdown"), () => import("markdown-it")],
    async () => {
      const module = await import("../note/NoteTab");
      const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
      await nextTask();
      // A failed warm-up costs only the time it saves; the editor then sets up on its first showing.
      await import("../../editor/NoteEditor").then((editor) => editor.warmEditor(nextTask)).catch(() => undefined);
      return module;
    },
  ),
);
// The editor's code is the largest part of what the first note waits for; the page starts loading
// it at once, while the back-end opens the last vault, instead of after the frame is drawn.
export function preloadNoteEditor(): void {
  NoteTab.preload();
}

const BasesView = lazyView(() => import("../bases/BasesView"));
const GraphView = lazyView(() => import("../graph/GraphView"));
const CanvasView = lazyView<CanvasViewProps>(() => import("../canvas/CanvasView"));
const ImageTab = lazyView<ImageTabProps>(() => import("../image/ImageTab").then((module) => ({ default: module.ImageTab })));

const TAB_DRAG_TYPE = "application/x-lumaret-tab";

const MODE_KEYS = { live: "modeLive", reading: "modeReading", source: "modeSource" } as const;

// Two tabs with the same title show their folder after it ("/" for the vault root).
function duplicateTitles(tabs: Tab[]): Set<string> {
  const seen = new Map<string, number>();
  for (const tab of tabs) seen.set(tab.title, (seen.get(tab.title) ?? 0) + 1);
  return new Set([...seen].filter(([, n]) => n > 1).map(([title]) => title));
}

function TabMenu({ pane, onClose }: { pane: Pane; onClose: () => void }) {
  const controller = useController();
  const view = useView();
  const tab = activeTab(pane);
  const menu = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  const t = controller.t.bind(controller);
  const panes = view.workspace.panes;
  const isNote = tab?.type === "note" && tab.path;

  useEffect(() => {
    menu.current?.querySelector<HTMLElement>("button")?.focus();
    const onDown = (event: MouseEvent) => {
      if (menu.current && !menu.current.parentElement?.contains(event.target as Node)) close.current();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, []);

  const item = (label: string, run: () => void, disabled = false) => (
    <button
      type="button"
      role="menuitem"
      disabled={disabled}
      onClick={() => {
        onClose();
        run();
      }}
    >
      {label}
    </button>
  );

  return (
    <div
      ref={menu}
      role="menu"
      aria-label={t("tabActions")}
      className="menu tab-menu"
      onKeyDown={(event) => {
        if (event.key === "Escape") {
          event.stopPropagation();
          onClose();
        }
      }}
    >
      {pane.tabs.length > 1 && (
        <div className="menu-label">
          {t("openTabs")} · {pane.tabs.length}
        </div>
      )}
      {isNote &&
        EDITOR_MODES.map((mode) => (
          <button
            key={mode}
            type="button"
            role="menuitemradio"
            aria-checked={pane.mode === mode}
            onClick={() => {
              onClose();
              controller.setMode(pane.id, mode);
            }}
          >
            {t(MODE_KEYS[mode])}
          </button>
        ))}
      {tab?.path &&
        item(view.workspace.bookmarks.includes(tab.path) ? t("removeBookmark") : t("addBookmark"), () =>
          controller.toggleBookmark(tab.path!),
        )}
      {isNote && item(t("exportHtml"), () => void exportActiveNote(controller, tab.path!), view.exporting)}
      {isNote && item(t("printPdf"), () => printActiveNote(pane.id))}
      {item(withoutShortcut(t("createNewNoteBtn")), () => void controller.createNote())}
      {item(withoutShortcut(t("openQuickSwitcherBtn")), () => controller.openOverlay("quickSwitcher"))}
      {item(withoutShortcut(t("navBack")), () => void controller.goBack(), view.workspace.history.index <= 0)}
      {item(
        withoutShortcut(t("navForward")),
        () => void controller.goForward(),
        view.workspace.history.index >= view.workspace.history.entries.length - 1,
      )}
      {panes.length < 2 ? (
        <>
          {item(t("splitRight"), () => controller.split("horizontal"))}
          {item(t("splitDown"), () => controller.split("vertical"))}
        </>
      ) : (
        item(t("closePane"), () => controller.closePane(pane.id))
      )}
      {tab?.preview && tab.path && item(t("keepTabOpen"), () => controller.keepPreview(tab.path!))}
      {tab && !isEmptyTab(tab) && item(tab.pinned ? t("unpinTab") : t("pinTab"), () => controller.togglePin(pane.id, tab.id))}
      {view.workspace.closedTabs.length > 0 && item(t("reopenTab"), () => void controller.reopenTab())}
      {tab && item(withoutShortcut(t("closeTab")), () => controller.closeTab(pane.id, tab.id))}
      <div className="menu-separator" role="separator" />
      {pane.tabs.map((entry, position) => (
        <button
          key={entry.id}
          type="button"
          role="menuitemradio"
          aria-checked={entry.id === pane.activeTabId}
          onClick={() => {
            onClose();
            controller.selectTab(pane.id, entry.id);
          }}
        >
          {isEmptyTab(entry) ? `${t("emptyTab")} ${position + 1}` : entry.title}
        </button>
      ))}
    </div>
  );
}

function TabStrip({ pane }: { pane: Pane }) {
  const controller = useController();
  const strip = useRef<HTMLDivElement>(null);
  const duplicates = duplicateTitles(pane.tabs);
  const t = controller.t.bind(controller);

  useEffect(() => {
    const element = strip.current;
    if (!element) return;
    // A vertical wheel scrolls the strip sideways.
    const onWheel = (event: WheelEvent) => {
      if (Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      element.scrollLeft += event.deltaY;
      event.preventDefault();
    };
    element.addEventListener("wheel", onWheel, { passive: false });
    return () => element.removeEventListener("wheel", onWheel);
  }, []);

  // The active tab is scrolled into the strip's view, so that it is never hidden at an edge. Its
  // place is read just before the next frame, which lays the page out then anyway: read at once,
  // it would lay out the whole window a second time within the task that shows the pane.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      const element = strip.current;
      const active = element?.querySelector<HTMLElement>('[role="tab"][aria-selected="true"]');
      if (!element || !active) return;
      const left = active.offsetLeft;
      const right = left + active.offsetWidth;
      if (left < element.scrollLeft) element.scrollLeft = left;
      else if (right > element.scrollLeft + element.clientWidth) element.scrollLeft = right - element.clientWidth;
    });
    return () => cancelAnimationFrame(frame);
  }, [pane.activeTabId, pane.tabs.length]);

  const moveSelection = (key: string) => {
    const at = pane.tabs.findIndex((tab) => tab.id === pane.activeTabId);
    let next = at;
    if (key === "ArrowLeft") next = Math.max(0, at - 1);
    if (key === "ArrowRight") next = Math.min(pane.tabs.length - 1, at + 1);
    if (key === "Home") next = 0;
    if (key === "End") next = pane.tabs.length - 1;
    const tab = pane.tabs[next];
    if (!tab) return;
    controller.selectTab(pane.id, tab.id);
    strip.current?.querySelector<HTMLElement>(`[data-tab-id="${CSS.escape(tab.id)}"]`)?.focus();
  };

  return (
    <div ref={strip} className="tab-strip" role="tablist">
      {pane.tabs.map((tab) => {
        const active = tab.id === pane.activeTabId;
        const title = isEmptyTab(tab) ? t("emptyTab") : tab.title;
        const folder = tab.path && duplicates.has(tab.title) ? folderOf(tab.path) || "/" : null;
        return (
          <div
            key={tab.id}
            role="tab"
            data-tab-id={tab.id}
            aria-selected={active}
            tabIndex={active ? 0 : -1}
            className={`tab${active ? " active" : ""}${tab.preview ? " preview" : ""}${tab.pinned ? " pinned" : ""}`}
            title={tab.preview ? `${title} — ${t("previewTabHint")}` : (tab.path ?? title)}
            draggable
            onDragStart={(event) => event.dataTransfer.setData(TAB_DRAG_TYPE, tab.id)}
            onDragOver={(event) => {
              if (event.dataTransfer.types.includes(TAB_DRAG_TYPE)) event.preventDefault();
            }}
            onDrop={(event) => {
              const moving = event.dataTransfer.getData(TAB_DRAG_TYPE);
              if (moving) {
                event.preventDefault();
                controller.moveTab(pane.id, moving, tab.id);
              }
            }}
            onClick={() => controller.selectTab(pane.id, tab.id)}
            onDoubleClick={() => tab.path && controller.keepPreview(tab.path)}
            onAuxClick={(event) => {
              if (event.button === 1) controller.closeTab(pane.id, tab.id);
            }}
            onMouseDown={(event) => {
              if (event.button === 1) event.preventDefault();
            }}
            onKeyDown={(event) => {
              if (event.key === "Delete") {
                event.preventDefault();
                controller.closeTab(pane.id, tab.id);
              } else if (["ArrowLeft", "ArrowRight", "Home", "End"].includes(event.key)) {
                event.preventDefault();
                moveSelection(event.key);
              }
            }}
          >
            {tab.pinned && (
              <span className="pin">
                <Icon name="pinned" size={12} />
              </span>
            )}
            <span className="tab-title">{title}</span>
            {folder && <span className="tab-folder muted">{folder}</span>}
            {!tab.pinned && (
              <button
                type="button"
                className="icon tab-close"
                tabIndex={-1}
                aria-label={withoutShortcut(t("closeTab"))}
                onClick={(event) => {
                  event.stopPropagation();
                  controller.closeTab(pane.id, tab.id);
                }}
              >
                <Icon name="close" size={14} />
              </button>
            )}
          </div>
        );
      })}
    </div>
  );
}

function PreviewHint({ path }: { path: string }) {
  const controller = useController();
  const [hidden, setHidden] = useState(() => isHintHidden("preview"));
  if (hidden) return null;
  return (
    <div className="hint-card preview-hint" role="note">
      <span>{controller.t("previewHint")}</span>
      <button type="button" onClick={() => controller.keepPreview(path)}>
        {controller.t("keepOpen")}
      </button>
      <button
        type="button"
        className="icon"
        aria-label={controller.t("dismiss")}
        onClick={() => {
          hideHint("preview");
          setHidden(true);
        }}
      >
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

function PaneBody({ pane, focused }: { pane: Pane; focused: boolean }) {
  const { vault: openVault, language } = useView();
  const vault = openVault?.path;
  const tab = activeTab(pane);
  if (!tab || isEmptyTab(tab)) return <StartPanel pane={pane} />;
  if (tab.type === "note" && tab.path) {
    return (
      <>
        {focused && tab.preview && <PreviewHint path={tab.path} />}
        <NoteTab key={tab.id} pane={pane} tab={tab} focused={focused} />
      </>
    );
  }
  if (tab.type === "image" && tab.path && vault) {
    return <ImageTab key={tab.id} vaultPath={vault} path={tab.path} language={language} readAsset={(ref) => appApi.readAssetDataUrl(vault, ref)} />;
  }
  if (tab.type === "today" && vault) return <TodayView key={vault} />;
  if (tab.type === "bases") return <BasesView key={tab.id} />;
  if (tab.type === "graph" && vault) return <GraphView key={vault} />;
  if (tab.type === "canvas" && tab.path) return <CanvasView key={tab.id} tab={tab} />;
  // Tools and canvases this build does not have yet (a tab restored from an earlier workspace).
  return (
    <div className="tool-view" data-tab-type={tab.type}>
      <h2>{tab.title}</h2>
      {tab.path && <code className="path muted">{tab.path}</code>}
      <p className="muted">{unavailableText(language)}</p>
    </div>
  );
}

export function PaneView({ pane, first }: { pane: Pane; first: boolean }) {
  const controller = useController();
  const view = useView();
  const [menuOpen, setMenuOpen] = useState(false);
  const t = controller.t.bind(controller);
  const tab = activeTab(pane);
  const focused = view.workspace.focusedPaneId === pane.id;
  const history = view.workspace.history;
  const isNote = tab?.type === "note" && !!tab.path;
  const bookmarked = !!tab?.path && view.workspace.bookmarks.includes(tab.path);

  return (
    <section
      className={`pane${focused ? " focused" : ""}`}
      data-pane-id={pane.id}
      onPointerDownCapture={() => controller.focusPane(pane.id)}
      onFocusCapture={() => controller.focusPane(pane.id)}
    >
      <header className="pane-header">
        {first && (
          <>
            <button
              type="button"
              className="icon nav-button"
              title={t("navBack")}
              aria-label={withoutShortcut(t("navBack"))}
              disabled={history.index <= 0}
              onClick={() => void controller.goBack()}
            >
              <Icon name="back" />
            </button>
            <button
              type="button"
              className="icon nav-button"
              title={t("navForward")}
              aria-label={withoutShortcut(t("navForward"))}
              disabled={history.index >= history.entries.length - 1}
              onClick={() => void controller.goForward()}
            >
              <Icon name="forward" />
            </button>
          </>
        )}
        <TabStrip pane={pane} />
        <button
          type="button"
          className="icon"
          title={t("newTab")}
          aria-label={withoutShortcut(t("newTab"))}
          onClick={() => controller.addTab(pane.id)}
        >
          <Icon name="newTab" />
        </button>
        {isNote && (
          <div className="mode-buttons" role="group">
            {EDITOR_MODES.map((mode) => (
              <button
                key={mode}
                type="button"
                className={`mode-button${pane.mode === mode ? " active" : ""}`}
                aria-pressed={pane.mode === mode}
                onClick={() => controller.setMode(pane.id, mode)}
              >
                {t(MODE_KEYS[mode])}
              </button>
            ))}
            <button
              type="button"
              className="icon"
              title={t("cycleMode")}
              aria-label={withoutShortcut(t("cycleMode"))}
              onClick={() => controller.cycleMode(pane.id)}
            >
              <Icon name="cycleMode" />
            </button>
          </div>
        )}
        {tab?.path && (
          <button
            type="button"
            className={`icon bookmark-toggle${bookmarked ? " active" : ""}`}
            aria-pressed={bookmarked}
            aria-label={bookmarked ? t("removeBookmark") : t("addBookmark")}
            title={bookmarked ? t("removeBookmark") : t("addBookmark")}
            onClick={() => controller.toggleBookmark(tab.path!)}
          >
            <Icon name="bookmark" filled={bookmarked} />
          </button>
        )}
        <div className="menu-anchor">
          <button
            type="button"
            className="icon"
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            aria-label={t("tabActions")}
            title={t("tabActions")}
            onClick={() => setMenuOpen((open) => !open)}
          >
            <Icon name="more" />
          </button>
          {menuOpen && <TabMenu pane={pane} onClose={() => setMenuOpen(false)} />}
        </div>
        {view.workspace.panes.length > 1 && (
          <button
            type="button"
            className="icon"
            aria-label={t("closePane")}
            title={t("closePane")}
            onClick={() => controller.closePane(pane.id)}
          >
            <Icon name="close" />
          </button>
        )}
      </header>
      <div className="pane-body">
        <PaneBody pane={pane} focused={focused} />
      </div>
    </section>
  );
}
