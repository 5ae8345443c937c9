// The update notice after the start-up check, and the updates section's check and install.

import { errorText } from "../api/appApi";
import type { UpdateInfo } from "../api/types";
import { SmallStore } from "./smallStore";

export interface UpdatesState {
  // What the start-up check offered, if anything.
  offer: UpdateInfo | null;
  // The notice was closed (× or Install) for this run.
  noticeHidden: boolean;
  checking: boolean;
  installing: boolean;
  // The last check's answer in the updates section, or null before any.
  checked: UpdateInfo | null;
  error: string;
  // The installer the back-end started.
  installed: string | null;
}

export interface UpdatesDeps {
  check: () => Promise<UpdateInfo>;
  install: (url: string, sha256: string) => Promise<string>;
}

export class UpdatesStore extends SmallStore<UpdatesState> {
  constructor(private readonly deps: UpdatesDeps) {
    super({ offer: null, noticeHidden: false, checking: false, installing: false, checked: null, error: "", installed: null });
  }

  // The quiet check a while after start: only an offer shows, failures stay silent. Answers the
  // clean-up that cancels a check not yet begun.
  scheduleStartupCheck(delayMs: number): () => void {
    const timer = setTimeout(() => {
      this.deps.check().then(
        (info) => {
          if (info.has_update) this.set({ offer: info });
        },
        () => undefined,
      );
    }, delayMs);
    return () => clearTimeout(timer);
  }

  hideNotice(): void {
    this.set({ noticeHidden: true });
  }

  async check(): Promise<void> {
    if (this.value.checking || this.value.installing) return;
    this.set({ checking: true, error: "", installed: null });
    try {
      this.set({ checking: false, checked: await this.deps.check() });
    } catch (error) {
      this.set({ checking: false, error: errorText(error) });
    }
  }

  async install(offer: UpdateInfo): Promise<void> {
    if (this.value.checking || this.value.installing || !offer.download_url) return;
    this.set({ installing: true, error: "", installed: null });
    try {
      this.set({ installing: false, installed: await this.deps.install(offer.download_url, offer.sha256) });
    } catch (error) {
      this.set({ installing: false, error: errorText(error) });
    }
  }
}
