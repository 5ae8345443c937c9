import { useController, useView } from "../app/context";
import { Dialog } from "../common/Dialog";

function localTime(ms: number): string {
  try {
    return new Date(ms).toLocaleString();
  } catch {
    return String(ms);
  }
}

// Offers the drafts an earlier run left behind. It stays out of the way while another notice, a
// dialog or a busy state is shown.
export function DraftPrompt({ blocked }: { blocked: boolean }) {
  const controller = useController();
  const view = useView();
  const prompt = view.draftPrompt;
  if (!prompt || prompt.hidden) return null;
  if (prompt.confirmingDiscard) {
    return (
      <Dialog onClose={() => controller.askDiscardDraft(false)} className="confirm">
        <h2>{controller.pick("Удалить черновик?", "Discard this draft?")}</h2>
        <div className="row end">
          <button type="button" data-autofocus onClick={() => controller.askDiscardDraft(false)}>
            {controller.pick("Отмена", "Cancel")}
          </button>
          <button type="button" className="danger" onClick={() => void controller.discardDraft()}>
            {controller.pick("Удалить черновик", "Discard draft")}
          </button>
        </div>
      </Dialog>
    );
  }
  if (blocked) return null;
  const first = prompt.items[0];
  const busy = view.fileOperationRunning;
  return (
    <div className="notice notice-warning draft-prompt" role="status">
      <div className="notice-text">
        {first && (
          <>
            <strong>
              {controller.pick("Остался черновик", "Unsaved draft")} · {prompt.items.length}
            </strong>
            <span className="draft-path">
              {first.path} · {localTime(first.updated)}
            </span>
            <span>
              {controller.pick(
                "Можно сохранить отдельный файл. Исходная заметка останется без изменений.",
                "Save a separate file and keep the original unchanged.",
              )}
            </span>
          </>
        )}
        {prompt.unreadable > 0 && (
          <span>
            {controller.pick("Не удалось прочитать черновики · ", "Unreadable drafts · ")}
            {prompt.unreadable}
          </span>
        )}
        {prompt.overlap && (
          <>
            <strong>{controller.pick("Черновики не сохраняются", "Drafts are not kept")}</strong>
            <span>
              {controller.pick(
                "Папка хранилища содержит служебные данные приложения, поэтому защита несохранённых правок недоступна. Выберите папку хранилища, в которой нет данных приложения.",
                "The vault folder contains the application's own data, so unsaved edits cannot be protected. Choose a vault folder that does not hold the application's data.",
              )}
            </span>
          </>
        )}
        {prompt.failed && !prompt.overlap && (
          <span>
            {controller.pick(
              "Не удалось обработать черновик. Откройте хранилище повторно.",
              "Draft unavailable. Reopen this vault.",
            )}
          </span>
        )}
      </div>
      {first && (
        <>
          <button type="button" className="primary" disabled={busy} onClick={() => void controller.recoverDraft()}>
            {controller.pick("Сохранить копию", "Save a copy")}
          </button>
          <button type="button" disabled={busy} onClick={() => controller.askDiscardDraft(true)}>
            {controller.pick("Удалить", "Discard")}
          </button>
        </>
      )}
      {prompt.overlap && (
        <button type="button" className="primary" onClick={() => controller.openChooser()}>
          {controller.t("switchVault")}
        </button>
      )}
      <button type="button" onClick={() => controller.hideDraftPrompt()}>
        {prompt.overlap ? controller.t("dismiss") : controller.pick("Позже", "Later")}
      </button>
    </div>
  );
}
