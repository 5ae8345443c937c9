import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { TreeNode } from "../../api/types";
import { FileTree, type FileTreeHost } from "./FileTree";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function f(path: string, file_type: string): TreeNode {
  return { name: path.slice(path.lastIndexOf("/") + 1), path, is_dir: false, file_type, modified_ms: 0, children: [] };
}
function d(path: string, children: TreeNode[]): TreeNode {
  return { name: path.slice(path.lastIndexOf("/") + 1), path, is_dir: true, file_type: "dir", modified_ms: 0, children };
}

const TREE = [
  d("docs", [f("docs/report.pdf", "attachment"), f("docs/b.md", "md"), d("docs/sub", [f("docs/sub/c.md", "md")])]),
  f("a.md", "md"),
  f("z.md", "md"),
];

let root: Root | null = null;
let container: HTMLElement | null = null;

afterEach(() => {
  act(() => root?.unmount());
  container?.remove();
  root = null;
});

function makeHost() {
  const notices: string[] = [];
  const renameEntry = vi.fn(async () => [] as string[]);
  const host = {
    api: { renameEntry },
    session: () => 1,
    autoUpdateLinks: () => true,
    beginFileOperation: () => true,
    endFileOperation: () => undefined,
    flushPendingWrites: async () => undefined,
    hasPendingEdits: () => false,
    setQuietUntil: () => undefined,
    notify: (message: string) => notices.push(message),
    refresh: () => undefined,
    scheduleSync: () => undefined,
    onRenamed: vi.fn(),
    onDeleted: vi.fn(),
    reloadNotes: () => undefined,
    onTextReplaced: () => undefined,
    saveTextNow: async () => undefined,
    openNote: vi.fn(),
    createNoteInFolder: () => undefined,
  } as unknown as FileTreeHost;
  return { host, notices, renameEntry, openNote: host.openNote as ReturnType<typeof vi.fn> };
}

async function mount(options: { narrow?: boolean; activePath?: string | null } = {}) {
  const t = makeHost();
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
  await act(async () => {
    root!.render(
      <FileTree
        vaultPath="/v"
        vaultName="Vault"
        tree={TREE}
        language="en"
        activePath={options.activePath ?? null}
        narrow={options.narrow}
        bookmarks={[]}
        onToggleBookmark={() => undefined}
        host={t.host}
      />,
    );
  });
  return t;
}

const row = (path: string) => container!.querySelector<HTMLElement>(`[data-path="${path}"]`);
const paths = () => [...container!.querySelectorAll<HTMLElement>("[role=treeitem]")].map((r) => r.dataset.path);
const title = () => container!.querySelector(".file-tree-title")!.textContent;

async function click(path: string, init: MouseEventInit = {}) {
  await act(async () => {
    row(path)!.dispatchEvent(new MouseEvent("click", { bubbles: true, detail: 1, ...init }));
  });
}

async function key(target: HTMLElement, keyName: string, init: KeyboardEventInit = {}) {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key: keyName, bubbles: true, ...init }));
  });
}

