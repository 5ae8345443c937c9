import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { NoteMeta } from "../../api/types";
import { QuickSwitcher } from "./QuickSwitcher";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function note(path: string, aliases: string[] = []): NoteMeta {
  return {
    path,
    title: path.replace(/^.*\//, "").replace(/\.md$/, ""),
    headings: [],
    wikilinks: [],
    tags: [],
    aliases,
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
  };
}

const notes = [
  ...Array.from({ length: 60 }, (_, i) => note(`many/item ${String(i).padStart(2, "0")}.md`)),
  note("a/Current.md"),
  note("b/Previous.md", ["earlier one"]),
];

let container: HTMLDivElement;
let root: Root;
let log: string[];

beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  log = [];
  act(() =>
    root.render(
      <QuickSwitcher
        language="en"
        notes={notes}
        recentNotes={["a/Current.md", "b/Previous.md"]}
        bookmarks={[]}
        activePath="a/Current.md"
        onOpen={(path, inSplit) => log.push(`open ${path}${inSplit ? " beside" : ""}`)}
        onCreate={(title) => log.push(`create ${title}`)}
        onClose={() => log.push("close")}
      />,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

const input = () => container.querySelector<HTMLInputElement>(".switcher-input")!;
const rows = () => [...container.querySelectorAll(".switcher-row")].map((row) => row.textContent);

function type(value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input(), value);
    input().dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function key(name: string, init: KeyboardEventInit = {}) {
  act(() => {
    input().dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, ...init }));
  });
}

describe("the quick switcher", () => {
  it("marks the previous and the current note and pages the list 25 rows at a time", () => {
    const first = rows();
    expect(first[0]).toContain("Previous");
    expect(first[0]).toMatch(/^◷PreviousbPrevious$/);
    expect(first[1]).toMatch(/Current.*Current$/);
    expect(first).toHaveLength(26);
    expect(first[25]).toBe("Show 25 notes");
    // PageUp from the top stays there; ArrowUp wraps to the "show more" row.
    key("PageUp");
    key("ArrowUp");
    key("Enter");
    expect(rows()).toHaveLength(51);
    expect(log).toEqual([]);
  });

  it("shows the alias that matched, offers creating a note and opens beside with Shift+Enter", () => {
    type("earlier");
    expect(rows()).toEqual(["◷Previousearlier one · b", "Create note “earlier”"]);
    key("ArrowDown");
    key("Enter");
    expect(log).toEqual(["create earlier", "close"]);
    type("previous");
    expect(rows()).toEqual(["◷Previousb"]);
    key("Enter", { shiftKey: true });
    expect(log.slice(2)).toEqual(["open b/Previous.md beside", "close"]);
  });

  it("closes on Escape and tells how to create a note when nothing is listed", () => {
    act(() =>
      root.render(
        <QuickSwitcher
          language="ru"
          notes={[]}
          recentNotes={[]}
          bookmarks={[]}
          activePath={null}
          onOpen={() => undefined}
          onCreate={() => undefined}
          onClose={() => log.push("close")}
        />,
      ),
    );
    expect(container.querySelector(".switcher-empty")?.textContent).toBe("Введите название, чтобы создать заметку");
    key("Escape");
    expect(log).toEqual(["close"]);
  });
});
