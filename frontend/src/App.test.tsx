import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import { App } from "./App";
import type { LumaretHost } from "./api/host";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;

async function render() {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => {
    root!.render(<App />);
  });
  return container;
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  delete window.lumaretHost;
  document.title = "Lumaret";
});

function fakeHost(invoke: LumaretHost["invoke"]) {
  const listeners = new Map<string, (payload: unknown) => void>();
  const host: LumaretHost = {
    platform: "linux",
    invoke: vi.fn(invoke),
    listen: vi.fn(async (event: string, handler: (payload: unknown) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    }),
    channel: () => ({ __lumaretChannel: "1" }),
  };
  window.lumaretHost = host;
  return { host, listeners };
}

describe("the first screen", () => {
  it("says that Lumaret must be opened through its application when there is no host", async () => {
    const view = await render();
    expect(view.textContent).toBe("Lumaret нужно открывать через приложение Lumaret.");
  });

  it("shows the back-end's version and reports it in the title", async () => {
    fakeHost(async (cmd) => (cmd === "get_app_version" ? "1.0.1" : null));
    const view = await render();
    expect(view.querySelector("h1")?.textContent).toBe("Lumaret");
    expect(view.querySelector("#app-version")?.textContent).toBe("Версия 1.0.1");
    expect(document.title).toBe("Lumaret 1.0.1");
  });

  it("shows a failed call's text", async () => {
    fakeHost(async () => {
      throw "Command get_app_version not found";
    });
    const view = await render();
    expect(view.querySelector("[role=alert]")?.textContent).toBe("Command get_app_version not found");
  });

  it("destroys the window when the shell asks to close it", async () => {
    const { host, listeners } = fakeHost(async (cmd) => (cmd === "get_app_version" ? "1.0.1" : null));
    await render();
    await act(async () => {
      listeners.get("window-close-requested")?.(null);
    });
    expect(host.invoke).toHaveBeenCalledWith("plugin:window|destroy", { label: "main" });
  });
});
