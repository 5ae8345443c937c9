// The AI panel of the right sidebar. A question is first reviewed: the panel shows the exact
// excerpts and earlier messages that would go with it, and only what stays checked is sent.
//
// Answers, excerpts and titles come from outside (the service, the notes) and are shown as plain
// text with their line breaks, never as markup.

import { useSyncExternalStore } from "react";
import { pick, translate, type TranslationKey } from "../../i18n";
import { aiDestination, chatRecipient } from "../../lib/aiDestination";
import { reviewCounts, type AiMessage, type AiReview } from "../../state/aiChat";
import type { Controller } from "../../state/controller";
import { useView } from "../app/context";
import { providerLabel } from "../settings/AiSettings";
import { PlainText } from "./PlainText";
import "./ai.css";

const PROMPTS: readonly TranslationKey[] = ["aiPromptSummarize", "aiPromptTasks", "aiPromptLinks"];

export function AiPanel({ controller }: { controller: Controller }) {
  const view = useView();
  const store = controller.ai;
  const state = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const language = view.language;
  const t = (key: TranslationKey) => translate(language, key);
  const config = view.settings.ai_config;
  const destination = aiDestination(config.base_url);
  const ready = store.ready;
  const activeNote = controller.activeNotePath();
  const openSettings = () => controller.appDialogs.openSettings("ai");

  return (
    <div className="ai-panel">
      <header className="ai-header">
        <div className="ai-header-line">
          <strong>{providerLabel(language, config.provider)}</strong>
          <button type="button" onClick={openSettings}>
            {t("aiConfigureBtn")}
          </button>
        </div>
        <div className="muted ai-model">{config.model}</div>
        {destination && (
          <div className="muted ai-recipient">
            {pick(language, "Получатель", "Recipient")} · {chatRecipient(destination)}
          </div>
        )}
      </header>
      {!ready && (
        <button type="button" className="ai-setup" onClick={openSettings}>
          {pick(language, "Укажите адрес и модель", "Set the service address and model")}
        </button>
      )}
      {state.review ? (
        <ReviewView controller={controller} review={state.review} sending={state.sending} error={state.error} activeNote={activeNote ?? null} />
      ) : (
        <>
          <div className="ai-prompts">
            {PROMPTS.map((key) => (
              <button key={key} type="button" disabled={!ready || state.preparing} onClick={() => void store.review(t(key))}>
                {t(key)}
              </button>
            ))}
          </div>
          <ol className="ai-log" aria-live="polite">
            {state.messages.map((message, index) => (
              <MessageView key={index} controller={controller} message={message} canInsert={activeNote !== undefined} />
            ))}
          </ol>
          {state.preparing && <p className="muted">{pick(language, "Подбираем фрагменты…", "Finding relevant excerpts…")}</p>}
          {state.error && (
            <p className="ai-error" role="alert">
              {state.error}
            </p>
          )}
          <p className="muted ai-hint">{pick(language, "Перед отправкой вы сможете проверить заметки и историю.", "Review notes and history before sending.")}</p>
          <form
            className="ai-ask"
            onSubmit={(event) => {
              event.preventDefault();
              void store.review();
            }}
          >
            <textarea
              value={state.question}
              placeholder={t("aiPlaceholder")}
              aria-label={t("aiPlaceholder")}
              rows={3}
              onChange={(event) => store.setQuestion(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
                  event.preventDefault();
                  void store.review();
                }
              }}
            />
            <button type="submit" disabled={!ready || state.preparing || state.question.trim() === ""}>
              {pick(language, "Проверить запрос", "Review request")}
            </button>
          </form>
        </>
      )}
    </div>
  );
}

function MessageView({ controller, message, canInsert }: { controller: Controller; message: AiMessage; canInsert: boolean }) {
  const language = controller.state.language;
  if (message.role === "user") {
    return (
      <li className="ai-message ai-user">
        <span className="ai-role">{pick(language, "Вы", "You")}</span>
        <PlainText className="ai-text" text={message.content} />
      </li>
    );
  }
  return (
    <li className="ai-message ai-assistant">
      <span className="ai-role">{pick(language, "ИИ", "AI")}</span>
      <PlainText className="ai-text" text={message.content} />
      {message.sources && message.sources.length > 0 && (
        <div className="ai-sources">
          <span className="muted">{translate(language, "aiSources")}:</span>
          {message.sources.map((source) => (
            <button key={source.path} type="button" className="link" title={source.path} onClick={() => void controller.openNote(source.path)}>
              {`[[${source.title}]]`}
            </button>
          ))}
        </div>
      )}
      {canInsert && (
        <button type="button" onClick={() => void controller.ai.insertAnswer(message.content)}>
          {"+ " + translate(language, "aiInsertBtn")}
        </button>
      )}
    </li>
  );
}

