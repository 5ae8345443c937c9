import { describe, expect, test } from "vitest";
import { NoteCardTexts, noteCardTitle, notePreview } from "./noteCards";
import { copyPath } from "./Recovery";

// A read that the test settles by hand, so that the order of reads is seen without timing.
function reads() {
  const pending = new Map<string, { resolve: (text: string) => void; reject: (error: Error) => void }>();
  const order: string[] = [];
  const read = (path: string) =>
    new Promise<string>((resolve, reject) => {
      order.push(path);
      pending.set(path, { resolve, reject });
    });
  return { read, order, pending };
}
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("note card texts", () => {
  test("at most four reads at a time, the cards in view first, each read once per modification time", async () => {
    const { read, order, pending } = reads();
    const stamps = new Map<string, number>();
    const inView = new Set(["v1.md", "v2.md"]);
    const texts = new NoteCardTexts(read, (path) => stamps.get(path), () => (path) => inView.has(path), (run) => queueMicrotask(run));
    for (const path of ["a.md", "b.md", "c.md", "v1.md", "d.md", "e.md", "v2.md"]) texts.want(path);
    await flush();
    expect(order).toEqual(["v1.md", "v2.md", "a.md", "b.md"]);
    pending.get("v1.md")!.resolve("---\ntags: x\n---\nBody");
    pending.get("a.md")!.reject(new Error("gone"));
    await flush();
    expect(order).toEqual(["v1.md", "v2.md", "a.md", "b.md", "c.md", "d.md"]);
    expect(texts.get("v1.md")).toEqual({ state: "ready", text: "---\ntags: x\n---\nBody" });
    expect(texts.get("a.md")).toEqual({ state: "failed" });
    expect(texts.get("e.md")).toEqual({ state: "loading" });

    // Asking again reads nothing while the time is the same, and reads again once it changed.
    texts.want("v1.md");
    await flush();
    expect(order.length).toBe(6);
    stamps.set("v1.md", 5);
    texts.want("v1.md");
    for (const [path, p] of pending) if (path !== "v1.md") p.resolve("x");
    await flush();
    await flush();
    expect(order.filter((path) => path === "v1.md").length).toBe(2);
    pending.get("e.md")!.resolve("x");
    await flush();
    expect(texts.get("e.md")).toEqual({ state: "ready", text: "x" });
  });

  test("texts that arrive before the next frame reach their cards together, once", async () => {
    const { read, pending } = reads();
    const frames: Array<() => void> = [];
    const texts = new NoteCardTexts(read, () => undefined, () => () => false, (run) => frames.push(run));
    const heard: string[] = [];
    for (const path of ["b.md", "c.md"]) {
      texts.subscribe(path, () => heard.push(path));
      texts.want(path);
    }
    await flush();
    pending.get("b.md")!.resolve("b");
    pending.get("c.md")!.resolve("c");
    await flush();
    expect(heard).toEqual([]);
    expect(frames.length).toBe(1);
    frames[0]();
    expect(heard).toEqual(["b.md", "c.md"]);
    expect(texts.get("c.md")).toEqual({ state: "ready", text: "c" });
  });

  test("a card that comes into view later goes before the hidden ones still waiting", async () => {
    const { read, order, pending } = reads();
    const inView = new Set<string>();
    const texts = new NoteCardTexts(read, () => undefined, () => (path) => inView.has(path), (run) => queueMicrotask(run));
    for (const path of ["1.md", "2.md", "3.md", "4.md", "hidden.md", "later.md"]) texts.want(path);
    await flush();
    expect(order).toEqual(["1.md", "2.md", "3.md", "4.md"]);
    inView.add("later.md");
    pending.get("1.md")!.resolve("x");
    await flush();
    expect(order[4]).toBe("later.md");
  });

  test.each([
    ["front matter removed", "---\na: 1\n---\nHello", "N.md", "Hello"],
    ["CRLF front matter removed", "---\r\na: 1\r\n---\r\nHi", "N.md", "Hi"],
    ["empty after it shows the path", "---\na: 1\n---\n\n", "dir/N.md", "dir/N.md"],
    ["an unclosed block is text", "---\na: 1\nrest", "N.md", "---\na: 1\nrest"],
    ["cut to 260 characters", "x".repeat(300), "N.md", "x".repeat(260)],
  ])("preview: %s", (_name, text, path, shown) => {
    expect(notePreview(text, path)).toBe(shown);
  });

  test.each([
    ["dir/Plan.md", "Plan"],
    ["Plan.MD", "Plan"],
    ["javascript:alert(1)", "javascript:alert(1)"],
  ])("the header of %s", (path, title) => {
    expect(noteCardTitle(path)).toBe(title);
  });

  test.each([
    ["Plan.canvas", "copy", "Plan (copy 7).canvas"],
    ["dir/Plan.CANVAS", "копия", "dir/Plan (копия 7).canvas"],
    ["odd.name", "copy", "odd.name (copy 7).canvas"],
  ])("the copy of %s", (path, word, expected) => {
    expect(copyPath(path, word, 7)).toBe(expected);
  });
});
