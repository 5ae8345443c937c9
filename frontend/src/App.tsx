import { useEffect, useRef, useState } from "react";
import { isNativeMode } from "./api/appApi";
import { translate } from "./i18n";
import { Controller } from "./state/controller";
import { ControllerContext, useController, useView } from "./views/app/context";
import { installWindowKeys } from "./views/app/globalKeys";
import { useNarrowLayout } from "./views/app/useLayout";
import { StartScreen } from "./views/chooser/StartScreen";
import { VaultChooser } from "./views/chooser/VaultChooser";
import { DraftPrompt } from "./views/notices/DraftPrompt";
import { NoticeBar } from "./views/notices/NoticeBar";
import { SkippedDialog } from "./views/notices/SkippedDialog";
import { ConflictPrompt, JournalPrompt } from "./views/notices/SyncPrompts";
import { StartupError } from "./views/startup/StartupError";
import { Frame } from "./views/workspace/Frame";
import { AppDialogs } from "./views/app/AppDialogs";
import { UpdateNotice } from "./views/notices/UpdateNotice";

const PRODUCT_NAME = "Lumaret";

// A soft variant of the accent colour for highlights; a colour that is not six hexadecimal digits
// falls back to the default accent's soft form.
export function softAccent(color: string): string {
  const match = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(color);
  if (!match) return "rgba(139, 92, 246, 0.16)";
  const [r, g, b] = match.slice(1).map((part) => parseInt(part, 16));
  return `rgba(${r}, ${g}, ${b}, 0.16)`;
}

function useAppearance() {
  const view = useView();
  const { theme, accent_color: accent, font_size: fontSize } = view.settings;
  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute("data-theme", theme === "light" ? "light" : "dark");
    root.setAttribute("lang", view.language);
    root.style.setProperty("--accent", accent);
    root.style.setProperty("--accent-soft", softAccent(accent));
    root.style.setProperty("--editor-font-size", `${fontSize}px`);
  }, [theme, accent, fontSize, view.language]);
  useEffect(() => {
    // The window's smoke test reads the title to see that a command went round.
    if (view.version !== null) document.title = `${PRODUCT_NAME} ${view.version}`;
  }, [view.version]);
}

// The window's shortcuts, installed once for the life of the page.
function useWindowKeys() {
  const controller = useController();
  const narrow = useNarrowLayout();
  const narrowRef = useRef(narrow);
  narrowRef.current = narrow;
  useEffect(() => installWindowKeys(window, controller, () => narrowRef.current), [controller]);
}

// Pending edits are written when the page is hidden or left, and the workspace is stored.
function usePageLifecycle() {
  const controller = useController();
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === "hidden") void controller.onPageHidden();
      else controller.onPageVisible();
    };
    const onPageHide = () => void controller.onPageHidden();
    const onBeforeUnload = () => {
      if (controller.queue.dirty()) void controller.saveAll();
    };
    document.addEventListener("visibilitychange", onVisibility);
    window.addEventListener("pagehide", onPageHide);
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("pagehide", onPageHide);
      window.removeEventListener("beforeunload", onBeforeUnload);
    };
  }, [controller]);
}

function Shell() {
  const controller = useController();
  const view = useView();
  useAppearance();
  useWindowKeys();
  usePageLifecycle();

  if (view.phase === "error") return <StartupError message={view.startupError} onRetry={() => controller.retryStart()} />;
  if (view.phase === "starting") return <div className="opening" aria-busy="true" />;
  const dialogOpen = view.chooser.open || view.skippedDialogOpen || view.overlay !== null;
  return (
    <>
      {view.vault ? <Frame /> : <StartScreen />}
      {view.chooser.open && <VaultChooser />}
      {view.skippedDialogOpen && <SkippedDialog />}
      <AppDialogs controller={controller} />
      <div className="notice-area">
        <UpdateNotice controller={controller} />
        <NoticeBar />
        <DraftPrompt blocked={view.notice !== null || dialogOpen || view.fileOperationRunning || view.restoring} />
        {view.vault && <ConflictPrompt blocked={view.notice !== null || view.overlay === "cloudSync"} />}
        {view.vault && <JournalPrompt blocked={view.notice !== null || dialogOpen || view.fileOperationRunning || view.restoring} />}
      </div>
    </>
  );
}

export function App({ controller: given }: { controller?: Controller } = {}) {
  const native = isNativeMode();
  const [controller] = useState(() => given ?? new Controller());
  useEffect(() => {
    // The controller lives as long as the page; starting it twice (as a development re-mount
    // does) is harmless because it starts once.
    if (native) void controller.start();
  }, [controller, native]);

  if (!native) return <p className="splash">{translate("ru", "openThroughApp")}</p>;
  return (
    <ControllerContext.Provider value={controller}>
      <Shell />
    </ControllerContext.Provider>
  );
}
