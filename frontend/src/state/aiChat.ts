// The AI panel's conversation and its review step. Nothing leaves the computer before the user has
// seen exactly which excerpts and messages go with the question: a review gathers them, the user
// unchecks what should stay, and only the send step calls the service.
//
// A conversation belongs to one vault, provider, address and model; when any of them changes the
// panel starts afresh, so that answers from one service never travel to another as history.

import { errorText } from "../api/appApi";
import type { AiAnswer, AiChatMessage, AiConfig, PreviewSource } from "../api/types";
import { aiDestination } from "../lib/aiDestination";
import { SmallStore } from "./smallStore";

export const AI_HISTORY_LIMIT = 8;

export interface AiMessage {
  role: "user" | "assistant";
  content: string;
  sources?: AiAnswer["sources"];
}

export interface ReviewSource extends PreviewSource {
  selected: boolean;
}

export interface AiReview {
  question: string;
  // The note that was active when the review began; the excerpts were chosen for it.
  activeNote: string | null;
  sources: ReviewSource[];
  history: AiChatMessage[];
  includeHistory: boolean;
}

export interface AiChatState {
  conversation: string;
  messages: AiMessage[];
  question: string;
  preparing: boolean;
  sending: boolean;
  review: AiReview | null;
  error: string;
}

export interface AiChatDeps {
  preview: (vault: string, question: string, activeNote: string | null) => Promise<PreviewSource[]>;
  chat: (config: AiConfig, question: string, history: AiChatMessage[], sources: PreviewSource[]) => Promise<AiAnswer>;
  vault: () => string | null;
  activeNote: () => string | undefined;
  config: () => AiConfig;
  // Writes pending edits; resolves with the reason it could not, or null.
  idle: () => Promise<string | null>;
  prepareFailed: () => string;
  // Puts a text into the active note through the write queue, as an edit.
  insert: (answer: string) => Promise<void>;
}

// The active note with an answer added below it: an empty line, the answer and a line break.
export function withAnswer(text: string, answer: string): string {
  const ended = text === "" || text.endsWith("\n") ? text : `${text}\n`;
  return `${ended}\n${answer}\n`;
}

// What the review's footer counts: the checked excerpts and the messages that go along.
export function reviewCounts(review: AiReview): { notes: number; messages: number } {
  return {
    notes: review.sources.filter((source) => source.selected).length,
    messages: review.includeHistory ? review.history.length : 0,
  };
}

export function conversationKey(vault: string | null, config: AiConfig): string {
  return JSON.stringify([vault, config.provider, aiDestination(config.base_url), config.model.trim()]);
}

export function isAiReady(vault: string | null, config: AiConfig): boolean {
  return vault !== null && aiDestination(config.base_url) !== null && config.model.trim() !== "";
}

export class AiChatStore extends SmallStore<AiChatState> {
  private serial = 0;

  constructor(private readonly deps: AiChatDeps) {
    super({ conversation: "", messages: [], question: "", preparing: false, sending: false, review: null, error: "" });
  }

  get ready(): boolean {
    return isAiReady(this.deps.vault(), this.deps.config());
  }

  // Called on every change of the window's state: a new vault, provider, address or model starts a
  // new conversation and forgets any review under way.
  follow(): void {
    const key = conversationKey(this.deps.vault(), this.deps.config());
    if (key === this.value.conversation) return;
    this.serial += 1;
    this.set({ conversation: key, messages: [], preparing: false, sending: false, review: null, error: "" });
  }

  insertAnswer(answer: string): Promise<void> {
    return this.deps.insert(answer);
  }

  setQuestion(question: string): void {
    this.set({ question });
  }

  async review(question = this.value.question): Promise<void> {
    const asked = question.trim();
    const vault = this.deps.vault();
    if (asked === "" || !vault || !this.ready || this.value.preparing || this.value.sending || this.value.review) return;
    const serial = ++this.serial;
    const activeNote = this.deps.activeNote() ?? null;
    this.set({ preparing: true, error: "", question });
    const busy = await this.deps.idle();
    if (serial !== this.serial) return;
    if (busy !== null) {
      this.set({ preparing: false, error: this.deps.prepareFailed() + busy });
      return;
    }
    try {
      const sources = await this.deps.preview(vault, asked, activeNote);
      if (serial !== this.serial) return;
      const history = this.value.messages.slice(-AI_HISTORY_LIMIT).map(({ role, content }) => ({ role, content }));
      this.set({
        preparing: false,
        review: { question: asked, activeNote, sources: sources.map((s) => ({ ...s, selected: true })), history, includeHistory: true },
      });
    } catch (error) {
      if (serial === this.serial) this.set({ preparing: false, error: this.deps.prepareFailed() + errorText(error) });
    }
  }

  toggleSource(index: number): void {
    const review = this.value.review;
    if (!review || this.value.sending) return;
    const sources = review.sources.map((source, at) => (at === index ? { ...source, selected: !source.selected } : source));
    this.set({ review: { ...review, sources } });
  }

  selectAll(selected: boolean): void {
    const review = this.value.review;
    if (!review || this.value.sending) return;
    this.set({ review: { ...review, sources: review.sources.map((source) => ({ ...source, selected })) } });
  }

  setIncludeHistory(includeHistory: boolean): void {
    const review = this.value.review;
    if (review && !this.value.sending) this.set({ review: { ...review, includeHistory } });
  }

  // Back to the question field, holding the question under review.
  edit(): void {
    const review = this.value.review;
    if (!review || this.value.sending) return;
    this.serial += 1;
    this.set({ review: null, question: review.question, error: "" });
  }

  async send(): Promise<void> {
    const review = this.value.review;
    const config = this.deps.config();
    const destination = aiDestination(config.base_url);
    if (!review || this.value.sending || !this.ready || destination === null) return;
    const serial = ++this.serial;
    this.set({ sending: true, error: "" });
    const sources: PreviewSource[] = review.sources
      .filter((source) => source.selected)
      .map(({ title, path, score, excerpt }) => ({ title, path, score, excerpt }) as PreviewSource);
    try {
      const answer = await this.deps.chat(
        { ...config, base_url: destination, model: config.model.trim() },
        review.question,
        review.includeHistory ? review.history : [],
        sources,
      );
      if (serial !== this.serial) return;
      const messages: AiMessage[] = [
        ...this.value.messages,
        { role: "user", content: review.question },
        { role: "assistant", content: answer.answer, sources: answer.sources },
      ];
      const question = this.value.question.trim() === review.question ? "" : this.value.question;
      this.set({ sending: false, review: null, messages, question });
    } catch (error) {
      // The review stays so the user can try again or change what goes along.
      if (serial === this.serial) this.set({ sending: false, error: errorText(error) });
    }
  }
}
