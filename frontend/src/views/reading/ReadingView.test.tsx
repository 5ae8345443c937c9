import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ReadingView, type ReadingViewProps } from "./ReadingView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;

function props(overrides: Partial<ReadingViewProps> = {}): ReadingViewProps {
  return {
    vaultPath: "/vault",
    path: "Note.md",
    doc: "",
    language: "en",
    notes: [
      { path: "Plan.md", title: "Plan" },
      { path: "Embedded.md", title: "Embedded" },
    ],
    onChange: vi.fn(),
    onOpenLink: vi.fn(),
    onOpenTag: vi.fn(),
    readAsset: vi.fn(async (ref: string) => `data:image/png;base64,${btoa(ref)}`),
    readNote: vi.fn(async () => "---\nhidden: yes\n---\nEmbedded **text** [[Plan]] ![[Plan]]"),
    onHoverLink: vi.fn(),
    onHoverEnd: vi.fn(),
    ...overrides,
  };
}

async function render(p: ReadingViewProps) {
  if (!container) {
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
  }
  await act(async () => root!.render(<ReadingView {...p} />));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  return container;
}

function click(element: Element, init: MouseEventInit = {}) {
  act(() => {
    element.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...init }));
  });
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
  container = null;
});

describe("the reading view", () => {
  it("shows the front matter as a properties card and the body after it", async () => {
    const view = await render(props({ doc: "---\ntitle: Plan\nempty:\n---\n# Heading" }));
    expect(Array.from(view.querySelectorAll(".lm-properties-card-row")).map((row) => row.textContent)).toEqual(["titlePlan", "empty—"]);
    expect(view.querySelector(".lm-properties-card-title")?.textContent).toBe("Properties");
    expect(view.querySelector(".lm-reading-body")?.textContent?.trim()).toBe("Heading");
  });

  it("writes a toggled task into the note and leaves the box to follow the text", async () => {
    const p = props({ doc: "---\na: 1\n---\n- [ ] one\n- [x] two" });
    const view = await render(p);
    const boxes = view.querySelectorAll<HTMLInputElement>("input.lm-task");
    click(boxes[1]);
    expect(p.onChange).toHaveBeenCalledWith("---\na: 1\n---\n- [ ] one\n- [ ] two");
    expect(boxes[1].checked).toBe(true);
    await render({ ...p, doc: "---\na: 1\n---\n- [ ] one\n- [ ] two" });
    expect(Array.from(view.querySelectorAll<HTMLInputElement>("input.lm-task")).map((box) => box.checked)).toEqual([false, false]);
  });

  it("follows wiki links, embeds, attachments, tags and local links, but leaves web links to the browser", async () => {
    const p = props({ doc: "[[Plan#Goals|plan]] #idea [doc](a.pdf) [local](Other.md) [web](https://example.org)\n\n![[Embedded]]" });
    const view = await render(p);
    click(view.querySelector(".lm-wikilink")!, { ctrlKey: true });
    click(view.querySelector(".lm-tag")!);
    click(view.querySelector(".lm-attachment")!);
    click(view.querySelector(".lm-link")!);
    click(view.querySelector(".lm-embed-header")!);
    const web = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
    act(() => void view.querySelector(".lm-external")!.dispatchEvent(web));
    expect(vi.mocked(p.onOpenLink).mock.calls).toEqual([
      ["Plan", { kind: "wiki", heading: "Goals", ctrlKey: true, shiftKey: false }],
      ["a.pdf", { kind: "attachment", heading: null, ctrlKey: false, shiftKey: false }],
      ["Other.md", { kind: "url", heading: null, ctrlKey: false, shiftKey: false }],
      ["Embedded", { kind: "embed", heading: null, ctrlKey: false, shiftKey: false }],
    ]);
    expect(p.onOpenTag).toHaveBeenCalledWith("idea");
    expect(web.defaultPrevented).toBe(false);
  });

  it("reports the pointer entering and leaving a wiki link", async () => {
    const p = props({ doc: "See [[Plan]] now" });
    const view = await render(p);
    const link = view.querySelector(".lm-wikilink")!;
    act(() => void link.dispatchEvent(new MouseEvent("mouseover", { bubbles: true, ctrlKey: true })));
    act(() => void link.dispatchEvent(new MouseEvent("mouseout", { bubbles: true, relatedTarget: view.querySelector("p") })));
    expect(p.onHoverLink).toHaveBeenCalledWith(expect.objectContaining({ target: "Plan", heading: null, ctrlKey: true }));
    expect(p.onHoverEnd).toHaveBeenCalledTimes(1);
  });

  it("loads vault images through the back-end and fills embedded notes without their front matter", async () => {
    const p = props({ doc: "![[pics/cat.png]]\n\n![alt](img/dog.png)\n\n![[Embedded]]" });
    const view = await render(p);
    expect(Array.from(view.querySelectorAll("img")).map((image) => image.getAttribute("src"))).toEqual([
      `data:image/png;base64,${btoa("pics/cat.png")}`,
      `data:image/png;base64,${btoa("img/dog.png")}`,
    ]);
    const body = view.querySelector(".lm-embed-body")!;
    expect(body.textContent?.trim()).toBe("Embedded text Plan Plan");
    expect(body.querySelector("strong")).not.toBeNull();
    // Inside an embed, another embed is only a link.
    expect(body.querySelectorAll(".lm-embed")).toHaveLength(0);
    expect(p.readNote).toHaveBeenCalledWith("Embedded.md");
  });

  it("shows the reference of an image that cannot be read", async () => {
    const view = await render(props({ doc: "![[gone.png]]", readAsset: () => Promise.reject("attachment_missing") }));
    expect(view.querySelector(".lm-image-failed")?.textContent).toBe("[image: gone.png]");
  });
});
