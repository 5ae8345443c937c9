import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ImageTab } from "./ImageTab";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;

async function render(path: string, readAsset: (ref: string) => Promise<string>) {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => root!.render(<ImageTab vaultPath={"/v" + Math.random()} path={path} language="en" readAsset={readAsset} />));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  return container;
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  vi.useRealTimers();
});

describe("the image tab", () => {
  it("shows the image fitted, switches to its actual size by button or click, and copies its embed code", async () => {
    const writeText = vi.fn(async () => undefined);
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const view = await render("pics/cat.png", async () => "data:image/png;base64,AAAA");
    const image = view.querySelector("img")!;
    const [zoom, copy] = Array.from(view.querySelectorAll("button"));
    expect([image.getAttribute("src"), image.className, zoom.textContent]).toEqual(["data:image/png;base64,AAAA", "fit", "Actual size"]);
    act(() => zoom.click());
    expect([view.querySelector("img")!.className, zoom.textContent]).toEqual(["actual", "Fit to window"]);
    act(() => view.querySelector("img")!.click());
    expect(view.querySelector("img")!.className).toBe("fit");
    vi.useFakeTimers();
    await act(async () => copy.click());
    expect(writeText).toHaveBeenCalledWith("![[pics/cat.png]]");
    expect(copy.textContent).toBe("Copied");
    await act(async () => vi.advanceTimersByTime(1200));
    expect(copy.textContent).toBe("Copy embed code");
  });

  it("shows the failure's text when the image cannot be read", async () => {
    const view = await render("gone.png", () => Promise.reject("attachment_missing"));
    expect(view.querySelector('[role="alert"]')?.textContent).toBe("attachment_missing");
    expect(view.querySelector("img")).toBeNull();
  });
});