describe("clicking rows", () => {
  it("toggles folders, opens a note as a preview, and keeps it open on a double click", async () => {
    const t = await mount();
    expect(paths()).toEqual(["docs", "a.md", "z.md"]);
    await click("docs");
    expect(paths()).toEqual(["docs", "docs/sub", "docs/b.md", "docs/report.pdf", "a.md", "z.md"]);
    await click("a.md");
    expect(t.openNote).toHaveBeenLastCalledWith("a.md", { preview: true });
    await act(async () => {
      row("a.md")!.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    });
    expect(t.openNote).toHaveBeenLastCalledWith("a.md", {});
    await click("docs/report.pdf");
    expect(t.openNote).toHaveBeenLastCalledWith("docs/report.pdf", {});
    await click("docs");
    expect(paths()).toEqual(["docs", "a.md", "z.md"]);
  });

  it("opens notes permanently on the narrow layout", async () => {
    const t = await mount({ narrow: true });
    await click("a.md");
    expect(t.openNote).toHaveBeenLastCalledWith("a.md", {});
  });

  it("selects with Ctrl and Shift, never folders, and offers the batch actions", async () => {
    await mount({ activePath: "docs/b.md" });
    expect(title()).toBe("Vault");
    await click("a.md");
    // The file opened last joins the selection on the first Ctrl+click.
    await click("z.md", { ctrlKey: true });
    expect(title()).toBe("Selected — 2");
    await click("docs", { ctrlKey: true });
    expect(title()).toBe("Selected — 2");
    // Shift selects the files from the anchor (the last Ctrl+click) to the row.
    await click("docs/b.md", { shiftKey: true });
    expect(title()).toBe("Selected — 4");
    expect(row("z.md")!.getAttribute("aria-selected")).toBe("true");
    expect(row("docs/report.pdf")!.getAttribute("aria-selected")).toBe("true");

    await act(async () => {
      row("a.md")!.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, clientX: 5, clientY: 5 }));
    });
    const items = [...document.querySelectorAll("[role=menuitem]")].map((b) => b.textContent);
    expect(items).toEqual(["Move · 4", "Add tag · 4", "Delete · 4"]);
    await key(document.activeElement as HTMLElement, "Escape");
    expect(document.querySelector("[role=menu]")).toBeNull();

    await key(row("a.md")!, "Escape");
    expect(title()).toBe("Vault");
  });
});

describe("keys in the tree", () => {
  it("moves by rows, into and out of folders", async () => {
    await mount();
    const focused = () => (document.activeElement as HTMLElement).dataset.path;
    act(() => row("docs")!.focus());
    await key(row("docs")!, "ArrowRight");
    expect(paths()).toContain("docs/b.md");
    await key(row("docs")!, "ArrowRight");
    expect(focused()).toBe("docs/sub");
    await key(row("docs/sub")!, "End");
    expect(focused()).toBe("z.md");
    await key(row("z.md")!, "Home");
    expect(focused()).toBe("docs");
    await key(row("docs")!, "ArrowDown");
    await key(row("docs/sub")!, "ArrowDown");
    expect(focused()).toBe("docs/b.md");
    await key(row("docs/b.md")!, "ArrowLeft");
    expect(focused()).toBe("docs");
    await key(row("docs")!, "ArrowLeft");
    expect(paths()).toEqual(["docs", "a.md", "z.md"]);
  });

  it("renames an attachment with F2, keeping its extension and refusing a bad name", async () => {
    const t = await mount();
    await click("docs");
    await key(row("docs/report.pdf")!, "F2");
    const input = container!.querySelector<HTMLInputElement>(".file-tree-rename")!;
    expect(input.value).toBe("report");
    const type = async (value: string) => {
      await act(async () => {
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
        setter.call(input, value);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
    };
    await type("../x");
    await key(input, "Enter");
    expect(t.notices).toEqual(["Enter a valid filename without a path or extension."]);
    expect(container!.querySelector(".file-tree-rename")).not.toBeNull();
    await type("summary.PDF");
    await key(input, "Enter");
    expect(container!.querySelector(".file-tree-rename")).toBeNull();
    await act(async () => undefined);
    expect(t.renameEntry).toHaveBeenLastCalledWith("/v", "docs/report.pdf", "docs/summary.pdf", true, false, []);
  });
});

describe("dragging rows", () => {
  it("carries the selection's notes in tree order", async () => {
    await mount();
    await click("z.md");
    await click("a.md", { ctrlKey: true });
    const data = new Map<string, string>();
    const event = new Event("dragstart", { bubbles: true });
    Object.defineProperty(event, "dataTransfer", {
      value: { setData: (type: string, value: string) => data.set(type, value), effectAllowed: "" },
    });
    await act(async () => {
      row("z.md")!.dispatchEvent(event);
    });
    expect(data.get("text/plain")).toBe("z.md");
    expect(JSON.parse(data.get("application/x-lumaret-notes")!)).toEqual(["a.md", "z.md"]);
  });
});
