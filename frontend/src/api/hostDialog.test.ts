import { afterEach, describe, expect, it, vi } from "vitest";
import type { LumaretHost } from "./host";
import { invokeDialog, pageDialogOf, setPageDialogPresenter, type PageDialogRequest } from "./hostDialog";

function pageDialog(kind: string) {
  const answered: unknown[] = [];
  const request = {
    kind,
    options: {},
    answer: vi.fn(async (value: unknown) => {
      answered.push(value);
      return value;
    }),
    listFolders: vi.fn(),
  };
  return { marker: { __lumaretPageDialog: request }, answered };
}

function installHost(reply: unknown) {
  const host: LumaretHost = {
    platform: "linux",
    invoke: vi.fn(async () => reply),
    listen: vi.fn(async () => () => {}),
    channel: vi.fn(() => ({ __lumaretChannel: "1" })),
  };
  window.lumaretHost = host;
}

let removePresenter: (() => void) | null = null;
afterEach(() => {
  removePresenter?.();
  removePresenter = null;
  delete window.lumaretHost;
});

describe("the shell's dialogs", () => {
  it("passes a native or queued answer through untouched", async () => {
    installHost("/home/u/Vault");
    removePresenter = setPageDialogPresenter(async () => "/never");
    await expect(invokeDialog("plugin:dialog|open", {})).resolves.toBe("/home/u/Vault");
  });

  it("shows the page's dialog where the host asks for one and returns what the host makes of the choice", async () => {
    const { marker, answered } = pageDialog("save");
    installHost(marker);
    const shown: PageDialogRequest[] = [];
    removePresenter = setPageDialogPresenter(async (request) => {
      shown.push(request);
      return "/home/u/Note.html";
    });
    await expect(invokeDialog("plugin:dialog|save", { options: { defaultPath: "Note.html" } })).resolves.toBe(
      "/home/u/Note.html",
    );
    expect(shown.map((r) => r.kind)).toEqual(["save"]);
    expect(answered).toEqual(["/home/u/Note.html"]);
  });

  it.each([
    ["open", "no dialog installed", null],
    ["message", "no dialog installed", false],
    ["open", "a dialog that fails", null],
    ["message", "a dialog that fails", false],
  ])("answers a %s dialog as cancelled with %s, so the host's call ends", async (kind, how, expected) => {
    const { marker, answered } = pageDialog(kind);
    installHost(marker);
    if (how === "a dialog that fails") {
      removePresenter = setPageDialogPresenter(async () => {
        throw new Error("broken");
      });
    }
    await expect(invokeDialog("plugin:dialog|" + kind, {})).resolves.toBe(expected);
    expect(answered).toEqual([expected]);
  });

  it("takes only a well-formed request of the host for the page's dialog", () => {
    expect(pageDialogOf(pageDialog("open").marker)).not.toBeNull();
    for (const value of [null, "x", {}, { __lumaretPageDialog: { kind: "open" } }, pageDialog("print").marker]) {
      expect(pageDialogOf(value)).toBeNull();
    }
  });
});
