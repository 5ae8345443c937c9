// The file tree in a real Chromium over lumaret-serve: renames with link rewriting, drag and drop,
// the trash and the history, and a very large tree.
//
// The tree runs in its own small page (frontend/src/views/tree/harness), built here with the
// front-end's Vite and served on lumaret-serve's origin by the browser's request routing, so that
// the page talks to the real back-end through the real bridge.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, startServe } from "../lib/serve.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "../../frontend");
const HARNESS_BASE = "/__tree_harness/";
const BIG_TREE_FILES = 50000;

function buildHarness(outDir) {
  execFileSync(
    process.execPath,
    [
      path.join(frontend, "node_modules/vite/bin/vite.js"),
      "build",
      "src/views/tree/harness",
      "--base",
      HARNESS_BASE,
      "--outDir",
      outDir,
      "--emptyOutDir",
      "--logLevel",
      "error",
    ],
    { cwd: frontend, stdio: ["ignore", "ignore", "inherit"] },
  );
}

function writeVault(root, files) {
  for (const [rel, content] of Object.entries(files)) {
    const full = path.join(root, rel);
    mkdirSync(rel.endsWith("/") ? full : path.dirname(full), { recursive: true });
    if (!rel.endsWith("/")) writeFileSync(full, content);
  }
}

const read = (root, rel) => readFileSync(path.join(root, rel), "utf8");

