import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { NoteMeta, UnlinkedMention, WikiLinkItem } from "../../api/types";
import { LinksView, type LinksViewProps } from "./LinksView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function link(target: string, line: number, context: string): WikiLinkItem {
  return { target, alias: null, heading: null, line, context };
}

function note(path: string, wikilinks: WikiLinkItem[] = []): NoteMeta {
  return {
    path,
    title: path.replace(/^.*\//, "").replace(/\.md$/, ""),
    headings: [],
    wikilinks,
    tags: [],
    aliases: [],
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
  };
}

interface Scan {
  title: string;
  signal: AbortSignal;
  resolve: (results: UnlinkedMention[]) => void;
  reject: (error: unknown) => void;
}

const notes = [
  note("Plan.md", [link("Meeting", 2, "see [[Meeting]]"), link("Nowhere", 3, "[[Nowhere]]")]),
  note("Meeting.md"),
  note("notes/Daily.md", [link("Plan", 4, "[[Plan]] and [[Plan]]"), link("plan", 4, "[[Plan]] and [[Plan]]"), link("Plan", 9, "again [[Plan]]")]),
];

let container: HTMLDivElement;
let root: Root;
let scans: Scan[];
let saved: Array<[string, string]>;
let opened: Array<[string, number]>;
let created: string[];
let texts: Record<string, string>;
let props: LinksViewProps;

async function render(change: Partial<LinksViewProps> = {}) {
  props = { ...props, ...change };
  await act(async () => root.render(<LinksView {...props} />));
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const button = (selector: string) => container.querySelector<HTMLButtonElement>(selector);
const text = (selector: string) => container.querySelector(selector)?.textContent ?? null;

beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  scans = [];
  saved = [];
  opened = [];
  created = [];
  texts = { "notes/Daily.md": "first\r\nthe plan is ready\r\nlast\r\n" };
  props = {
    language: "en",
    vaultPath: "/v",
    session: 1,
    notes,
    indexStatus: "ready",
    activePath: "Plan.md",
    treeSnapshot: {},
    writeClock: 1,
    findUnlinkedMentions: (_vault, _path, title, signal) =>
      new Promise((resolve, reject) => {
        scans.push({ title, signal, resolve, reject });
        signal.addEventListener("abort", () => reject("Mention search cancelled"));
      }),
    drainWrites: vi.fn(async () => undefined),
    readNoteText: async (path) => texts[path],
    saveNoteText: (path, value) => {
      saved.push([path, value]);
    },
    onOpenNote: (path, line) => opened.push([path, line]),
    onCreateNote: (title) => created.push(title),
    notify: vi.fn(),
  };
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

describe("the links view", () => {
  it("lists linked mentions once per line and outgoing links, resolved or not", async () => {
    await render();
    await settle();
    const cards = [...container.querySelectorAll(".linked-mentions .link-card")].map((c) => c.textContent);
    expect(cards).toEqual(["DailyL4Plan and Plan", "DailyL9again Plan"]);
    expect(text(".linked-mentions .panel-count")).toBe("2");
    const outgoing = [...container.querySelectorAll<HTMLButtonElement>(".outgoing-link")];
    expect(outgoing.map((b) => [b.textContent, b.classList.contains("resolved")])).toEqual([
      ["Meeting", true],
      ["Nowhere", false],
    ]);
    outgoing[0].click();
    outgoing[1].click();
    await settle();
    expect(opened).toEqual([["Meeting.md", 1]]);
    expect(created).toEqual(["Nowhere"]);
  });

  it("shows that links are still being found while the index is pending", async () => {
    await render({ indexStatus: "pending" });
    await settle();
    expect(text(".linked-mentions .panel-count")).toBe("…");
    expect(text(".linked-mentions .panel-empty")).toBe("Finding links…");
  });

  it("finds unlinked mentions after writing pending edits, and offers a refresh", async () => {
    await render();
    expect(text(".mention-find")).toBe("Find mentions");
    act(() => button(".mention-find")!.click());
    await settle();
    expect(props.drainWrites).toHaveBeenCalledTimes(1);
    expect(text(".mention-scan span")).toBe("Searching for mentions…");
    await act(async () => scans[0].resolve([{ source_path: "notes/Daily.md", source_title: "Daily", line: 2, context: "the plan is ready" }]));
    expect(text(".mention-find")).toBe("Refresh mentions");
    expect(text(".mention-source")).toBe("Daily");
    // The link action edits the source note, keeping its CRLF line ends, and the mention leaves the list.
    act(() => button(".mention-link")!.click());
    await settle();
    expect(saved).toEqual([["notes/Daily.md", "first\r\nthe [[plan]] is ready\r\nlast\r\n"]]);
    // The edit moves the write clock; the remaining results stay on show under the new clock.
    await render({ writeClock: 2 });
    expect(text(".mention-find")).toBe("Refresh mentions");
    expect(text(".unlinked-mentions .panel-empty")).toBe("No unlinked mentions");
  });

  it("shows nothing after a cancelled scan, and the retry form after a failed one", async () => {
    await render();
    act(() => button(".mention-find")!.click());
    await settle();
    act(() => button(".mention-cancel")!.click());
    await settle();
    expect(scans[0].signal.aborted).toBe(true);
    expect(text(".mention-find")).toBe("Find mentions");
    expect(container.querySelector(".mention-list, .unlinked-mentions .panel-empty")).toBeNull();
    act(() => button(".mention-find")!.click());
    await settle();
    await act(async () => scans[1].reject("Cannot open vault: gone"));
    expect(text(".mention-find")).toBe("Search failed. Retry");
    expect(container.querySelector(".mention-list")).toBeNull();
  });

  it.each<[string, Partial<LinksViewProps>]>([
    ["the active note", { activePath: "Meeting.md" }],
    ["the write clock", { writeClock: 7 }],
    ["the tree snapshot", { treeSnapshot: {} }],
  ])("cancels a running scan when %s changes", async (_what, change) => {
    await render();
    act(() => button(".mention-find")!.click());
    await settle();
    await render(change);
    await settle();
    expect(scans[0].signal.aborted).toBe(true);
    expect(text(".mention-find")).toBe("Find mentions");
  });

  it("cancels a running scan when the view closes", async () => {
    await render();
    act(() => button(".mention-find")!.click());
    await settle();
    await act(async () => root.unmount());
    expect(scans[0].signal.aborted).toBe(true);
    root = createRoot(container);
  });

  it("does not search for a one-letter title and shows nothing without an active note", async () => {
    await render({ notes: [...notes, note("X.md")], activePath: "X.md" });
    expect(text(".unlinked-mentions .panel-empty")).toBe("The title must have at least two characters to search.");
    await render({ activePath: null });
    expect(container.textContent).toBe("No open tabs");
  });
});
