// The Today tab: today's date, the daily note's card, the vault's open tasks (ticked off straight
// into their notes) and the recently edited notes. Its store belongs to one vault: the tab is
// mounted anew for each.

import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { appApi } from "../../api/appApi";
import { dailyPath, dateText, findNote } from "../../lib/daily";
import { folderOf } from "../../lib/paths";
import type { Controller } from "../../state/controller";
import { TodayStore, type TodayTask } from "../../state/today";
import { useController, useOpenTexts, useView } from "../app/context";
import { Icon } from "../common/icons";
import "./today.css";

const PAGE = 12;
const RESCAN_DELAY_MS = 240;
const CLOCK_CHECK_MS = 30_000;

function storeFor(controller: Controller, vault: string): TodayStore {
  const clock = controller.queue.clock();
  return new TodayStore({
    notes: () => controller.state.index.notes,
    openTexts: () => controller.state.texts,
    dailyPath: () => dailyPath(controller.state.settings.daily_notes_folder, dateText(new Date())),
    read: (path) => controller.readNoteText(path, clock),
    search: async () => (await appApi.searchVault(vault, "[ ]", true, false)).map((hit) => hit.path),
    pause: () => new Promise((resolve) => setTimeout(resolve, 0)),
    busy: () => controller.state.fileOperationRunning || controller.state.vault?.path !== vault,
    writePending: async (path) => {
      if (controller.queue.pendingBody(path) !== undefined) await controller.queue.write(path);
    },
    readDisk: async (path) => (await appApi.readNote(vault, path)).content,
    saveNow: (path, text, expected) => controller.saveTextNow(path, text, expected),
  });
}

// Today's local date, checked every 30 seconds and whenever the page becomes visible.
function useToday(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    const check = () => setNow((previous) => (dateText(previous) === dateText(new Date()) ? previous : new Date()));
    const timer = setInterval(check, CLOCK_CHECK_MS);
    const visible = () => document.visibilityState === "visible" && check();
    document.addEventListener("visibilitychange", visible);
    return () => {
      clearInterval(timer);
      document.removeEventListener("visibilitychange", visible);
    };
  }, []);
  return now;
}

