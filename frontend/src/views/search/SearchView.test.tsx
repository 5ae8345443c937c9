import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SearchHit, SearchPage } from "../../api/types";
import { SearchView } from "./SearchView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

interface Call {
  query: string;
  page?: SearchPage;
  resolve: (hits: SearchHit[]) => void;
  reject: (error: unknown) => void;
}

function hit(path: string, lineCount: number, first: number, count: number): SearchHit {
  return {
    path,
    title: path.replace(/\.md$/, ""),
    matches: Array.from({ length: count }, (_, i) => ({
      line: first + i,
      line_text: `text ${first + i}`,
      start: 0,
      end: 4,
      ranges: [[0, 4]],
    })),
    line_count: lineCount,
    occurrence_count: lineCount,
  };
}

let container: HTMLDivElement;
let root: Root;
let calls: Call[];
let opened: Array<[string, number]>;

const search = (_vault: string, query: string, _c: boolean, _r: boolean, page?: SearchPage) =>
  new Promise<SearchHit[]>((resolve, reject) => calls.push({ query, page, resolve, reject }));

function render(visible = true) {
  act(() =>
    root.render(
      <SearchView
        language="en"
        vaultPath="/v"
        session={1}
        visible={visible}
        search={search}
        onOpenNote={(path, line) => opened.push([path, line])}
      />,
    ),
  );
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

const query = () => container.querySelector<HTMLInputElement>(".search-query")!;
const status = () => container.querySelector(".search-status, .search-error")?.textContent;
const lineNumbers = () => [...container.querySelectorAll(".search-line-number")].map((n) => Number(n.textContent));

async function answer(call: Call, hits: SearchHit[]) {
  await act(async () => call.resolve(hits));
}

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  calls = [];
  opened = [];
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});

describe("the search panel", () => {
  it("searches 180 ms after the last change and applies only the newest answer", async () => {
    render();
    type(query(), "pl");
    act(() => vi.advanceTimersByTime(100));
    type(query(), "plan");
    act(() => vi.advanceTimersByTime(179));
    expect(calls).toHaveLength(0);
    expect(status()).toBe("Searching…");
    act(() => vi.advanceTimersByTime(1));
    expect(calls.map((c) => c.query)).toEqual(["plan"]);
    // A change while the answer is on its way makes that answer stale.
    type(query(), "plans");
    await answer(calls[0], [hit("old.md", 1, 1, 1)]);
    expect(container.textContent).not.toContain("old");
    act(() => vi.advanceTimersByTime(180));
    await answer(calls[1], [hit("a.md", 2, 1, 2), hit("b.md", 1, 3, 1)]);
    expect(status()).toBe("3 matches · 3 lines · 2 notes");
    expect(lineNumbers()).toEqual([1, 2, 3]);
  });

  it("shows a failure as an alert without the earlier results, and clears when hidden", async () => {
    render();
    type(query(), "x");
    act(() => vi.advanceTimersByTime(180));
    await answer(calls[0], [hit("a.md", 1, 1, 1)]);
    type(query(), "(");
    act(() => vi.advanceTimersByTime(180));
    await act(async () => calls[1].reject("Invalid regex: missing )"));
    expect(container.querySelector("[role=alert]")?.textContent).toBe("Invalid regex: missing )");
    expect(lineNumbers()).toEqual([]);
    render(false);
    expect(status()).toBeUndefined();
    // Shown again, it searches again.
    render(true);
    act(() => vi.advanceTimersByTime(180));
    expect(calls.map((c) => c.query)).toEqual(["x", "(", "("]);
  });

  it("pages a note's further lines and the next notes, moving focus to the first new line", async () => {
    render();
    type(query(), "q");
    act(() => vi.advanceTimersByTime(180));
    await answer(calls[0], [hit("a.md", 25, 1, 20), hit("b.md", 2, 0, 0), hit("c.md", 1, 0, 0)]);
    const more = [...container.querySelectorAll<HTMLButtonElement>(".search-more")];
    expect(more.map((b) => b.textContent)).toEqual(["Show 5 more lines", "Show 2 more notes"]);
    act(() => more[0].click());
    expect(calls[1].page).toEqual({ paths: ["a.md"], offset: 20 });
    expect(container.querySelector(".search-more")?.textContent).toBe("Loading…");
    await answer(calls[1], [hit("a.md", 25, 21, 5)]);
    expect(lineNumbers()).toEqual(Array.from({ length: 25 }, (_, i) => i + 1));
    expect(document.activeElement?.textContent).toBe("21text 21");
    act(() => container.querySelector<HTMLButtonElement>(".search-more-notes")!.click());
    expect(calls[2].page).toEqual({ paths: ["b.md", "c.md"], offset: 0 });
    await answer(calls[2], [hit("b.md", 2, 4, 2)]);
    // c.md no longer matches and leaves the list.
    expect(status()).toBe("27 matches · 27 lines · 2 notes");
    expect(container.querySelector(".search-more")).toBeNull();
  });

  it("fetches lines for the first hits a path filter leaves, and Enter opens the first shown line", async () => {
    render();
    type(query(), "q");
    act(() => vi.advanceTimersByTime(180));
    await answer(calls[0], [hit("a.md", 1, 7, 1), hit("proj/2024/x.md", 3, 0, 0)]);
    type(container.querySelector<HTMLInputElement>(".search-filter")!, "proj 2024");
    act(() => vi.advanceTimersByTime(149));
    expect(calls).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(calls[1].page).toEqual({ paths: ["proj/2024/x.md"], offset: 0 });
    await answer(calls[1], [hit("proj/2024/x.md", 3, 4, 3)]);
    expect(lineNumbers()).toEqual([4, 5, 6]);
    act(() => {
      query().dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(opened).toEqual([["proj/2024/x.md", 4]]);
  });
});
