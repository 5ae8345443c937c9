import { describe, expect, it, vi } from "vitest";
import { installCloseFlow } from "./windowClose";

function setup(overrides: { destroy?: () => Promise<void>; beforeClose?: () => Promise<void>; mustStay?: () => boolean } = {}) {
  let request: () => void = () => {};
  const destroyWindow = vi.fn(overrides.destroy ?? (async () => {}));
  const onError = vi.fn();
  const ready = installCloseFlow({
    onCloseRequested: async (handler) => {
      request = handler;
      return () => {};
    },
    destroyWindow,
    beforeClose: overrides.beforeClose,
    mustStay: overrides.mustStay,
    onError,
  });
  return { ready, request: () => request(), destroyWindow, onError };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("window close flow", () => {
  it("destroys the window once, after the work before closing, and ignores repeated requests", async () => {
    const order: string[] = [];
    let finishWork: () => void = () => {};
    const flow = setup({
      beforeClose: () =>
        new Promise<void>((resolve) => {
          order.push("work");
          finishWork = resolve;
        }),
      destroy: async () => {
        order.push("destroy");
      },
    });
    await flow.ready;
    flow.request();
    flow.request();
    await flush();
    expect(order).toEqual(["work"]);
    finishWork();
    await flush();
    expect(order).toEqual(["work", "destroy"]);
  });

  it("keeps the window when it must stay, and a failed destroy cancels the close so it can be retried", async () => {
    const staying = setup({ mustStay: () => true });
    await staying.ready;
    staying.request();
    await flush();
    expect(staying.destroyWindow).not.toHaveBeenCalled();

    const failing = setup({ destroy: () => Promise.reject("Command plugin:window|destroy not allowed by ACL") });
    await failing.ready;
    failing.request();
    await flush();
    expect(failing.onError).toHaveBeenCalledWith("Command plugin:window|destroy not allowed by ACL");
    failing.request();
    await flush();
    expect(failing.destroyWindow).toHaveBeenCalledTimes(2);
  });
});
