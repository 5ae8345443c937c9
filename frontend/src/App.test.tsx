import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { Controller } from "./state/controller";
import { installFakeBackend } from "./testing/fakeHost";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// jsdom lays nothing out and gives text ranges no rectangles. The editor measures its text in an
// animation frame; without rectangles that measurement fails halfway and leaves its sample line in
// the editor, which a test then reads whenever a slow run lets the frame come first.
if (typeof Range.prototype.getClientRects !== "function") {
  const empty = { x: 0, y: 0, width: 0, height: 0, top: 0, left: 0, right: 0, bottom: 0, toJSON: () => ({}) };
  Range.prototype.getClientRects = () => Object.assign([], { item: () => null }) as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => empty as DOMRect;
}

let root: Root | null = null;
let container: HTMLElement | null = null;

async function render(controller?: Controller) {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => {
    root!.render(<App controller={controller} />);
  });
  // Let the start-up's calls answer.
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return container;
}

async function waitForElement(root: HTMLElement, selector: string): Promise<HTMLElement> {
  // A generous bound: it only ends a wait that would otherwise hang on a busy machine.
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    const found = root.querySelector<HTMLElement>(selector);
    if (found) return found;
    await act(async () => {
      await new Promise((resolve) => setTimeout(resolve, 10));
    });
  }
  throw new Error(`${selector} did not appear`);
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  delete window.lumaretHost;
  document.title = "Lumaret";
});

describe("the first screen", () => {
  it("says that Lumaret must be opened through its application when there is no host", async () => {
    const view = await render();
    expect(view.textContent).toBe("Lumaret нужно открывать через приложение Lumaret.");
  });

  it("shows the back-end's version, reports it in the title and offers the vault chooser", async () => {
    installFakeBackend();
    const view = await render();
    expect(view.querySelector("h1")?.textContent).toBe("Lumaret");
    expect(view.querySelector("#app-version")?.textContent).toBe("Версия 1.0.1");
    expect(document.title).toBe("Lumaret 1.0.1");
    expect(view.querySelector("[role=dialog] h2")?.textContent).toBe("Где хранить заметки?");
  });

  it("shows a failed start-up call's text on the error screen, whose button reloads", async () => {
    const backend = installFakeBackend();
    backend.failures.set("get_platform", { error: "Command get_platform not found", once: false });
    const reload = vi.fn();
    const view = await render(new Controller({ reload }));
    expect(view.querySelector("[role=alert]")?.textContent).toContain("Не удалось загрузить настройки. Исходный файл сохранён.");
    expect(view.querySelector("[role=alert]")?.textContent).toContain("Command get_platform not found");
    act(() => view.querySelector<HTMLButtonElement>("button")!.click());
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("destroys the window when the shell asks to close it", async () => {
    const backend = installFakeBackend();
    await render();
    await act(async () => {
      backend.emit("window-close-requested", null);
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(backend.host.invoke).toHaveBeenCalledWith("plugin:window|destroy", { label: "main" });
  });

  it("lists the files the index skipped and scans again on request", async () => {
    const backend = installFakeBackend({ files: { "A.md": "a" }, settings: { last_vault: "/vault" } });
    backend.skipped = { count: 3, files: ["bad.md"] };
    const view = await render();
    // The status bar comes after the note's editor, which loads its code first.
    await waitForElement(view, ".status-bar");
    const button = [...view.querySelectorAll<HTMLButtonElement>(".status-bar button")].find((b) => b.textContent === "Пропущено 3");
    act(() => button!.click());
    const dialog = view.querySelector("[role=dialog]")!;
    expect(dialog.getAttribute("aria-label")).toBe("Не вошли в индекс · 3");
    expect(dialog.textContent).toContain("bad.md");
    expect(dialog.textContent).toContain("Ещё 2");
    const scans = backend.callsOf("scan_vault_index").length;
    await act(async () => {
      [...dialog.querySelectorAll("button")].find((b) => b.textContent === "Повторить индексацию")!.click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
    expect(backend.callsOf("scan_vault_index")).toHaveLength(scans + 1);
    expect(view.querySelector("[role=dialog]")).toBeNull();
  });

  it("names an unavailable last vault in the chooser and opens a note of a vault that opens", async () => {
    installFakeBackend({ settings: { last_vault: "/moved" } });
    const chooser = await render();
    expect(chooser.querySelector(".banner")?.textContent).toContain("/moved");
    act(() => root?.unmount());
    chooser.remove();

    installFakeBackend({ files: { "Hello.md": "# Hello <b>not bold</b>" }, settings: { last_vault: "/vault", language: "en" } });
    const opened = await render();
    // The editor is loaded with the first note.
    const editor = await waitForElement(opened, ".note-view .cm-content");
    // The editor library briefly adds a measuring line of its own while it measures (later on a
    // busy machine), so only the document's lines count.
    const lines = [...editor.querySelectorAll<HTMLElement>(".cm-line")].filter((line) => line.style.position !== "absolute");
    expect(lines.map((line) => line.textContent).join("\n")).toBe("# Hello <b>not bold</b>");
    expect(opened.querySelector("b")).toBeNull();
    expect(opened.querySelector(".status-bar")?.textContent).toContain("Saved");
  });
});
