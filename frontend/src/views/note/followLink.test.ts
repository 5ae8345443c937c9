import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LinkIndex } from "../../lib/links";
import { Controller } from "../../state/controller";
import { activeTab, focusedPane } from "../../state/workspace";
import { installFakeBackend, type FakeBackend } from "../../testing/fakeHost";
import { followLink } from "./followLink";

let controller: Controller | null = null;

beforeEach(() => vi.useFakeTimers());

afterEach(() => {
  controller?.dispose();
  controller = null;
  delete window.lumaretHost;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function open(files: Record<string, string>, hold?: string): Promise<{ c: Controller; backend: FakeBackend; release?: () => void }> {
  const backend = installFakeBackend({ files, settings: { last_vault: "/vault", language: "en" } });
  const release = hold ? backend.hold(hold) : undefined;
  controller = new Controller();
  await controller.start();
  await vi.advanceTimersByTimeAsync(0);
  return { c: controller, backend, release };
}

const follow = (c: Controller, target: string, kind: "wiki" | "url" | "attachment" = "wiki", heading: string | null = null) =>
  followLink(c, new LinkIndex(c.state.index.notes), target, { kind, heading }, "notes/Source.md");

describe("following a link", () => {
  it("opens the note at the line of the heading it names", async () => {
    const { c } = await open({ "notes/Source.md": "[[Plan#Next steps]]", "Plan.md": "# Plan\n\nintro\n## Next Steps\n" });
    follow(c, "Plan", "wiki", "next steps");
    await vi.advanceTimersByTimeAsync(0);
    expect(activeTab(focusedPane(c.state.workspace))?.path).toBe("Plan.md");
    expect(c.state.jump).toMatchObject({ path: "Plan.md", line: 4 });
  });

  it("creates a note for an unresolved name, but not while the index may still know it", async () => {
    const { c, backend, release } = await open({ "notes/Source.md": "[[Meeting]]" }, "scan_vault_index");
    follow(c, "Meeting");
    expect(c.state.notice).toMatchObject({ tone: "info", message: "Checking names and aliases. Try again after indexing." });
    release!();
    await vi.advanceTimersByTimeAsync(0);
    follow(c, " Meeting ");
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("create_note")).toEqual([{ vaultPath: "/vault", relPath: "Meeting.md", content: null }]);
  });

  it("opens an attachment by name, asks which one when the name fits several, and says when none is there", async () => {
    const { c, backend } = await open({ "notes/Source.md": "", "notes/scan.pdf": "", "a/report.pdf": "", "b/report.pdf": "" });
    follow(c, "scan.pdf");
    await vi.advanceTimersByTimeAsync(0);
    expect(backend.callsOf("open_attachment")).toEqual([{ vaultPath: "/vault", relPath: "notes/scan.pdf" }]);

    follow(c, "report.pdf");
    expect(c.dialogs.request).toMatchObject({ title: "Which attachment should open?", choices: ["a/report.pdf", "b/report.pdf"] });
    await c.dialogs.request!.run("b/report.pdf");
    expect(backend.callsOf("open_attachment").at(-1)).toEqual({ vaultPath: "/vault", relPath: "b/report.pdf" });
    c.dialogs.close();

    follow(c, "missing.pdf");
    expect(c.state.notice).toMatchObject({ tone: "error", message: "Attachment not found. Check the file path." });
  });

  it("hands only web addresses to the browser, and reads a relative Markdown link as a note", async () => {
    const { c } = await open({ "notes/Source.md": "", "Plan.md": "plan" });
    const opened = vi.spyOn(window, "open").mockReturnValue(null);
    follow(c, "https://example.org/x", "url");
    follow(c, "javascript:alert(1)", "url");
    expect(opened.mock.calls).toEqual([["https://example.org/x", "_blank", "noopener,noreferrer"]]);
    follow(c, "./Plan.md", "url");
    await vi.advanceTimersByTimeAsync(0);
    expect(activeTab(focusedPane(c.state.workspace))?.path).toBe("Plan.md");
  });
});
