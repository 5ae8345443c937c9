import { describe, expect, it } from "vitest";
import type { AppSettings, NoteContent, PendingShare } from "../api/types";
import { QuickCaptureStore } from "./quickCapture";
import { FRONTEND_DEFAULTS } from "./settings";

// A back-end whose appends and acknowledgements wait until the test settles them.
function harness() {
  const log: string[] = [];
  const pending: Array<{ name: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }> = [];
  const wait = (name: string) => new Promise<never>((resolve, reject) => pending.push({ name, resolve: resolve as (v: unknown) => void, reject }));
  let vault: string | null = "/v";
  let busy = false;
  let shown = false;
  const store = new QuickCaptureStore({
    vault: () => vault,
    settings: () => FRONTEND_DEFAULTS as AppSettings,
    now: () => new Date(2026, 11, 27, 9, 30),
    busy: () => busy,
    busyText: () => "Try again once the operation finishes",
    drain: async () => void log.push("drain"),
    append: (v, target, text, shareId) => {
      log.push(`append ${v} ${target} ${text} ${shareId ?? "-"}`);
      return wait("append") as Promise<NoteContent>;
    },
    acknowledge: (id) => {
      log.push(`ack ${id}`);
      return wait("ack") as Promise<PendingShare | null>;
    },
    consume: async () => null,
    appended: (v, note) => void log.push(`appended ${v} ${note.path}`),
    show: () => void (shown = true),
    hide: () => void (shown = false),
    openChooser: () => void log.push("chooser"),
  });
  const settle = async (name: string, value: unknown, failed = false) => {
    await new Promise((resolve) => setTimeout(resolve, 0));
    const at = pending.findIndex((call) => call.name === name);
    if (at < 0) throw new Error(`no pending ${name}`);
    const [call] = pending.splice(at, 1);
    if (failed) call.reject(value);
    else call.resolve(value);
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  store.follow();
  return {
    store,
    log,
    settle,
    shown: () => shown,
    setVault: (v: string | null) => (vault = v),
    setBusy: (b: boolean) => (busy = b),
  };
}

const note = (path: string): NoteContent => ({ path, content: "x", modified_ms: 1 });

describe("quick capture", () => {
  it("acknowledges a merged share only after its append, then closes", async () => {
    const h = harness();
    h.store.receiveShare({ id: "s1", text: "shared" });
    expect(h.shown()).toBe(true);
    h.store.setText("mine");
    h.store.addShareToDraft();
    expect(h.store.value.draft).toMatchObject({ text: "mine\n\nshared", shareId: "s1" });
    const saving = h.store.save();
    await h.settle("append", note("Входящие.md"));
    expect(h.log).toEqual(["drain", "append /v Входящие.md mine\n\nshared s1", "appended /v Входящие.md", "ack s1"]);
    await h.settle("ack", null);
    await saving;
    expect(h.store.value.share).toBeNull();
    expect(h.store.value.draft.text).toBe("");
    expect(h.shown()).toBe(false);
  });

  it("refuses while an operation runs and keeps the draft", async () => {
    const h = harness();
    h.store.open();
    h.store.setText("keep me");
    h.setBusy(true);
    await h.store.save();
    expect(h.store.value.error).toBe("Try again once the operation finishes");
    expect(h.store.value.draft.text).toBe("keep me");
    expect(h.log).toEqual([]);
  });

  it("saves once per vault at a time and keeps each vault's draft apart", async () => {
    const h = harness();
    h.store.open();
    h.store.setText("one");
    h.store.setMode("daily");
    const first = h.store.save();
    void h.store.save();
    h.setVault("/w");
    h.store.follow();
    expect(h.store.value.draft.text).toBe("");
    h.setVault("/v");
    h.store.follow();
    await h.settle("append", note("Ежедневник/2026-12-27.md"));
    await first;
    expect(h.log.filter((line) => line.startsWith("append "))).toEqual(["append /v Ежедневник/2026-12-27.md one -"]);
    expect(h.store.value.draft).toMatchObject({ text: "", mode: "daily" });
  });

  it("keeps the draft and shows the error when the append fails", async () => {
    const h = harness();
    h.store.open();
    h.store.setText("text");
    const saving = h.store.save();
    await h.settle("append", "disk full", true);
    await saving;
    expect(h.store.value.error).toBe("disk full");
    expect(h.store.value.draft.text).toBe("text");
    expect(h.shown()).toBe(true);
  });

  it("offers to retry a failed acknowledgement of a dismissal", async () => {
    const h = harness();
    h.store.receiveShare({ id: "s2", text: "t" });
    const dismissing = h.store.dismissShare();
    await h.settle("ack", "gone", true);
    await dismissing;
    expect(h.store.value.outcomes.get("s2")).toBe("dismissed");
    expect(h.shown()).toBe(true);
    const retry = h.store.retryAcknowledgement();
    await h.settle("ack", { id: "s3", text: "next" });
    await retry;
    expect(h.store.value.share).toEqual({ id: "s3", text: "next" });
    expect(h.shown()).toBe(true);
  });

  it("without a vault opens the chooser, and a share waits for a vault", () => {
    const h = harness();
    h.setVault(null);
    h.store.follow();
    h.store.open();
    h.store.receiveShare({ id: "s4", text: "later" });
    expect(h.log).toEqual(["chooser"]);
    expect(h.shown()).toBe(false);
    h.setVault("/v");
    h.store.follow();
    expect(h.store.value.share?.id).toBe("s4");
    expect(h.shown()).toBe(true);
  });

  it("forgets the merged share when the draft is cleared", () => {
    const h = harness();
    h.store.receiveShare({ id: "s5", text: "t" });
    h.store.addShareToDraft();
    h.store.setText("  ");
    expect(h.store.value.draft.shareId).toBeNull();
  });
});
