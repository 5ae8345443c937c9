// The editor tells the page about a change once the frame that shows it has been painted, so that
// whatever the page does with a new text (saving, re-indexing the note, redrawing panels) never delays
// the keystroke on screen. Several changes within one frame make one report. Callers flush at once
// where the page must see the latest text first: before a key reaches the workspace's shortcuts, when
// the editor loses focus and when it is closed.

// A hidden page paints no frames; the report then goes out after this long at the latest.
const FALLBACK_MS = 100;

export class DeferredReport {
  private text = false;
  private status = false;
  private frame = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private afterPaint: ReturnType<typeof setTimeout> | undefined;

  constructor(private readonly send: (text: boolean, status: boolean) => void) {}

  get pending(): boolean {
    return this.text || this.status;
  }

  get textPending(): boolean {
    return this.text;
  }

  mark(text: boolean, status: boolean): void {
    this.text ||= text;
    this.status ||= status;
    if (this.timer !== undefined) return;
    this.timer = setTimeout(() => this.flush(), FALLBACK_MS);
    if (typeof requestAnimationFrame === "function") {
      this.frame = requestAnimationFrame(() => {
        this.afterPaint = setTimeout(() => this.flush(), 0);
      });
    }
  }

  flush(): void {
    this.cancel();
    if (!this.pending) return;
    const { text, status } = this;
    this.text = false;
    this.status = false;
    this.send(text, status);
  }

  cancel(): void {
    clearTimeout(this.timer);
    clearTimeout(this.afterPaint);
    if (this.frame && typeof cancelAnimationFrame === "function") cancelAnimationFrame(this.frame);
    this.timer = undefined;
    this.afterPaint = undefined;
    this.frame = 0;
  }
}
