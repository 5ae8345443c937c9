import { describe, expect, it } from "vitest";
import { initialView, ViewStore, type AppView } from "./appView";

const writes = { pending: 0, running: 0, failed: false };

describe("the view store", () => {
  it.each<[string, (view: AppView) => Partial<AppView>, boolean, boolean]>([
    ["the same values", (view) => ({ texts: view.texts, language: view.language }), false, false],
    ["a new text alone", () => ({ texts: new Map([["a.canvas", "{}"]]) }), true, false],
    ["a text and the language", () => ({ texts: new Map([["a.md", "x"]]), language: "en" }), true, true],
    ["the notice", () => ({ notice: { id: 1, message: "m", tone: "info" } as AppView["notice"] }), true, true],
  ])("on %s notifies: %s, changes what the views see as a whole: %s", (_, change, notifies, shownChanges) => {
    const store = new ViewStore(initialView(writes));
    let heard = 0;
    store.subscribe(() => (heard += 1));
    const shown = store.shown;
    store.set(change(store.value));
    expect(heard > 0).toBe(notifies);
    expect(store.shown !== shown).toBe(shownChanges);
  });
});
