import { afterEach, describe, expect, it, vi } from "vitest";
import { appApi, BUILTIN, channel, errorText, invoke, isNativeMode, listen, MENTION_SCAN_CANCELLED } from "./appApi";
import { NO_HOST_MESSAGE, type LumaretHost } from "./host";

function installHost(answers: Record<string, unknown> = {}) {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  const host: LumaretHost = {
    platform: "linux",
    invoke: vi.fn(async (cmd: string, args?: object) => {
      calls.push({ cmd, args });
      if (!(cmd in answers)) throw `Command ${cmd} not found`;
      return answers[cmd];
    }),
    listen: vi.fn(async () => () => {}),
    channel: vi.fn(() => ({ __lumaretChannel: "7" })),
  };
  window.lumaretHost = host;
  return { host, calls };
}

afterEach(() => {
  delete window.lumaretHost;
});

describe("without a host", () => {
  it("is not native and every door rejects with the same text", async () => {
    expect(isNativeMode()).toBe(false);
    await expect(invoke("get_app_version")).rejects.toBe(NO_HOST_MESSAGE);
    await expect(listen("vault-changed", () => {})).rejects.toBe(NO_HOST_MESSAGE);
    expect(() => channel(() => {})).toThrow();
  });

  it("ignores an object that is not a bridge", () => {
    (window as unknown as { lumaretHost: unknown }).lumaretHost = { platform: "linux" };
    expect(isNativeMode()).toBe(false);
  });
});

describe("with a host", () => {
  it("passes the command's name and argument object through unchanged and keeps string rejections", async () => {
    const { calls } = installHost({ get_app_version: "1.0.1" });
    expect(isNativeMode()).toBe(true);
    await expect(appApi.getAppVersion()).resolves.toBe("1.0.1");
    await expect(invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    expect(calls).toEqual([
      { cmd: "get_app_version", args: undefined },
      { cmd: "nope", args: { a: 1 } },
    ]);
  });

  it.each([
    ["/home/u/Vault", "/home/u/Vault"],
    [null, null],
    [["/a", "/b"], null],
    [42, null],
  ])("folder dialog answer %j gives %j", async (answer, expected) => {
    const { calls } = installHost({ [BUILTIN.dialogOpen]: answer });
    await expect(appApi.pickVaultFolder()).resolves.toBe(expected);
    expect(calls[0]).toEqual({ cmd: BUILTIN.dialogOpen, args: { options: { directory: true, multiple: false } } });
  });

  it("exports only after the save dialog returned a path", async () => {
    const cancelled = installHost({ [BUILTIN.dialogSave]: null });
    await expect(appApi.exportHtmlFile("Note.html", "<p>x</p>")).resolves.toBe(false);
    expect(cancelled.calls.map((c) => c.cmd)).toEqual([BUILTIN.dialogSave]);

    const chosen = installHost({ [BUILTIN.dialogSave]: "/tmp/Note.html", export_text_file: null });
    await expect(appApi.exportHtmlFile("Note.html", "<p>x</p>")).resolves.toBe(true);
    expect(chosen.calls).toEqual([
      {
        cmd: BUILTIN.dialogSave,
        args: { options: { defaultPath: "Note.html", filters: [{ name: "HTML", extensions: ["html", "htm"] }] } },
      },
      { cmd: "export_text_file", args: { targetPath: "/tmp/Note.html", content: "<p>x</p>" } },
    ]);
  });

  it("addresses the window commands to the main window", async () => {
    const { calls } = installHost({
      [BUILTIN.windowIsFullscreen]: true,
      [BUILTIN.windowSetFullscreen]: null,
      [BUILTIN.windowDestroy]: null,
    });
    await expect(appApi.isFullscreen()).resolves.toBe(true);
    await appApi.setFullscreen(false);
    await appApi.destroyWindow();
    expect(calls).toEqual([
      { cmd: BUILTIN.windowIsFullscreen, args: { label: "main" } },
      { cmd: BUILTIN.windowSetFullscreen, args: { label: "main", value: false } },
      { cmd: BUILTIN.windowDestroy, args: { label: "main" } },
    ]);
  });

  it("hands listeners and channels to the bridge", async () => {
    const { host } = installHost();
    const seen: unknown[] = [];
    await appApi.onOpenQuickCapture(() => seen.push("capture"));
    const handler = (host.listen as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(handler[0]).toBe("open-quick-capture");
    handler[1](null);
    expect(seen).toEqual(["capture"]);
    expect(channel(() => {})).toEqual({ __lumaretChannel: "7" });
  });
});

describe("errorText", () => {
  it.each([
    ["Command x not found", "Command x not found"],
    [new Error("boom"), "boom"],
    [{ code: 1 }, '{"code":1}'],
  ])("%j reads %j", (value, text) => {
    expect(errorText(value)).toBe(text);
  });
});

describe("the unlinked-mention scan", () => {
  // The host answers `begin_mention_scan` only when the test lets it, so that an abort can come
  // while the scan number is on its way.
  function mentionHost() {
    let releaseBegin: (id: number) => void = () => {};
    let releaseFind: (hits: unknown[]) => void = () => {};
    const calls: Array<{ cmd: string; args: unknown }> = [];
    const host: LumaretHost = {
      platform: "linux",
      invoke: vi.fn(async (cmd: string, args?: object) => {
        calls.push({ cmd, args });
        if (cmd === "begin_mention_scan") return new Promise<number>((resolve) => (releaseBegin = resolve));
        if (cmd === "cancel_mention_scan") return null;
        if (cmd === "find_unlinked_mentions") return new Promise((resolve) => (releaseFind = resolve));
        throw `Command ${cmd} not found`;
      }),
      listen: vi.fn(async () => () => {}),
      channel: vi.fn(() => ({ __lumaretChannel: "1" })),
    };
    window.lumaretHost = host;
    return { calls, begin: (id: number) => releaseBegin(id), find: (hits: unknown[]) => releaseFind(hits) };
  }

  const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("cancels at once, and never scans, when aborted before the scan number arrived", async () => {
    const { calls, begin } = mentionHost();
    const abort = new AbortController();
    const scan = appApi.findUnlinkedMentions("/v", "A.md", "A", abort.signal);
    await flush();
    abort.abort();
    begin(7);
    await expect(scan).rejects.toBe(MENTION_SCAN_CANCELLED);
    expect(calls.map((c) => c.cmd)).toEqual(["begin_mention_scan", "cancel_mention_scan"]);
    expect(calls[1].args).toEqual({ requestId: 7 });
  });

  it("cancels a running scan by its number on abort, and sends nothing once it finished", async () => {
    const running = mentionHost();
    const abort = new AbortController();
    const scan = appApi.findUnlinkedMentions("/v", "A.md", "A", abort.signal);
    await flush();
    running.begin(3);
    await flush();
    abort.abort();
    running.find([]);
    await expect(scan).resolves.toEqual([]);
    expect(running.calls.map((c) => [c.cmd, c.args])).toEqual([
      ["begin_mention_scan", undefined],
      ["find_unlinked_mentions", { vaultPath: "/v", targetPath: "A.md", targetTitle: "A", requestId: 3 }],
      ["cancel_mention_scan", { requestId: 3 }],
    ]);

    const finished = mentionHost();
    const late = new AbortController();
    const done = appApi.findUnlinkedMentions("/v", "A.md", "A", late.signal);
    await flush();
    finished.begin(4);
    await flush();
    finished.find([]);
    await done;
    late.abort();
    expect(finished.calls.map((c) => c.cmd)).toEqual(["begin_mention_scan", "find_unlinked_mentions"]);
  });
});
