import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it } from "vitest";
import { Controller } from "../../state/controller";
import { ControllerContext } from "../app/context";
import { lazyView } from "./LazyView";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const flush = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe("views loaded on demand", () => {
  it("say they are loading, offer a retry when loading failed, and load once", async () => {
    let attempts = 0;
    let fail: (error: Error) => void = () => {};
    const View = lazyView<{ name: string }>(() => {
      attempts += 1;
      if (attempts === 1) return new Promise((_resolve, reject) => (fail = reject));
      return Promise.resolve({ default: ({ name }: { name: string }) => <p className="loaded">{name}</p> });
    });
    const container = document.createElement("div");
    const root = createRoot(container);
    const render = () =>
      act(() =>
        root.render(
          <ControllerContext.Provider value={new Controller()}>
            <View name="graph" />
          </ControllerContext.Provider>,
        ),
      );
    await render();
    expect(container.textContent).toBe("Загрузка…");
    fail(new Error("chunk failed"));
    await flush();
    expect(container.textContent).toBe("Не удалось загрузить разделПовторить");
    act(() => container.querySelector("button")!.click());
    await flush();
    expect(container.querySelector(".loaded")?.textContent).toBe("graph");
    act(() => root.unmount());
    const again = createRoot(container);
    act(() =>
      again.render(
        <ControllerContext.Provider value={new Controller()}>
          <View name="again" />
        </ControllerContext.Provider>,
      ),
    );
    expect(container.querySelector(".loaded")?.textContent).toBe("again");
    expect(attempts).toBe(2);
    act(() => again.unmount());
  });
});
