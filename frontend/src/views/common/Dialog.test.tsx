import { act, useState } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it } from "vitest";
import { Dialog } from "./Dialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
let container: HTMLElement | null = null;

function mount(element: React.ReactElement): HTMLElement {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  act(() => root!.render(element));
  return container;
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
  container = null;
});

// Presses Tab where the focus is (the page's body when nothing has it) and tells whether the
// browser would have been left to move the focus itself.
function tab(shift = false): { moved: boolean } {
  const target = document.activeElement ?? document.body;
  const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey: shift, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(event);
  });
  return { moved: !event.defaultPrevented };
}

const focused = () => document.activeElement?.getAttribute("data-name") ?? document.activeElement?.getAttribute("role");

describe("the shared dialog keeps the focus inside", () => {
  it.each<[string, React.ReactElement, boolean, string]>([
    ["with nothing focusable the dialog takes Tab itself", <p>Only text</p>, false, "dialog"],
    ["with nothing focusable the dialog takes Shift+Tab itself", <p>Only text</p>, true, "dialog"],
    [
      "Tab on the last element wraps to the first",
      <>
        <button data-name="first">A</button>
        <button data-name="last" data-autofocus>
          B
        </button>
      </>,
      false,
      "first",
    ],
    [
      "Shift+Tab on the first element wraps to the last",
      <>
        <button data-name="first">A</button>
        <button data-name="last">B</button>
      </>,
      true,
      "last",
    ],
    [
      "only disabled buttons leave the dialog itself to hold the focus",
      <button data-name="off" disabled>
        A
      </button>,
      false,
      "dialog",
    ],
  ])("%s", (_name, children, shift, expected) => {
    const outside = document.createElement("button");
    document.body.append(outside);
    mount(<Dialog onClose={() => {}}>{children}</Dialog>);
    expect(tab(shift).moved).toBe(false);
    expect(focused()).toBe(expected);
    outside.remove();
  });

  it("takes the focus back when the focused button goes away, and gives it back on closing", () => {
    const before = document.createElement("button");
    before.setAttribute("data-name", "before");
    document.body.append(before);
    before.focus();
    let setShown: (shown: boolean) => void = () => {};
    let setOpen: (open: boolean) => void = () => {};
    function Host() {
      const [open, setOpenState] = useState(true);
      const [shown, setShownState] = useState(true);
      setShown = setShownState;
      setOpen = setOpenState;
      return open ? <Dialog onClose={() => {}}>{shown && <button data-name="run">Run</button>}</Dialog> : null;
    }
    mount(<Host />);
    expect(focused()).toBe("run");
    act(() => setShown(false));
    expect(document.activeElement).toBe(document.body);
    expect(tab().moved).toBe(false);
    expect(focused()).toBe("dialog");
    act(() => setOpen(false));
    expect(focused()).toBe("before");
    before.remove();
  });

  it("leaves a lost focus to the topmost of two dialogs", () => {
    let setTop: (open: boolean) => void = () => {};
    function Host() {
      const [top, setTopState] = useState(true);
      setTop = setTopState;
      return (
        <>
          <Dialog onClose={() => {}}>
            <button data-name="lower">Lower</button>
          </Dialog>
          {top && (
            <Dialog onClose={() => {}}>
              <p>Nothing to focus</p>
            </Dialog>
          )}
        </>
      );
    }
    const view = mount(<Host />);
    const [lower, upper] = [...view.querySelectorAll<HTMLElement>("[role=dialog]")];
    (document.activeElement as HTMLElement).blur();
    expect(tab().moved).toBe(false);
    expect(document.activeElement).toBe(upper);
    act(() => setTop(false));
    (document.activeElement as HTMLElement).blur();
    expect(tab().moved).toBe(false);
    expect(lower.contains(document.activeElement)).toBe(true);
  });
});
