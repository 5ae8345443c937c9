import { describe, expect, it } from "vitest";
import type { AiConfig, PreviewSource } from "../api/types";
import { AiChatStore, reviewCounts, withAnswer, type AiReview } from "./aiChat";

const source = (n: number): PreviewSource => ({ path: `n${n}.md`, title: `N${n}`, excerpt: `text ${n}`, score: n });

function harness(sources: PreviewSource[] = [source(1), source(2)]) {
  const calls: Array<{ config: AiConfig; question: string; history: unknown[]; sources: PreviewSource[] }> = [];
  let config: AiConfig = { provider: "custom", base_url: " HTTP://Host:1/v1/ ", api_key: "", model: " m " };
  let vault: string | null = "/v";
  let fail: string | null = null;
  let idle: string | null = null;
  const store = new AiChatStore({
    preview: async () => sources,
    chat: async (c, question, history, picked) => {
      calls.push({ config: c, question, history, sources: picked });
      if (fail) throw fail;
      return { answer: `answer to ${question}`, sources: picked.map(({ path, title, score }) => ({ path, title, score })) };
    },
    vault: () => vault,
    activeNote: () => "n1.md",
    config: () => config,
    idle: async () => idle,
    prepareFailed: () => "Could not prepare request. ",
    insert: async () => undefined,
  });
  store.follow();
  return {
    store,
    calls,
    setConfig: (c: Partial<AiConfig>) => (config = { ...config, ...c }),
    setVault: (v: string | null) => (vault = v),
    failWith: (text: string | null) => (fail = text),
    busy: (text: string | null) => (idle = text),
  };
}

async function ask(store: AiChatStore, question: string) {
  await store.review(question);
  await store.send();
}

describe("AI review and send", () => {
  it("sends only the checked sources, to the destination with the trimmed model", async () => {
    const { store, calls } = harness();
    await store.review("  what?  ");
    expect(store.value.review?.sources.every((s) => s.selected)).toBe(true);
    store.toggleSource(0);
    await store.send();
    expect(calls[0].config).toMatchObject({ base_url: "http://host:1/v1", model: "m" });
    expect(calls[0].question).toBe("what?");
    expect(calls[0].sources.map((s) => s.path)).toEqual(["n2.md"]);
    expect(store.value.messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(store.value.review).toBeNull();
  });

  it("offers the last eight messages as history, and none when it is left out", async () => {
    const { store, calls } = harness([]);
    for (let i = 0; i < 5; i += 1) await ask(store, `q${i}`);
    await store.review("next");
    expect(store.value.review?.history).toHaveLength(8);
    expect(store.value.review?.history[0]).toEqual({ role: "user", content: "q1" });
    store.setIncludeHistory(false);
    await store.send();
    expect(calls[5].history).toEqual([]);
    expect(calls[4].history).toHaveLength(8);
  });

  it("keeps the review and shows the text when sending fails", async () => {
    const { store, failWith } = harness();
    failWith("HTTP 500: overloaded");
    await ask(store, "q");
    expect(store.value.review?.question).toBe("q");
    expect(store.value.error).toBe("HTTP 500: overloaded");
    expect(store.value.messages).toEqual([]);
  });

  it("refuses while not ready, and reports pending edits that could not be written", async () => {
    const { store, setConfig, busy, calls } = harness();
    setConfig({ base_url: "https://host/v1?x=1" });
    store.follow();
    await store.review("q");
    expect(store.value.review).toBeNull();
    setConfig({ base_url: "https://host/v1" });
    store.follow();
    busy("disk full");
    await store.review("q");
    expect(store.value.error).toBe("Could not prepare request. disk full");
    expect(calls).toEqual([]);
  });

  it("starts a new conversation when the vault, address or model changes", async () => {
    const { store, setConfig, setVault } = harness();
    await ask(store, "q");
    store.follow();
    expect(store.value.messages).toHaveLength(2);
    setConfig({ model: "other" });
    store.follow();
    expect(store.value.messages).toEqual([]);
    await ask(store, "q");
    setVault("/w");
    store.follow();
    expect(store.value.messages).toEqual([]);
  });
});

describe("review footer counts", () => {
  const review = (selected: boolean[], history: number, includeHistory: boolean): AiReview => ({
    question: "q",
    activeNote: null,
    sources: selected.map((s, i) => ({ ...source(i), selected: s })),
    history: Array.from({ length: history }, (_, i) => ({ role: "user", content: String(i) })),
    includeHistory,
  });
  it.each([
    [[true, true], 3, true, { notes: 2, messages: 3 }],
    [[true, false], 3, false, { notes: 1, messages: 0 }],
    [[false, false], 0, true, { notes: 0, messages: 0 }],
    [[], 8, true, { notes: 0, messages: 8 }],
  ])("%j with %i messages (included %s)", (selected, history, included, counts) => {
    expect(reviewCounts(review(selected, history, included))).toEqual(counts);
  });
});

describe("withAnswer", () => {
  it.each([
    ["", "A", "\nA\n"],
    ["text", "A", "text\n\nA\n"],
    ["text\n", "A", "text\n\nA\n"],
  ])("%j + %j", (text, answer, result) => {
    expect(withAnswer(text, answer)).toBe(result);
  });
});
