// Quick capture: a thought jotted into the inbox note or today's daily note, and the landing place
// of text that other programs share with the application.
//
// Each vault has its own draft, kept in memory for as long as the window is open. A shared text is
// acknowledged to the back-end only after it was appended (or deliberately dismissed), so a failure
// on the way never loses it; a failed acknowledgement can be retried.

import { errorText } from "../api/appApi";
import type { AppSettings, NoteContent, PendingShare } from "../api/types";
import { captureTarget, type CaptureMode } from "../lib/capture";
import { SmallStore } from "./smallStore";

export type ShareOutcome = "saved" | "dismissed";

export interface CaptureDraft {
  text: string;
  mode: CaptureMode;
  // The share whose text was added to the draft; saving the draft accepts it.
  shareId: string | null;
}

export interface QuickCaptureState {
  vault: string | null;
  draft: CaptureDraft;
  share: PendingShare | null;
  // Outstanding acknowledgements, by share id.
  outcomes: ReadonlyMap<string, ShareOutcome>;
  saving: boolean;
  confirmingDismiss: boolean;
  error: string;
}

export interface QuickCaptureDeps {
  vault: () => string | null;
  settings: () => AppSettings;
  now: () => Date;
  // A sync or a file operation runs: a capture now would race it.
  busy: () => boolean;
  busyText: () => string;
  drain: () => Promise<void>;
  append: (vault: string, target: string, text: string, shareId?: string) => Promise<NoteContent>;
  acknowledge: (id: string) => Promise<PendingShare | null>;
  consume: () => Promise<PendingShare | null>;
  // The appended note as it now stands on disk.
  appended: (vault: string, note: NoteContent) => void;
  show: () => void;
  hide: () => void;
  openChooser: () => void;
}

const EMPTY_DRAFT: CaptureDraft = { text: "", mode: "inbox", shareId: null };

export class QuickCaptureStore extends SmallStore<QuickCaptureState> {
  private readonly drafts = new Map<string, CaptureDraft>();
  private readonly savingVaults = new Set<string>();
  // A share that arrived while no vault was open waits here for one.
  private waiting: PendingShare | null = null;
  private fetchSerial = 0;

  constructor(private readonly deps: QuickCaptureDeps) {
    super({ vault: null, draft: EMPTY_DRAFT, share: null, outcomes: new Map(), saving: false, confirmingDismiss: false, error: "" });
  }

  target(mode = this.value.draft.mode): string {
    return captureTarget(mode, this.deps.settings(), this.deps.now());
  }

  // The global shortcut, the palette, the More panel and the Today view.
  open(): void {
    if (this.deps.vault() === null) {
      this.deps.openChooser();
      return;
    }
    this.follow();
    this.set({ error: "", confirmingDismiss: false });
    this.deps.show();
  }

  receiveShare(share: PendingShare): void {
    if (this.deps.vault() === null) {
      this.waiting = share;
      return;
    }
    this.follow();
    this.set({ share, confirmingDismiss: false });
    this.open();
  }

  // Asks the back-end for a text another program shared (at start, on window focus). Only the
  // newest of overlapping fetches is used.
  async fetchShare(): Promise<void> {
    const serial = ++this.fetchSerial;
    try {
      const share = await this.deps.consume();
      if (serial === this.fetchSerial && share) this.receiveShare(share);
    } catch {
      // A share that cannot be read now is fetched again on the next focus.
    }
  }

  // Keeps the snapshot on the open vault's draft; a share that waited for a vault shows once one is
  // open.
  follow(): void {
    const vault = this.deps.vault();
    if (vault !== this.value.vault) {
      this.set({
        vault,
        draft: vault ? (this.drafts.get(vault) ?? EMPTY_DRAFT) : EMPTY_DRAFT,
        saving: vault ? this.savingVaults.has(vault) : false,
        error: "",
        confirmingDismiss: false,
      });
    }
    if (vault !== null && this.waiting) {
      const share = this.waiting;
      this.waiting = null;
      this.receiveShare(share);
    }
  }

