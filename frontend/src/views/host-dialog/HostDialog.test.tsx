import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { FolderListing, PageDialogRequest } from "../../api/hostDialog";
import { HostDialog } from "./HostDialog";
import { absolutePath, startFolder } from "./paths";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A small file system: the home folder holds "Notes" and "Work"; "Notes" holds "Vault" and a file.
const TREE: Record<string, string[]> = {
  "/home/u": ["Notes", "Work"],
  "/home/u/Notes": ["Vault"],
  "/home/u/Notes/Vault": [],
  "/home/u/Work": [],
  "/home": ["u"],
};
const FILES: Record<string, string[]> = { "/home/u/Notes": ["Note.html"] };

function listFolders(path: string | null): Promise<FolderListing> {
  const place = path ?? "/home/u";
  if (!(place in TREE)) return Promise.reject(`Cannot open the folder ${place}: No such file or directory`);
  const parent = place.slice(0, place.lastIndexOf("/")) || "/";
  return Promise.resolve({ path: place, parent, home: "/home/u", folders: TREE[place], files: FILES[place] ?? [], truncated: false });
}

let root: Root | null = null;
let container: HTMLElement | null = null;

async function show(kind: PageDialogRequest["kind"], options: Record<string, unknown>, language = "en") {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  const onDone = vi.fn();
  const request: PageDialogRequest = { kind, options, answer: vi.fn(), listFolders: vi.fn(listFolders) };
  await act(async () => root!.render(<HostDialog request={request} language={language} onDone={onDone} />));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
  return { onDone, request };
}

function field(): HTMLInputElement {
  return container!.querySelector("input")!;
}

function button(name: string): HTMLButtonElement {
  const found = [...container!.querySelectorAll("button")].find((b) => b.textContent === name);
  if (!found) throw new Error(`no button ${name}`);
  return found;
}

async function click(name: string) {
  await act(async () => button(name).click());
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

async function type(text: string) {
  const input = field();
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
  container = null;
});

describe("the page's folder dialog", () => {
  it("starts at the home folder and goes down one level at a time", async () => {
    const { onDone } = await show("open", { directory: true, multiple: false });
    expect(field().value).toBe("/home/u");
    expect([...container!.querySelectorAll(".host-dialog-folders button")].map((b) => b.textContent)).toEqual([
      "Notes",
      "Work",
    ]);
    await click("Notes");
    await click("Vault");
    expect(field().value).toBe("/home/u/Notes/Vault");
    expect(container!.textContent).toContain("No folders here.");
    await click("Choose");
    expect(onDone).toHaveBeenCalledWith("/home/u/Notes/Vault");
  });

  it.each([
    ["~/Work", "/home/u/Work"],
    ["  /srv/Vault ", "/srv/Vault"],
  ])("answers the typed path %j as %j", async (typed, answer) => {
    const { onDone } = await show("open", { directory: true });
    await type(typed);
    await click("Choose");
    expect(onDone).toHaveBeenCalledWith(answer);
  });

  it("keeps what the user typed before the first place was listed, and follows a folder chosen later", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    container = document.createElement("div");
    document.body.appendChild(container);
    root = createRoot(container);
    const onDone = vi.fn();
    const slowFirst = vi.fn(async (path: string | null) => {
      if (slowFirst.mock.calls.length === 1) await held;
      return listFolders(path);
    });
    const request: PageDialogRequest = { kind: "open", options: { directory: true }, answer: vi.fn(), listFolders: slowFirst };
    await act(async () => root!.render(<HostDialog request={request} language="en" onDone={onDone} />));
    await type("/srv/Typed vault");
    await act(async () => {
      release();
      await held;
    });
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(field().value).toBe("/srv/Typed vault");
    await click("Work");
    expect(field().value).toBe("/home/u/Work");
  });

  it("refuses a relative path with a reason and cancels with null", async () => {
    const { onDone } = await show("open", { directory: true }, "ru");
    await type("Vault");
    await click("Выбрать");
    expect(onDone).not.toHaveBeenCalled();
    expect(container!.querySelector("[role=alert]")!.textContent).toBe(
      "Укажите полный путь: он начинается с «/» или «~».",
    );
    await click("Отмена");
    expect(onDone).toHaveBeenCalledWith(null);
  });

  it("shows why a place cannot be listed and keeps the dialog usable", async () => {
    await show("open", { directory: true });
    await type("/nowhere");
    await click("Show the folder in the field");
    expect(container!.querySelector("[role=alert]")!.textContent).toBe(
      "Could not open the folder: Cannot open the folder /nowhere: No such file or directory",
    );
    expect(field().value).toBe("/nowhere");
  });
});

describe("the page's save and message dialogs", () => {
  it("suggests the file name in the home folder and follows the chosen folder", async () => {
    const { onDone } = await show("save", { defaultPath: "Note.html" });
    expect(field().value).toBe("/home/u/Note.html");
    await click("Work");
    expect(field().value).toBe("/home/u/Work/Note.html");
    await click("Save");
    expect(onDone).toHaveBeenCalledWith("/home/u/Work/Note.html");
  });

  it("asks before it replaces a file that exists", async () => {
    const { onDone } = await show("save", { defaultPath: "/home/u/Notes/Note.html" });
    expect(field().value).toBe("/home/u/Notes/Note.html");
    await click("Save");
    expect(container!.querySelector("[role=alert]")!.textContent).toBe("“Note.html” already exists. Replace it?");
    await click("Keep it");
    expect(onDone).not.toHaveBeenCalled();
    await click("Save");
    await click("Replace");
    expect(onDone).toHaveBeenCalledWith("/home/u/Notes/Note.html");
  });

  it("offers the message's buttons", async () => {
    const { onDone } = await show("message", { title: "Sync", message: "Done", okLabel: "Fine", cancelLabel: "Undo" });
    expect(container!.querySelector("h2")!.textContent).toBe("Sync");
    await click("Undo");
    await click("Fine");
    expect(onDone.mock.calls).toEqual([[false], [true]]);
  });
});

describe("paths of the page's dialogs", () => {
  it.each([
    ["~", "/h"],
    ["~/a", "/h/a"],
    ["/x/y", "/x/y"],
    ["x", null],
    ["", null],
  ])("%j names %j", (typed, expected) => {
    expect(absolutePath(typed, "/h")).toBe(expected);
  });

  it("opens a save dialog in its suggestion's folder", () => {
    expect(startFolder("/a/b/Note.html", true)).toBe("/a/b");
    expect(startFolder("/Note.html", true)).toBe("/");
    expect(startFolder("Note.html", true)).toBeNull();
    expect(startFolder("/a/b", false)).toBe("/a/b");
  });
});
