// The wiki-link hover preview: when the pointer rests on a wiki link (in the editor, the reading view
// or the header of an embedded note) a card shows the beginning of the linked note. This module holds
// its timing and placement; HoverPreview draws it.

import type { LinkHover } from "../../editor/services";
import { arrayLines, frontMatterLines } from "../../editor/markdownScan";

export const HOVER_DELAY_MS = 420;
export const HOVER_DELAY_CTRL_MS = 80;
export const HOVER_HIDE_DELAY_MS = 220;
export const HOVER_PREVIEW_LINES = 18;
const MARGIN = 12;
// The room the card needs from the right and bottom edges of the window.
const CARD_ROOM_X = 372;
const CARD_ROOM_Y = 302;

export interface HoverNote {
  path: string;
  title: string;
}

export interface HoverCard {
  path: string;
  title: string;
  text: string;
  top: number;
  left: number;
}

export interface HoverDeps {
  // The note a target names, or null; attachments are never previewed.
  resolve(target: string): HoverNote | null;
  isAttachment(target: string): boolean;
  // The note's open text, else its text on disk.
  loadText(path: string): Promise<string>;
  viewport(): { width: number; height: number };
  setTimer?(run: () => void, ms: number): unknown;
  clearTimer?(timer: unknown): void;
}

export function cardPosition(rect: LinkHover["rect"], viewport: { width: number; height: number }): { top: number; left: number } {
  return {
    top: Math.max(MARGIN, Math.min(viewport.height - CARD_ROOM_Y, rect.bottom + 8)),
    left: Math.max(MARGIN, Math.min(viewport.width - CARD_ROOM_X, rect.left)),
  };
}

// The part of a note the card shows: its first lines after a leading front matter block.
export function previewText(text: string): string {
  const lines = text.split(/\r\n|\r|\n/);
  const front = frontMatterLines(arrayLines(lines));
  const body = front ? lines.slice(front.end + 1) : lines;
  const shown = body.slice(0, HOVER_PREVIEW_LINES).join("\n");
  return shown.trim() === "" ? "..." : shown;
}

export class HoverController {
  private card: HoverCard | null = null;
  private showTimer: unknown = null;
  private hideTimer: unknown = null;
  // Raised by every new hover and every hide, so a text that arrives late is dropped.
  private serial = 0;
  private current: { target: string; heading: string | null } | null = null;
  private readonly listeners = new Set<(card: HoverCard | null) => void>();
  private readonly setTimer: (run: () => void, ms: number) => unknown;
  private readonly clearTimer: (timer: unknown) => void;

  constructor(private readonly deps: HoverDeps) {
    this.setTimer = deps.setTimer ?? ((run, ms) => setTimeout(run, ms));
    this.clearTimer = deps.clearTimer ?? ((timer) => clearTimeout(timer as ReturnType<typeof setTimeout>));
  }

  get shown(): HoverCard | null {
    return this.card;
  }

  subscribe(listener: (card: HoverCard | null) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(card: HoverCard | null): void {
    if (card === this.card) return;
    this.card = card;
    for (const listener of this.listeners) listener(card);
  }

  private cancel(which: "show" | "hide"): void {
    const timer = which === "show" ? this.showTimer : this.hideTimer;
    if (timer !== null) this.clearTimer(timer);
    if (which === "show") this.showTimer = null;
    else this.hideTimer = null;
  }

  // The pointer came to rest on a wiki link.
  linkEnter(hover: LinkHover): void {
    this.cancel("hide");
    const same = this.current?.target === hover.target && this.current.heading === hover.heading;
    if (same && (this.card !== null || this.showTimer !== null)) return;
    this.cancel("show");
    this.current = { target: hover.target, heading: hover.heading };
    const serial = ++this.serial;
    this.showTimer = this.setTimer(() => {
      this.showTimer = null;
      this.open(hover, serial);
    }, hover.ctrlKey ? HOVER_DELAY_CTRL_MS : HOVER_DELAY_MS);
  }

  private open(hover: LinkHover, serial: number): void {
    if (this.deps.isAttachment(hover.target)) return;
    const note = this.deps.resolve(hover.target);
    if (note === null) return;
    this.deps.loadText(note.path).then(
      (text) => {
        if (serial !== this.serial) return;
        this.set({ path: note.path, title: note.title, text: previewText(text), ...cardPosition(hover.rect, this.deps.viewport()) });
      },
      () => undefined,
    );
  }

  // The pointer left the link: the card goes after a short delay unless the pointer reaches it.
  linkLeave(): void {
    this.cancel("show");
    if (this.card === null) {
      this.serial++;
      this.current = null;
      return;
    }
    this.scheduleHide();
  }

  cardEnter(): void {
    this.cancel("hide");
  }

  cardLeave(): void {
    this.scheduleHide();
  }

  private scheduleHide(): void {
    this.cancel("hide");
    this.hideTimer = this.setTimer(() => {
      this.hideTimer = null;
      this.hide();
    }, HOVER_HIDE_DELAY_MS);
  }

  // At once: a press outside the card, Escape, Ctrl or Meta, the window losing focus, another pane
  // or note, or following a link.
  hide(): void {
    this.cancel("show");
    this.cancel("hide");
    this.serial++;
    this.current = null;
    this.set(null);
  }
}
