// How the window tells the user about failures and outcomes: one notice at a time, worded in the
// interface language. Where the interface has its own text for a failure, that text leads and the
// back-end's message follows as the detail, so a Russian window never shows an English sentence
// on its own.

import { errorText } from "../api/appApi";
import { pick, type Language } from "../i18n";
import type { NoticeAction, NoticeStore, NoticeTone } from "./notices";

export class Reports {
  constructor(
    private readonly notices: NoticeStore,
    private readonly language: () => Language,
  ) {}

  notice(message: string, tone: NoticeTone = "error", actions: NoticeAction[] = []): void {
    this.notices.show(message, tone, actions);
  }

  reportError = (error: unknown): void => {
    this.notice(errorText(error), "error");
  };

  // A failure in the interface's words, with the back-end's reason as the detail.
  failure(message: string, error: unknown, actions: NoticeAction[] = []): void {
    const detail = errorText(error);
    this.notice(detail === "" ? message : `${message} ${detail}`, "error", actions);
  }

  saveError(error: unknown, retryLabel: string, retry: () => void): void {
    this.failure(pick(this.language(), "Не удалось сохранить правки.", "Changes not saved."), error, [
      { label: retryLabel, run: retry },
    ]);
  }
}
