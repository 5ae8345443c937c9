// Drafts of unsaved edits that an earlier run left behind: the prompt that offers them after a
// vault opens, keeping one as a separate note, and discarding one.
//
// A vault folder that holds the application's own data (the home folder, say) cannot keep drafts:
// the back-end refuses every draft there. Reopening never helps, so the user is told once per
// opening what is wrong and what to do, and the draft journal's repeated failures stay quiet.

import { errorText, type DraftApi } from "../api/appApi";
import type { DraftInfo } from "../api/types";
import type { AppView, DraftPrompt, ViewStore } from "./appView";
import type { DraftJournal } from "./draftJournal";

export const DRAFT_STORAGE_OVERLAPS_VAULT = "Draft storage overlaps vault";

export function isDraftOverlap(error: unknown): boolean {
  return errorText(error).includes(DRAFT_STORAGE_OVERLAPS_VAULT);
}

export interface DraftRecoveryDeps {
  store: ViewStore;
  drafts: DraftApi;
  journal: DraftJournal;
  session: () => number;
  isDesktop: () => boolean;
  fileOperation: (run: () => Promise<void>) => Promise<void>;
  requestRefresh: () => void;
  openNote: (path: string) => Promise<boolean>;
  recovered: (path: string) => void;
}

export class DraftRecovery {
  // The session in which the overlap was last told, so that it is told once per opening.
  private overlapSession = -1;

  constructor(private readonly deps: DraftRecoveryDeps) {}

  private get view(): AppView {
    return this.deps.store.value;
  }

  async check(vault: string, session: number): Promise<void> {
    if (!this.deps.isDesktop()) return;
    let items: DraftInfo[] = [];
    let unreadable = 0;
    let failure: unknown = null;
    try {
      const list = await this.deps.drafts.list(vault);
      const own = this.deps.journal.ids();
      items = list.items.filter((item) => !own.has(item.id));
      unreadable = list.unreadable;
    } catch (error) {
      failure = error ?? "";
    }
    if (session !== this.deps.session()) return;
    if (failure !== null && isDraftOverlap(failure)) {
      this.overlap(vault);
      return;
    }
    if (items.length === 0 && failure === null) return;
    this.deps.store.set({ draftPrompt: prompt(vault, items, unreadable, failure !== null) });
  }

  // The draft journal failed to keep a draft. True when that failure was the overlap, which this
  // module tells the user about itself (once per opening).
  journalFailed(error: unknown): boolean {
    if (!isDraftOverlap(error)) return false;
    const vault = this.view.vault?.path;
    if (vault) this.overlap(vault);
    return true;
  }

  private overlap(vault: string): void {
    const session = this.deps.session();
    if (this.overlapSession === session) return;
    this.overlapSession = session;
    this.deps.store.set({ draftPrompt: { ...prompt(vault, [], 0, true), overlap: true } });
  }

  private update(change: Partial<DraftPrompt>): void {
    const current = this.view.draftPrompt;
    if (!current) return;
    const next = { ...current, ...change };
    this.deps.store.set({ draftPrompt: next.items.length === 0 && !next.failed ? null : next });
  }

  private without(id: string): DraftInfo[] {
    return this.view.draftPrompt?.items.filter((item) => item.id !== id) ?? [];
  }

  // Keeps the draft as a separate note; the original stays as it is.
  recover(): Promise<void> {
    const current = this.view.draftPrompt;
    const draft = current?.items[0];
    if (!current || !draft) return Promise.resolve();
    return this.deps.fileOperation(async () => {
      let path: string | null;
      try {
        path = await this.deps.drafts.finish(current.vault, draft.id, draft.revision, true);
      } catch {
        this.update({ failed: true });
        return;
      }
      this.update({ items: this.without(draft.id) });
      this.deps.requestRefresh();
      if (typeof path === "string" && path !== "") {
        await this.deps.openNote(path);
        this.deps.recovered(path);
      }
    });
  }

  askDiscard(confirming: boolean): void {
    this.update({ confirmingDiscard: confirming });
  }

  async discard(): Promise<void> {
    const current = this.view.draftPrompt;
    const draft = current?.items[0];
    if (!current || !draft) return;
    try {
      await this.deps.drafts.finish(current.vault, draft.id, draft.revision, false);
      this.update({ confirmingDiscard: false, items: this.without(draft.id) });
    } catch {
      this.update({ confirmingDiscard: false, failed: true });
    }
  }

  hide(): void {
    this.update({ hidden: true });
  }
}

function prompt(vault: string, items: DraftInfo[], unreadable: number, failed: boolean): DraftPrompt {
  return { vault, items, unreadable, failed, hidden: false, confirmingDiscard: false };
}
