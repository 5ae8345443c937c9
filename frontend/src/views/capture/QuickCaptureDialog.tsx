// The quick-capture dialog. It is part of the first bundle, so that the global shortcut finds its
// text field ready for typing at once.

import { useSyncExternalStore } from "react";
import { pick, translate, withoutShortcut } from "../../i18n";
import type { Controller } from "../../state/controller";
import { useView } from "../app/context";
import { Dialog } from "../common/Dialog";
import "./capture.css";

export function QuickCaptureDialog({ controller }: { controller: Controller }) {
  const view = useView();
  const store = controller.capture;
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const language = view.language;
  const t = (key: Parameters<typeof translate>[1]) => translate(language, key);
  const { draft, share } = state;
  const outcome = share ? state.outcomes.get(share.id) : undefined;
  const merged = share !== null && draft.shareId === share.id;
  const target = store.target();

  return (
    <Dialog onClose={() => store.close()} className="capture-dialog">
      <h2>{withoutShortcut(t("quickCaptureTitle"))}</h2>
      <div className="capture-targets" role="group" aria-label={pick(language, "Куда записать", "Where to write")}>
        <button type="button" aria-pressed={draft.mode === "inbox"} onClick={() => store.setMode("inbox")}>
          {t("quickCaptureToInbox")}
        </button>
        <button type="button" aria-pressed={draft.mode === "daily"} onClick={() => store.setMode("daily")}>
          {t("quickCaptureToDaily")}
        </button>
        <code className="capture-target">{target}</code>
      </div>
      <textarea
        data-autofocus
        className="capture-text"
        value={draft.text}
        placeholder={t("quickCapturePlaceholder")}
        aria-label={t("quickCapturePlaceholder")}
        rows={6}
        onChange={(event) => store.setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            void store.save();
          }
        }}
      />
      <p className="muted capture-hint">{t("captureDraftHint")}</p>
      {share && (
        <section className="capture-share" aria-label={pick(language, "Из другого приложения", "Shared with Lumaret")}>
          <h3>{pick(language, "Из другого приложения", "Shared with Lumaret")}</h3>
          <p className="capture-share-text">{share.text}</p>
          {outcome ? (
            <>
              <p role="status">
                {outcome === "saved"
                  ? pick(language, "Текст сохранён. Осталось подтвердить получение.", "Saved. Acknowledgement is pending.")
                  : pick(language, "Осталось подтвердить отказ.", "Dismissal is pending.")}
              </p>
              <button type="button" onClick={() => void store.retryAcknowledgement()}>
                {pick(language, "Повторить подтверждение", "Retry acknowledgement")}
              </button>
            </>
          ) : state.confirmingDismiss ? (
            <div className="row" role="alertdialog" aria-label={pick(language, "Отклонить", "Dismiss")}>
              <span>{pick(language, "Отклонить этот текст без сохранения?", "Dismiss this text without saving?")}</span>
              <button type="button" onClick={() => store.askDismiss(false)}>
                {t("cancel")}
              </button>
              <button type="button" autoFocus onClick={() => void store.dismissShare()}>
                {pick(language, "Отклонить", "Dismiss")}
              </button>
            </div>
          ) : merged ? (
            <p role="status">
              {pick(language, "Текст уже в черновике. Сохраните запись, чтобы принять его.", "Added to the draft. Save the note to accept it.")}
            </p>
          ) : (
            <div className="row">
              <button type="button" disabled={state.saving} onClick={() => store.addShareToDraft()}>
                {pick(language, "Добавить к черновику", "Add to draft")}
              </button>
              <button type="button" disabled={state.saving} onClick={() => void store.saveShareSeparately()}>
                {pick(language, "Сохранить отдельно", "Save separately")}
              </button>
              <button type="button" disabled={state.saving} onClick={() => store.askDismiss(true)}>
                {pick(language, "Отклонить", "Dismiss")}
              </button>
            </div>
          )}
        </section>
      )}
      {state.error && (
        <p className="capture-error" role="alert">
          {state.error}
        </p>
      )}
      <div className="row end">
        <button type="button" onClick={() => store.close()}>
          {t("close")}
        </button>
        <button type="button" className="primary" disabled={draft.text.trim() === "" || state.saving} onClick={() => void store.save()}>
          {t("quickCaptureSave")}
        </button>
      </div>
    </Dialog>
  );
}