async function waitFor(check, what, timeout = 30000) {
  const until = Date.now() + timeout;
  for (;;) {
    if (check()) return;
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("the file tree over lumaret-serve", () => {
  let serve;
  let browser;
  let work;
  let harness;
  const pageErrors = [];

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "lumaret-tree-e2e-"));
    harness = path.join(work, "harness");
    buildHarness(harness);
    serve = await startServe();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await serve?.stop();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  async function openTree(vault) {
    const page = await browser.newPage();
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    await page.route(`${serve.base}${HARNESS_BASE}**`, (route) => {
      const url = new URL(route.request().url());
      const rel = url.pathname.slice(HARNESS_BASE.length) || "index.html";
      const file = path.join(harness, rel);
      if (!file.startsWith(harness) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
      const type = file.endsWith(".js") ? "text/javascript" : file.endsWith(".css") ? "text/css" : "text/html";
      return route.fulfill({ status: 200, contentType: type, body: readFileSync(file) });
    });
    await page.goto(`${serve.base}${HARNESS_BASE}index.html?vault=${encodeURIComponent(vault)}&lang=en#token=${serve.token}`);
    await page.waitForSelector(".file-tree", { timeout: 20000 });
    return page;
  }

  const row = (p) => `[role=treeitem][data-path="${p}"]`;

  test("a rename lists the notes whose links change and rewrites them on disk", async () => {
    const vault = path.join(work, "rename");
    writeVault(vault, {
      "Plan.md": "# Plan\n",
      "a.md": "See [[Plan]].\n",
      "notes/b.md": "Also [[Plan|the plan]].\n",
      "c.md": "Nothing here.\n",
    });
    const page = await openTree(vault);
    await page.click(row("Plan.md"));
    await page.keyboard.press("F2");
    const input = page.locator(".file-tree-rename");
    assert.equal(await input.inputValue(), "Plan");
    await input.fill("Roadmap");
    await input.press("Enter");

    const dialog = page.locator("[role=dialog]");
    await dialog.waitFor();
    assert.equal(await dialog.locator("h2").textContent(), "Rename to “Roadmap.md” and update links in these notes?");
    assert.deepEqual(await dialog.locator("li").allTextContents(), ["a.md", "notes/b.md"]);
    assert.ok(existsSync(path.join(vault, "Plan.md")), "nothing changes before the confirmation");

    await dialog.getByRole("button", { name: "OK" }).click();
    await page.waitForSelector(row("Roadmap.md"));
    assert.equal(existsSync(path.join(vault, "Plan.md")), false);
    assert.equal(read(vault, "Roadmap.md"), "# Plan\n");
    assert.equal(read(vault, "a.md"), "See [[Roadmap]].\n");
    assert.equal(read(vault, "notes/b.md"), "Also [[Roadmap|the plan]].\n");
    assert.equal(read(vault, "c.md"), "Nothing here.\n");
    // The open note follows its new path.
    assert.equal(await page.textContent("#active-path"), "Roadmap.md");
    await page.close();
  });

  test("a folder moves by drag and drop, and not into itself", async () => {
    const vault = path.join(work, "drag");
    writeVault(vault, { "src/inner/deep.md": "deep\n", "src/top.md": "top\n", "dest/": "" });
    const page = await openTree(vault);
    await page.click(row("src"));
    await page.click(row("src/inner"));

    // Onto its own subfolder: refused on the spot, so once the drag has ended in the page no move
    // was asked for; the log after the next drop shows that none ran meanwhile either.
    const renames = () => page.evaluate(() => window.__treeLog.filter(([kind]) => kind === "renamed"));
    await page.dragAndDrop(row("src"), row("src/inner"));
    await page.waitForSelector(".file-tree .dragging, .file-tree .drop-target", { state: "detached" });
    assert.ok(existsSync(path.join(vault, "src/inner/deep.md")));
    assert.equal(await page.locator("[role=dialog]").count(), 0);
    assert.deepEqual(await renames(), []);

    await page.dragAndDrop(row("src"), row("dest"));
    await waitFor(() => existsSync(path.join(vault, "dest/src/inner/deep.md")), "the moved folder");
    assert.equal(existsSync(path.join(vault, "src")), false);
    assert.equal(read(vault, "dest/src/top.md"), "top\n");
    await page.waitForSelector(row("dest/src"));
    await page.waitForFunction(() => window.__treeLog.some(([kind]) => kind === "renamed"));
    assert.deepEqual(await renames(), [["renamed", "src", "dest/src", true]]);
    await page.close();
  });

  test("a deleted note comes back from the trash under a new name when its place is taken", async () => {
    const vault = path.join(work, "trash");
    writeVault(vault, { "Idea.md": "first idea\n", "Other.md": "other\n" });
    const page = await openTree(vault);
    await page.click(row("Idea.md"), { button: "right" });
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.locator("[role=dialog]");
    await dialog.waitFor();
    await dialog.getByRole("button", { name: "Delete" }).click();
    await page.waitForSelector(row("Idea.md"), { state: "detached" });
    assert.equal(existsSync(path.join(vault, "Idea.md")), false);

    // Meanwhile a new note takes the old name.
    writeFileSync(path.join(vault, "Idea.md"), "second idea\n");
    await page.click("#open-history");
    const history = page.locator("[role=dialog]");
    await history.getByRole("tab", { name: /Trash/ }).click();
    const entry = history.locator(".trash-list li", { hasText: "Idea.md" });
    await entry.getByRole("button", { name: "Restore" }).click();
    await page.waitForSelector("[role=dialog]", { state: "detached" });
    const notice = await page.textContent("#notice .notice-message");
    const prefix = "Restored under a new name · ";
    assert.ok(notice.startsWith(prefix), notice);
    const restored = notice.slice(prefix.length);
    assert.notEqual(restored, "Idea.md");
    assert.equal(read(vault, restored), "first idea\n");
    assert.equal(read(vault, "Idea.md"), "second idea\n");
    // A restored note opens.
    assert.equal(await page.textContent("#active-path"), restored);
    await page.close();
  });

  test("a history version is restored and the restore undone", async () => {
    const vault = path.join(work, "history");
    writeVault(vault, { "Journal.md": "first\n" });
    const page = await openTree(vault);
    // An ordinary save keeps the text it replaces as a version.
    await page.evaluate(
      ({ vaultPath }) =>
        window.lumaretHost.invoke("write_checked", {
          vaultPath,
          relPath: "Journal.md",
          content: "second\n",
          expected: "first\n",
        }),
      { vaultPath: vault },
    );
    assert.equal(read(vault, "Journal.md"), "second\n");
    await page.click(row("Journal.md"));
    await page.click("#open-history");
    const dialog = page.locator("[role=dialog]");
    await dialog.locator(".history-preview", { hasText: "first" }).waitFor();
    await dialog.getByRole("button", { name: "Restore" }).click();
    await dialog.getByRole("button", { name: "Restore" }).click();
    await page.waitForSelector("[role=dialog]", { state: "detached" });
    assert.equal(read(vault, "Journal.md"), "first\n");
    assert.equal(await page.textContent("#notice .notice-message"), "Version restored · Journal.md");
    assert.equal(await page.textContent("#open-note"), "first\n");

    await page.getByRole("button", { name: "Undo restore" }).click();
    await waitFor(() => read(vault, "Journal.md") === "second\n", "the undone restore");
    await page.waitForFunction(() => document.querySelector("#open-note")?.textContent === "second\n");
    await page.close();
  });

  test(`a tree of ${BIG_TREE_FILES} entries keeps a bounded number of rows in the page while scrolling`, async () => {
    const vault = path.join(work, "big");
    mkdirSync(vault, { recursive: true });
    for (let i = 0; i < BIG_TREE_FILES; i += 1) {
      writeFileSync(path.join(vault, `note-${String(i).padStart(5, "0")}.md`), "");
    }
    const page = await openTree(vault);
    await page.waitForSelector(row("note-00000.md"), { timeout: 30000 });
    const viewport = await page.evaluate(() => {
      const scroller = document.querySelector(".file-tree-scroll");
      return { height: scroller.clientHeight, total: scroller.scrollHeight };
    });
    assert.ok(viewport.total >= BIG_TREE_FILES * 30, `the list spans every row (${viewport.total}px)`);
    const bound = Math.ceil(viewport.height / 33) + 2 * 6 + 6 + 2;
    for (const fraction of [0, 0.25, 0.5, 0.75, 1]) {
      const seen = await page.evaluate(async (f) => {
        const scroller = document.querySelector(".file-tree-scroll");
        scroller.scrollTop = f * (scroller.scrollHeight - scroller.clientHeight);
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const rows = [...document.querySelectorAll(".file-tree-row")];
        const top = scroller.getBoundingClientRect().top;
        const inView = rows.filter((r) => {
          const box = r.getBoundingClientRect();
          return box.bottom > top && box.top < top + scroller.clientHeight;
        });
        return { count: rows.length, inView: inView.map((r) => r.dataset.path) };
      }, fraction);
      assert.ok(seen.count <= bound, `${seen.count} rows in the page at ${fraction} (bound ${bound})`);
      assert.ok(seen.inView.length >= Math.floor(viewport.height / 33), `the viewport is filled at ${fraction}`);
      const expected = `note-${String(Math.min(BIG_TREE_FILES - 1, Math.floor((fraction * (BIG_TREE_FILES * 33 - viewport.height)) / 33))).padStart(5, "0")}.md`;
      assert.ok(seen.inView.includes(expected), `${expected} is shown at ${fraction}: ${seen.inView[0]}…`);
    }

    // Keyboard moves keep working at the far end.
    await page.click(row("note-00000.md"));
    await page.keyboard.press("End");
    await page.waitForFunction(
      (last) => document.activeElement?.getAttribute("data-path") === last,
      `note-${BIG_TREE_FILES - 1}.md`,
    );
    assert.deepEqual(pageErrors, []);
    await page.close();
  });
});
