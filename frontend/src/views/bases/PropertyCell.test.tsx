import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import type { NoteMeta } from "../../api/types";
import { PropertyCell, type PendingState } from "./PropertyCell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;

const TEXTS = { edit: (title: string, key: string) => `Изменить ${title} · ${key}`, loading: "Загрузка…", retry: "Повторить", lockedHint: "Измените это свойство в режиме разметки" };

function note(frontmatter: Array<[string, string]> = []): NoteMeta {
  return { path: "N.md", title: "N", headings: [], wikilinks: [], tags: [], aliases: [], frontmatter, modified_ms: 0, word_count: 0 };
}

interface Setup {
  text: string | undefined;
  // What the open text is when the user leaves the input (an edit elsewhere may have changed it).
  textOnLeave?: string;
  pending?: PendingState | null;
  meta?: NoteMeta;
}

function render({ text, textOnLeave, pending = null, meta = note() }: Setup) {
  const edits: string[] = [];
  const events: string[] = [];
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  act(() =>
    root!.render(
      <PropertyCell
        note={meta}
        field="status"
        text={text}
        pending={pending}
        texts={TEXTS}
        onLoad={() => events.push("load")}
        onSettle={() => events.push("settle")}
        currentText={() => textOnLeave ?? text}
        onEdit={(next) => edits.push(next)}
      />,
    ),
  );
  return { view: container, edits, events, input: () => container!.querySelector("input")! };
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function key(input: HTMLElement, name: string, isComposing = false) {
  act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true, isComposing })));
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
});

describe("a property cell", () => {
  it.each([
    ["the index value with a pencil", null, "old", "Изменить N · status"],
    ["loading, busy", "loading", "Загрузка…", "Изменить N · status"],
    ["a retry after a failed load", "failed", "Повторить", "Изменить N · status"],
  ] as const)("without the text shows %s", (_name, pending, shown, label) => {
    const { view, events } = render({ text: undefined, pending, meta: note([["status", "old"]]) });
    const button = view.querySelector("button")!;
    expect(button.textContent).toBe(shown);
    expect(button.getAttribute("aria-label")).toBe(label);
    act(() => button.click());
    expect(events).toEqual(pending === "loading" ? [] : ["load"]);
  });

  it("takes the focus when just loaded and settles the pending load", () => {
    const { input, events } = render({ text: "---\nstatus: a\n---\n", pending: "ready" });
    expect(document.activeElement).toBe(input());
    expect(events).toEqual(["settle"]);
  });

  it.each([
    ["Enter writes a changed value", "---\nstatus: a\n---\nbody", "b", ["Enter"], ["---\nstatus: b\n---\nbody"]],
    ["Escape restores and writes nothing", "---\nstatus: a\n---\nbody", "b", ["Escape"], []],
    ["an emptied only field takes the front matter", "---\nstatus: a\n---\nbody", "", ["Enter"], ["body"]],
    ["an unchanged value writes nothing", "---\nstatus: a\n---\nbody", "a", ["Enter"], []],
    ["a composing Enter is ignored", "---\nstatus: a\n---\nbody", "b", ["Enter composing"], []],
  ])("%s", (_name, text, value, keys, expected) => {
    const { input, edits } = render({ text });
    act(() => input().focus());
    type(input(), value);
    for (const name of keys) key(input(), name.split(" ")[0], name.endsWith("composing"));
    // Enter and Escape leave the input, and leaving is what updates the note; a composing key
    // leaves nothing.
    expect(edits).toEqual(expected);
    expect(document.activeElement === input()).toBe(keys[0] === "Enter composing");
    if (expected.length === 0 && keys[0] === "Escape") expect(input().value).toBe("a");
  });

  it("restores the input when the note changed underneath into a form that cannot be edited", () => {
    const { input, edits } = render({ text: "---\nstatus: a\n---\n", textOnLeave: "---\nstatus: [a, b]\n---\n" });
    act(() => input().focus());
    type(input(), "b");
    act(() => input().blur());
    expect(edits).toEqual([]);
    expect(input().value).toBe("a");
  });

  it.each([
    ["an unclosed front matter", "---\nstatus: a\nbody"],
    ["a bracketed list", "---\nstatus: [a, b]\n---\n"],
  ])("shows a lock and the hint for %s", (_name, text) => {
    const { view } = render({ text, meta: note([["status", "a"]]) });
    const lock = view.querySelector(".bases-cell-locked")!;
    expect(lock.getAttribute("title")).toBe(TEXTS.lockedHint);
    expect(view.querySelector("input")).toBeNull();
  });
});
