// The interface shows one notice at a time. Setting a new one replaces the old, an empty message
// clears it, and every notice goes away 6.5 s after it was set.

export type NoticeTone = "error" | "info" | "warning" | "success";

export interface NoticeAction {
  label: string;
  run: () => void;
}

export interface Notice {
  id: number;
  message: string;
  tone: NoticeTone;
  actions: NoticeAction[];
}

export const NOTICE_LIFETIME_MS = 6500;

type Listener = () => void;

export class NoticeStore {
  private current: Notice | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private counter = 0;
  private readonly listeners = new Set<Listener>();

  get value(): Notice | null {
    return this.current;
  }

  show(message: string, tone: NoticeTone = "error", actions: NoticeAction[] = []): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (message === "") {
      this.current = null;
    } else {
      this.counter += 1;
      const id = this.counter;
      this.current = { id, message, tone, actions };
      this.timer = setTimeout(() => {
        if (this.current?.id === id) this.clear();
      }, NOTICE_LIFETIME_MS);
    }
    this.emit();
  }

  clear(): void {
    this.show("");
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private emit(): void {
    for (const listener of this.listeners) listener();
  }
}