function ReviewView({
  controller,
  review,
  sending,
  error,
  activeNote,
}: {
  controller: Controller;
  review: AiReview;
  sending: boolean;
  error: string;
  activeNote: string | null;
}) {
  const language = controller.state.language;
  const store = controller.ai;
  const counts = reviewCounts(review);
  const allSelected = review.sources.length > 0 && counts.notes === review.sources.length;
  return (
    <section className="ai-review" aria-label={pick(language, "Перед отправкой", "Review request")}>
      <h3>{pick(language, "Перед отправкой", "Review request")}</h3>
      <p className="muted">
        {pick(language, "К вопросу будут добавлены только отмеченные фрагменты и сообщения.", "Only the checked excerpts and messages will accompany your question.")}
      </p>
      <p className="ai-text ai-question">{review.question}</p>
      {review.activeNote !== activeNote && (
        <p className="ai-warning" role="status">
          {pick(
            language,
            "Активная заметка сменилась. В запросе остались показанные фрагменты.",
            "The active note changed. This request still uses the excerpts shown here.",
          )}
        </p>
      )}
      <div className="ai-review-head">
        <span>
          {pick(language, "Заметки", "Notes")} · {counts.notes} / {review.sources.length}
        </span>
        {review.sources.length > 0 && (
          <button type="button" disabled={sending} onClick={() => store.selectAll(!allSelected)}>
            {allSelected ? pick(language, "Снять все", "Clear all") : pick(language, "Выбрать все", "Select all")}
          </button>
        )}
      </div>
      {review.sources.length === 0 && (
        <p className="muted">{pick(language, "Подходящих заметок нет. Можно отправить вопрос без них.", "No matching notes. You can send without notes.")}</p>
      )}
      <ul className="ai-review-sources">
        {review.sources.map((source, index) => (
          <li key={source.path}>
            <label>
              <input type="checkbox" checked={source.selected} disabled={sending} onChange={() => store.toggleSource(index)} />
              <span>{`[[${source.title}]]`}</span>
            </label>
            <div className="muted ai-path">{source.path}</div>
            <details>
              <summary>
                {pick(language, "Точный фрагмент", "Exact excerpt")} · {source.excerpt.length}
              </summary>
              <PlainText className="ai-excerpt" text={source.excerpt} />
            </details>
          </li>
        ))}
      </ul>
      {review.history.length > 0 && (
        <div className="ai-review-history">
          <label>
            <input type="checkbox" checked={review.includeHistory} disabled={sending} onChange={(event) => store.setIncludeHistory(event.target.checked)} />
            <span>{pick(language, "Добавить историю", "Include history")}</span>
          </label>
          <p className="muted">{pick(language, "В прошлых ответах может быть текст исключённых заметок.", "Earlier replies may contain text from unchecked notes.")}</p>
          <details>
            <summary>
              {pick(language, "Последние сообщения", "Recent messages")} · {review.history.length}
            </summary>
            <ol>
              {review.history.map((message, index) => (
                <li key={index}>
                  <span className="ai-role">{message.role === "user" ? pick(language, "Вы", "You") : pick(language, "ИИ", "AI")}</span>
                  <PlainText className="ai-text" text={message.content} />
                </li>
              ))}
            </ol>
          </details>
        </div>
      )}
      {error && (
        <p className="ai-error" role="alert">
          {error}
        </p>
      )}
      <footer className="ai-review-footer">
        <span className="ai-counts">
          {sending
            ? translate(language, "aiThinking")
            : counts.notes === 0 && counts.messages === 0
              ? pick(language, "Только вопрос", "Question only")
              : pick(language, "Заметок ", "Notes ") + counts.notes + pick(language, " · Сообщений ", " · Messages ") + counts.messages}
        </span>
        <button type="button" disabled={sending} onClick={() => store.edit()}>
          {pick(language, "Изменить", "Edit question")}
        </button>
        <button type="button" className="primary" disabled={sending} onClick={() => void store.send()}>
          {pick(language, "Отправить", "Send")}
        </button>
      </footer>
    </section>
  );
}