  private setDraft(change: Partial<CaptureDraft>): void {
    const vault = this.value.vault;
    if (!vault) return;
    const draft = { ...this.value.draft, ...change };
    // Clearing the text forgets the share it held: saving an empty draft cannot accept it.
    if (draft.text.trim() === "") draft.shareId = null;
    this.drafts.set(vault, draft);
    this.set({ draft });
  }

  setText(text: string): void {
    this.setDraft({ text });
  }

  setMode(mode: CaptureMode): void {
    this.setDraft({ mode });
  }

  addShareToDraft(): void {
    const share = this.value.share;
    if (!share) return;
    const text = this.value.draft.text;
    this.setDraft({ text: text.trim() === "" ? share.text : `${text}\n\n${share.text}`, shareId: share.id });
  }

  close(): void {
    this.set({ confirmingDismiss: false, error: "" });
    this.deps.hide();
  }

  save(): Promise<void> {
    const { draft } = this.value;
    return this.store(draft.text, draft.shareId, true);
  }

  saveShareSeparately(): Promise<void> {
    const share = this.value.share;
    if (!share) return Promise.resolve();
    return this.store(share.text, share.id, false);
  }

  askDismiss(confirming: boolean): void {
    this.set({ confirmingDismiss: confirming });
  }

  async dismissShare(): Promise<void> {
    const share = this.value.share;
    if (!share) return;
    this.set({ confirmingDismiss: false });
    await this.acknowledge(share.id, "dismissed");
    this.closeIfDone(share.id);
  }

  async retryAcknowledgement(): Promise<void> {
    const share = this.value.share;
    const outcome = share ? this.value.outcomes.get(share.id) : undefined;
    if (!share || !outcome) return;
    await this.acknowledge(share.id, outcome);
    this.closeIfDone(share.id);
  }

  private async store(raw: string, shareId: string | null, fromDraft: boolean): Promise<void> {
    const vault = this.value.vault;
    const text = raw.trim();
    if (!vault || text === "" || this.savingVaults.has(vault)) return;
    if (this.deps.busy()) {
      this.set({ error: this.deps.busyText() });
      return;
    }
    const target = this.target();
    this.savingVaults.add(vault);
    this.set({ saving: true, error: "" });
    try {
      await this.deps.drain();
      const note = await this.deps.append(vault, target, text, shareId ?? undefined);
      this.deps.appended(vault, note);
      if (fromDraft) this.clearDraft(vault);
    } catch (error) {
      this.savingVaults.delete(vault);
      if (vault === this.value.vault) this.set({ saving: false, error: errorText(error) });
      return;
    }
    this.savingVaults.delete(vault);
    if (vault === this.value.vault) this.set({ saving: false });
    // The text is in the note now; the share is acknowledged even if the user went to another vault
    // meanwhile, so that it is not offered a second time.
    if (shareId !== null) await this.acknowledge(shareId, "saved");
    if (vault === this.value.vault) this.closeIfDone(shareId);
  }

  private clearDraft(vault: string): void {
    const draft = { ...(this.drafts.get(vault) ?? EMPTY_DRAFT), text: "", shareId: null };
    this.drafts.set(vault, draft);
    if (vault === this.value.vault) this.set({ draft });
  }

  // Tells the back-end the share is dealt with; it answers with the next one waiting, if any.
  private async acknowledge(id: string, outcome: ShareOutcome): Promise<void> {
    this.set({ outcomes: new Map(this.value.outcomes).set(id, outcome), error: "" });
    try {
      const next = await this.deps.acknowledge(id);
      const outcomes = new Map(this.value.outcomes);
      outcomes.delete(id);
      const share = this.value.share?.id === id ? next : (this.value.share ?? next);
      this.set({ outcomes, share });
    } catch (error) {
      this.set({ error: errorText(error) });
    }
  }

  // The dialog stays while there is still something to do in it: another share, a draft, or an
  // acknowledgement that failed.
  private closeIfDone(handled: string | null): void {
    const { share, draft, error } = this.value;
    if (error !== "" || draft.text.trim() !== "") return;
    if (share !== null && share.id !== handled) return;
    if (share !== null && this.value.outcomes.has(share.id)) return;
    this.close();
  }
}