function longDate(language: string, date: Date): string {
  const text = date.toLocaleDateString(language === "en" ? "en-GB" : "ru-RU", { weekday: "long", month: "long", day: "numeric" });
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function changedAt(language: string, ms: number, today: Date): string {
  const date = new Date(ms);
  const locale = language === "en" ? "en-GB" : "ru-RU";
  if (dateText(date) === dateText(today)) return date.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  return date.toLocaleDateString(locale, { month: "short", day: "numeric" });
}

export function TodayView() {
  const controller = useController();
  const view = useView();
  const openTexts = useOpenTexts();
  const vault = view.vault!.path;
  const { language } = view;
  const t = controller.t.bind(controller);
  const store = useMemo(() => storeFor(controller, vault), [controller, vault]);
  const snapshot = useSyncExternalStore(
    (listener) => store.subscribe(listener),
    () => store.snapshot,
  );
  const now = useToday();
  const today = dateText(now);
  const daily = dailyPath(view.settings.daily_notes_folder, today);
  const dailyNote = findNote(view.index.notes, daily);
  const [dailyOnly, setDailyOnly] = useState(false);
  const [shown, setShown] = useState(PAGE);

  // What a scan depends on: the notes and their times, the open texts holding "[ ]", the daily path.
  const notesKey = useMemo(() => view.index.notes.map((note) => `${note.path}\u0000${note.modified_ms}`).join("\u0001"), [view.index.notes]);
  const liveKey = useMemo(
    () =>
      [...openTexts]
        .filter(([, text]) => text.includes("[ ]"))
        .map(([path]) => path)
        .sort()
        .join("\u0001"),
    [openTexts],
  );
  const [scanRequest, setScanRequest] = useState(0);
  // The first scan starts at once, later ones 240 ms after the last change.
  const scannedStore = useRef<TodayStore | null>(null);
  useEffect(() => {
    if (scannedStore.current !== store) {
      scannedStore.current = store;
      void store.scan();
      return;
    }
    const timer = setTimeout(() => void store.scan(), RESCAN_DELAY_MS);
    return () => clearTimeout(timer);
  }, [store, notesKey, liveKey, daily, scanRequest]);
  useEffect(() => () => store.cancel(), [store]);

  const tasks = useMemo(() => store.tasks(dailyOnly), [store, snapshot, dailyOnly]);
  const dailyEntry = dailyNote ? snapshot.entries.get(dailyNote.path) : undefined;
  const recent = useMemo(
    () =>
      [...view.index.notes]
        .filter((note) => note.path.toLowerCase() !== daily.toLowerCase())
        .sort((a, b) => b.modified_ms - a.modified_ms)
        .slice(0, 5),
    [view.index.notes, daily],
  );

  const complete = async (task: TodayTask) => {
    const result = await store.complete(task);
    if (result === "completed") controller.notice(t("todayCompleted"), "success");
    else if (result === "stale") controller.notice(t("todayStale"), "warning");
    else controller.notice(t("todaySaveFailed"), "error");
    setScanRequest((n) => n + 1);
  };

  const busy = snapshot.scanning || snapshot.completing;
  return (
    <div className="today-view">
      <div className="today-main">
        <header className="today-header">
          <div>
            <h2>{t("todayHeading")}</h2>
            <p className="today-date">{longDate(language, now)}</p>
          </div>
          <button type="button" title={t("todayQuickCapture")} onClick={() => controller.capture.open()}>
            {t("todayQuickCapture")}
          </button>
        </header>
        <button type="button" className="today-daily" onClick={() => void controller.daily.openDaily(today)}>
          <Icon name="calendar" size={16} />
          <span>
            <strong>{dailyNote ? t("todayDailyNote") : t("todayCreateDaily")}</strong>
            <small className="muted">{dailyEntry?.preview || daily}</small>
          </span>
        </button>
        <section className="today-tasks" aria-busy={busy}>
          <div className="today-tasks-head">
            <h3>
              {t("todayOpenTasks")}
              {!snapshot.scanning && <span className="today-count"> {tasks.length}</span>}
            </h3>
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                store.forget();
                setScanRequest((n) => n + 1);
              }}
            >
              {t("todayRefresh")}
            </button>
          </div>
          <div role="group" aria-label={t("todayShowTasks")} className="today-filter">
            {([false, true] as const).map((only) => (
              <button
                key={String(only)}
                type="button"
                aria-pressed={dailyOnly === only}
                onClick={() => {
                  setDailyOnly(only);
                  setShown(PAGE);
                }}
              >
                {only ? t("todayFilterDaily") : t("todayFilterAll")}
              </button>
            ))}
          </div>
          {snapshot.failed.length > 0 && (
            <p className="today-failed" role="status" title={snapshot.failed.join("\n")}>
              {t("todayReadFailed")}
            </p>
          )}
          {snapshot.scanning && <p className="muted">{t("todayScanning")}</p>}
          {!snapshot.scanning && tasks.length === 0 && (
            <div className="today-empty">
              <p>{t("todayNoTasks")}</p>
              <p className="muted">{dailyOnly ? t("todayAddDaily") : t("todayAddAny")}</p>
              <code>{t("todaySample")}</code>
            </div>
          )}
          <ul className="today-list">
            {tasks.slice(0, shown).map((task) => {
              const lineLabel = t("todayLine", { line: task.line });
              return (
                <li key={`${task.path}:${task.offset}`} className="today-task">
                  <input
                    type="checkbox"
                    checked={false}
                    disabled={busy}
                    aria-label={t("todayCompleteTask", { task: task.text, path: task.path, line: task.line })}
                    onChange={() => void complete(task)}
                  />
                  <button type="button" onClick={() => void controller.openNote(task.path, { line: task.line })}>
                    <span>{task.text}</span>
                    <small className="muted">
                      {task.path} · {lineLabel}
                    </small>
                  </button>
                </li>
              );
            })}
          </ul>
          {tasks.length > shown && (
            <button type="button" onClick={() => setShown((n) => n + PAGE)}>
              {t("todayShowMore")} · {tasks.length - shown}
            </button>
          )}
        </section>
      </div>
      <aside className="today-side">
        <h3>{t("todayRecent")}</h3>
        <ul className="today-recent">
          {recent.map((note) => (
            <li key={note.path}>
              <button type="button" onClick={() => void controller.openNote(note.path)}>
                <span>{note.title}</span>
                <small className="muted">
                  {folderOf(note.path) || "/"} · {changedAt(language, note.modified_ms, now)}
                </small>
              </button>
            </li>
          ))}
        </ul>
        <button type="button" title={t("todayDiagnostics")} onClick={() => controller.openVaultTools("checks")}>
          {t("todayDiagnostics")}
        </button>
      </aside>
    </div>
  );
}
