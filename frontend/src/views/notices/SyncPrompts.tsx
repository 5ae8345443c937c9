// The standing prompts of the synchronisation, beside the draft prompt: the conflict copies waiting
// for review, and the review of a damaged local sync journal. Both stay out of the way while another
// notice, a dialog or a busy state is shown.

import { useSyncExternalStore } from "react";
import { useController, useView } from "../app/context";
import { Icon } from "../common/icons";

export function ConflictPrompt({ blocked }: { blocked: boolean }) {
  const controller = useController();
  const runner = controller.sync.runner;
  const state = useSyncExternalStore(runner.subscribe, runner.getSnapshot);
  if (blocked || state.quiet || state.conflicts.length === 0) return null;
  const p = (russian: string, english: string) => controller.pick(russian, english);
  return (
    <div className="notice notice-warning conflict-prompt" role="status">
      <span className="notice-text">
        {p("Версии для сравнения", "Versions to review")} · {state.conflicts.length}
      </span>
      <button
        type="button"
        onClick={() => {
          runner.setQuiet(true);
          controller.openSyncDialog();
        }}
      >
        {p("Сравнить", "Compare")}
      </button>
      <button type="button" className="icon" title={p("Отложить", "Later")} aria-label={p("Отложить", "Later")} onClick={() => runner.setQuiet(true)}>
        <Icon name="close" size={14} />
      </button>
    </div>
  );
}

const ACTIONS: Record<string, [string, string]> = {
  verified: ["Восстановить из копии", "Restore verified copy"],
  current: ["Перепроверить файлы", "Recheck files"],
  empty: ["Создать новый журнал", "Create new journal"],
};

export function JournalPrompt({ blocked }: { blocked: boolean }) {
  const controller = useController();
  const view = useView();
  const journal = controller.sync.journal;
  const state = useSyncExternalStore(journal.subscribe, journal.getSnapshot);
  const runner = useSyncExternalStore(controller.sync.runner.subscribe, controller.sync.runner.getSnapshot);
  if (!journal.visible || blocked || runner.running || view.writes.failed) return null;
  const p = (russian: string, english: string) => controller.pick(russian, english);
  const action = state.health ? (ACTIONS[state.health.source] ?? ACTIONS.current) : null;
  return (
    <div className="notice notice-warning journal-prompt" role="status">
      <div className="notice-text">
        <strong>{p("Проверьте журнал WebDAV", "Check the WebDAV journal")}</strong>
        <div>{p("Обмен приостановлен. Можно продолжать редактировать заметки.", "Sync paused. You can continue editing your notes.")}</div>
        {state.confirming && (
          <div>
            {p(
              "Сохраним исходный журнал отдельно. При следующем обмене версии сравнятся заново. Удалённые заметки могут вернуться из облака.",
              "The old journal will be archived. The next sync will compare files from scratch. Deleted notes may return from the cloud.",
            )}
          </div>
        )}
        {state.error !== "" && <div className="journal-error">{state.error}</div>}
      </div>
      {state.confirming ? (
        <>
          <button type="button" disabled={state.working} onClick={() => void journal.repair()}>
            {p("Подтвердить", "Confirm")}
          </button>
          <button type="button" disabled={state.working} onClick={() => journal.confirm(false)}>
            {p("Отмена", "Cancel")}
          </button>
        </>
      ) : (
        <>
          {action && (
            <button type="button" onClick={() => journal.confirm(true)}>
              {p(action[0], action[1])}
            </button>
          )}
          <button type="button" disabled={state.working} onClick={() => void journal.check()}>
            {p("Проверить снова", "Check again")}
          </button>
        </>
      )}
    </div>
  );
}
