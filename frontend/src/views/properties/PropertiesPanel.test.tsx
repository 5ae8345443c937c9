import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { PropertiesPanel } from "./PropertiesPanel";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;
let current = "";

// The panel as the workspace holds it: every change becomes the note's text at once.
function Host({ initial, language }: { initial: string; language: string }) {
  const [doc, setDoc] = useState(initial);
  current = doc;
  return <PropertiesPanel doc={doc} language={language} onChange={setDoc} />;
}

async function render(initial: string, language = "ru") {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root!.render(<Host initial={initial} language={language} />));
  return container;
}

function type(input: HTMLInputElement, value: string) {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  act(() => {
    setter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

function key(input: HTMLElement, name: string) {
  act(() => void input.dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true, cancelable: true })));
}

function press(element: Element) {
  act(() => void element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true })));
}

function blur(input: HTMLElement) {
  act(() => void input.dispatchEvent(new FocusEvent("focusout", { bubbles: true })));
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
});

describe("the properties panel", () => {
  it("adds properties under free names, edits their values and removes them", async () => {
    const view = await render("Body");
    const add = () => press(Array.from(view.querySelectorAll("button")).find((b) => b.textContent === "Добавить свойство")!);
    add();
    add();
    expect(current).toBe("---\nСвойство:\nСвойство_1:\n---\n\nBody");
    const value = view.querySelectorAll<HTMLInputElement>(".lm-prop-value")[0];
    type(value, "Ready now");
    key(value, "Enter");
    expect(current).toBe("---\nСвойство: Ready now\nСвойство_1:\n---\n\nBody");
    press(view.querySelectorAll(".lm-prop-remove")[1]);
    press(view.querySelectorAll(".lm-prop-remove")[0]);
    expect(current).toBe("Body");
    expect(view.querySelector(".lm-properties-count")?.textContent).toBe("0");
  });

  it("refuses a key another field has, says so and reverts the input; Escape reverts a draft", async () => {
    const view = await render("---\na: 1\nb: 2\n---\n", "en");
    const [keyA] = Array.from(view.querySelectorAll<HTMLInputElement>("input.lm-prop-key"));
    type(keyA, "b");
    blur(keyA);
    expect(current).toBe("---\na: 1\nb: 2\n---\n");
    expect(keyA.value).toBe("a");
    expect(view.querySelector('[role="alert"]')?.textContent).toBe("Enter a unique, simple property name.");
    const valueB = view.querySelectorAll<HTMLInputElement>(".lm-prop-value")[1];
    type(valueB, "changed");
    key(valueB, "Escape");
    blur(valueB);
    expect(valueB.value).toBe("2");
    expect(current).toBe("---\na: 1\nb: 2\n---\n");
    type(keyA, "renamed");
    key(keyA, "Enter");
    expect(current).toBe("---\nrenamed: 1\nb: 2\n---\n");
    expect(view.querySelector('[role="alert"]')).toBeNull();
  });

  it("adds tags with Enter or a comma, refuses invalid ones and removes them from their chips", async () => {
    const view = await render("---\ntags: [a]\n---\nText");
    const input = view.querySelector<HTMLInputElement>(".lm-prop-tag-input")!;
    expect(input.placeholder).toBe("тег...");
    type(input, "#idea");
    key(input, "Enter");
    type(input, "two/levels");
    key(input, ",");
    expect(current).toBe("---\ntags: [a, idea, two/levels]\n---\nText");
    expect(input.value).toBe("");
    type(input, "no way");
    key(input, "Enter");
    expect(view.querySelector('[role="alert"]')?.textContent).toBe("Используйте буквы, цифры, _, - или /.");
    expect(input.value).toBe("no way");
    press(view.querySelector('[aria-label="Удалить тег a"]')!);
    expect(current).toBe("---\ntags: [idea, two/levels]\n---\nText");
    press(view.querySelector(".lm-properties-header")!);
    expect(view.querySelector(".lm-properties-tags")?.textContent).toBe("#idea  #two/levels");
    expect(view.querySelector(".lm-properties-count")?.textContent).toBe("1");
  });

  it.each([
    ["an unclosed front matter", "---\ntitle: x\nbody", 0],
    ["a second tags key", "---\ntags: [a]\nTags: [b]\n---\n", 0],
  ])("is read-only for %s", async (_name, text, inputs) => {
    const view = await render(text, "en");
    expect(view.querySelectorAll("input")).toHaveLength(inputs);
    expect(view.textContent).toContain("Edit complex properties in source mode.");
    expect(Array.from(view.querySelectorAll("button")).some((b) => b.textContent === "Add property")).toBe(false);
  });

  it("shows a locked field as written, read-only, beside editable ones", async () => {
    const view = await render("---\nlist:\n  - a\n  - b\nplain: x\n---\n", "en");
    const locked = view.querySelector(".lm-prop-locked")!;
    expect(locked.querySelector(".lm-prop-source")?.textContent).toBe("list:\n  - a\n  - b");
    expect(locked.querySelectorAll("input")).toHaveLength(0);
    expect(view.querySelectorAll(".lm-prop-value")).toHaveLength(1);
  });
});
