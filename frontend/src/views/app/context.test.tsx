import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Controller } from "../../state/controller";
import { installFakeBackend } from "../../testing/fakeHost";
import { ControllerContext, useOpenText, useView } from "./context";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let controller: Controller | null = null;
let root: Root | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});

afterEach(() => {
  act(() => root?.unmount());
  root = null;
  controller?.dispose();
  controller = null;
  delete window.lumaretHost;
  vi.useRealTimers();
});

const renders = new Map<string, number>();
const count = (name: string) => renders.set(name, (renders.get(name) ?? 0) + 1);

function Whole() {
  useView();
  count("whole");
  return null;
}

function TextOf({ path }: { path: string }) {
  const text = useOpenText(path);
  count(path);
  return <p data-path={path}>{text ?? "…"}</p>;
}

async function mounted(): Promise<{ c: Controller; shown: (path: string) => string | null | undefined }> {
  const backend = installFakeBackend({ files: { "A.md": "a", "B.canvas": "{}", "C.canvas": "{}" }, settings: { last_vault: "/vault" } });
  window.lumaretHost = backend.host;
  const c = (controller = new Controller());
  await c.start();
  await vi.advanceTimersByTimeAsync(0);
  for (const path of ["A.md", "B.canvas", "C.canvas"]) await c.loadNote(path);
  const container = document.createElement("div");
  root = createRoot(container);
  act(() =>
    root!.render(
      <ControllerContext.Provider value={c}>
        <Whole />
        <TextOf path="B.canvas" />
        <TextOf path="C.canvas" />
      </ControllerContext.Provider>,
    ),
  );
  renders.clear();
  return { c, shown: (path) => container.querySelector(`[data-path="${path}"]`)?.textContent };
}

describe("views of the open texts", () => {
  it("re-render for their own text only; the window as a whole does not follow the typing", async () => {
    const { c, shown } = await mounted();
    for (let i = 1; i <= 20; i += 1) act(() => c.editNote("B.canvas", `{"n":${i}}`));
    expect(shown("B.canvas")).toBe('{"n":20}');
    expect(renders.get("B.canvas")).toBe(20);
    expect(renders.get("C.canvas") ?? 0).toBe(0);
    // Only the write queue's status changed for the window: from nothing to one pending note.
    expect(renders.get("whole") ?? 0).toBeLessThanOrEqual(1);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(c.state.texts.get("B.canvas")).toBe('{"n":20}');
  });

  it("follow their text whatever changes it: a restored version, a rename, a deletion", async () => {
    const { c, shown } = await mounted();
    act(() => c.onTextReplaced("C.canvas", '{"restored":1}'));
    expect(shown("C.canvas")).toBe('{"restored":1}');
    expect(renders.get("B.canvas") ?? 0).toBe(0);
    await act(() => c.fileOperation(async () => c.onRenamed("C.canvas", "B.canvas", false)));
    expect(shown("B.canvas")).toBe('{"restored":1}');
    expect(shown("C.canvas")).toBe("…");
    await act(() => c.fileOperation(async () => c.onDeleted("B.canvas", false)));
    expect(shown("B.canvas")).toBe("…");
  });
});
