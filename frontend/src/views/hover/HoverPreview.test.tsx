import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { HoverController } from "./hoverController";
import { HoverPreview } from "./HoverPreview";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;

function controller() {
  return new HoverController({
    resolve: (target) => ({ path: target + ".md", title: target }),
    isAttachment: () => false,
    loadText: async () => "Preview <b>text</b>",
    viewport: () => ({ width: 1200, height: 800 }),
    setTimer: (run) => {
      run();
      return 0;
    },
    clearTimer: () => undefined,
  });
}

async function show(c: HoverController, contextKey: unknown = "pane-1:A.md", onOpen = vi.fn()) {
  if (!container) {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  }
  await act(async () => root!.render(<HoverPreview controller={c} language="en" contextKey={contextKey} onOpen={onOpen} />));
  await act(async () => {
    c.linkEnter({ target: "Plan", heading: null, rect: { left: 40, top: 10, right: 80, bottom: 30 }, ctrlKey: false });
    await Promise.resolve();
  });
  return onOpen;
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
  container = null;
});

describe("the hover card", () => {
  it("shows the note's title, its text as text, and opens the note", async () => {
    const c = controller();
    const onOpen = await show(c);
    const card = container!.querySelector<HTMLElement>(".lm-hover-card")!;
    expect([card.style.top, card.style.left]).toEqual(["38px", "40px"]);
    expect(card.querySelector(".lm-hover-title")?.textContent).toBe("Plan");
    expect(card.querySelector(".lm-hover-text")?.textContent).toBe("Preview <b>text</b>");
    expect(card.querySelector("b")).toBeNull();
    act(() => card.querySelector("button")!.click());
    expect(onOpen).toHaveBeenCalledWith("Plan.md");
    expect(container!.querySelector(".lm-hover-card")).toBeNull();
  });

  it.each([
    ["Escape", () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }))],
    ["Ctrl", () => document.dispatchEvent(new KeyboardEvent("keydown", { key: "Control" }))],
    ["a press outside", () => document.body.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true }))],
    ["the window losing focus", () => window.dispatchEvent(new FocusEvent("blur"))],
  ])("goes at once on %s", async (_name, happen) => {
    await show(controller());
    expect(container!.querySelector(".lm-hover-card")).not.toBeNull();
    act(() => happen());
    expect(container!.querySelector(".lm-hover-card")).toBeNull();
  });

  it("goes when the focused pane or note changes, and stays on a press inside it", async () => {
    const c = controller();
    await show(c, "pane-1:A.md");
    act(() => void container!.querySelector(".lm-hover-text")!.dispatchEvent(new MouseEvent("pointerdown", { bubbles: true })));
    expect(c.shown).not.toBeNull();
    await act(async () => root!.render(<HoverPreview controller={c} language="en" contextKey="pane-2:A.md" onOpen={() => {}} />));
    expect(c.shown).toBeNull();
  });
});
