// The notes table in the real page: opened from the palette and from the More panel, sorted,
// filtered, and a property edited in its cell, which reaches the note's front matter on disk through
// the same write queue as typing in the editor.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { editorText, makeVault, openVaultInPage, waitFor } from "../lib/vault.mjs";

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const FILES = {
  "Alpha.md": "---\nstatus: draft\nowner: kim\n---\n# Alpha\n",
  "work/Beta.md": "---\r\nstatus: done\r\ntags: [a/b]\r\n---\r\nBeta body\r\n",
  "Gamma.md": "---\nstatus: [one, two]\nowner: lee\n---\nGamma\n",
  "Hostile.md": '---\nowner: "<img src=x onerror=window.__owned=1>"\nstatus: \'"><script>window.__owned=2</script>\'\n---\nbody\n',
};

function fixture(files) {
  const state = { vault: makeVault(files), serve: null, context: null };
  state.cleanup = async () => {
    await state.context?.close().catch(() => {});
    await state.serve?.stop().catch(() => {});
    if (state.serve) rmSync(state.serve.home, { recursive: true, force: true });
    state.vault.remove();
  };
  return state;
}

let current = null;
afterEach(async () => {
  await current?.cleanup();
  current = null;
});

async function openPage(files) {
  current = fixture(files);
  current.serve = await startServe();
  current.context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  const page = await current.context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(String(error)));
  await openVaultInPage(page, current.serve, current.vault.dir);
  return page;
}

const rowPaths = (page) => page.$$eval(".bases-body .bases-row", (rows) => rows.map((row) => row.getAttribute("data-path")));
const cell = (page, path, field) => page.locator(`.bases-body .bases-row[data-path="${path}"] .bases-prop[data-field="${field}"]`);

describe("the notes table", () => {
  test("opens from the palette, sorts, filters and writes an edited cell into the front matter", async () => {
    const page = await openPage(FILES);
    await page.keyboard.press("Control+p");
    await page.locator(".palette .switcher-input").fill("Таблица заметок");
    await page.keyboard.press("Enter");
    await page.locator(".bases-view").waitFor();
    await waitFor(async () => (await rowPaths(page)).length === 4, { what: "four rows" });
    assert.match(await page.locator(".bases-header h2").textContent(), /Таблица заметок\s*4/);

    // Clicking the title twice sorts ascending, then descending.
    await page.locator('.bases-sort[data-sort="title"]').click();
    await waitFor(async () => (await rowPaths(page)).join() === "Alpha.md,work/Beta.md,Gamma.md,Hostile.md", { what: "title order" });
    await page.locator('.bases-sort[data-sort="title"]').click();
    await waitFor(async () => (await rowPaths(page)).join() === "Hostile.md,Gamma.md,work/Beta.md,Alpha.md", { what: "reversed order" });
    assert.equal(await page.locator('[role=columnheader][aria-sort="descending"]').textContent(), "Название");

    // The tag filter passes the note tagged "a/b" for "a"; the search looks into values.
    await page.locator(".bases-tag").selectOption("a/b");
    await waitFor(async () => (await rowPaths(page)).join() === "work/Beta.md", { what: "the tag filter" });
    await page.locator(".bases-tag").selectOption("");
    await page.locator(".bases-search").fill("kim");
    await waitFor(async () => (await rowPaths(page)).join() === "Alpha.md", { what: "the search" });

    // The note opened with the vault is among the open texts, so its cell is an input at once; the
    // changed value lands on disk, that line only.
    const input = cell(page, "Alpha.md", "status").locator("input");
    await input.click();
    await input.fill("review");
    await page.keyboard.press("Enter");
    await waitFor(() => current.vault.read("Alpha.md") === "---\nstatus: review\nowner: kim\n---\n# Alpha\n", { what: "the note on disk" });

    // Emptying the value removes the field's line; Escape first restores the value.
    await input.fill("changed");
    await page.keyboard.press("Escape");
    assert.equal(await input.inputValue(), "review");
    await input.click();
    await input.fill("");
    await page.keyboard.press("Enter");
    await waitFor(() => current.vault.read("Alpha.md") === "---\nowner: kim\n---\n# Alpha\n", { what: "the field removed" });

    // The editor shows the same open text.
    await page.locator(".bases-title", { hasText: "Alpha" }).click();
    await page.locator('.note-view[data-path="Alpha.md"] .cm-content').waitFor();
    assert.equal(await editorText(page, "Alpha.md"), "---\nowner: kim\n---\n# Alpha\n");
    assert.deepEqual(page.errors, []);
  });

  test("an unclosed front matter locks its cells, and an outside edit before leaving is not overwritten", async () => {
    const page = await openPage({
      "Other.md": "---\nstatus: x\n---\nGamma\n",
      "Open.md": "---\nstatus: open\nno closing line\n",
    });
    await page.keyboard.press("Control+p");
    await page.locator(".palette .switcher-input").fill("Таблица заметок");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await rowPaths(page)).length === 2, { what: "two rows" });

    const openCell = cell(page, "Open.md", "status");
    if ((await openCell.locator("button").count()) > 0) await openCell.locator("button").click();
    await openCell.locator(".bases-cell-locked").waitFor();
    assert.equal(await openCell.locator(".bases-cell-locked").getAttribute("title"), "Измените это свойство в режиме разметки");

    const otherCell = cell(page, "Other.md", "status");
    if ((await otherCell.locator("button").count()) > 0) await otherCell.locator("button").click();
    const input = otherCell.locator("input");
    await input.waitFor();
    current.vault.write("Other.md", "---\nstatus: x\n---\nGamma outside\n");
    await input.click();
    await input.fill("y");
    await page.keyboard.press("Enter");
    await waitFor(() => current.vault.read("Other.md")?.includes("status: y"), { what: "the edited value on disk" });
    // The outside text survives: the open text took it before the edit, or the write queue kept it
    // as a conflict copy; it is never silently overwritten.
    const kept = await waitFor(
      () => {
        if (current.vault.read("Other.md").includes("Gamma outside")) return "note";
        const copy = current.vault.names().find((name) => name.startsWith("Other ("));
        return copy && current.vault.read(copy).includes("Gamma outside") ? "copy" : undefined;
      },
      { what: "the outside edit kept" },
    );
    assert.ok(kept === "note" || kept === "copy");
    assert.deepEqual(page.errors, []);
  });

  test("in English: opens from the More panel, locks a list value and shows hostile values as text", async () => {
    const page = await openPage(FILES);
    await page.locator('.rail button[aria-label="Ещё"]').click();
    await page.locator(".more-panel button", { hasText: "English" }).click();
    await page.locator('.rail button[aria-label="More"]').click();
    await page.locator(".more-panel button", { hasText: "Notes table" }).click();
    await page.locator(".bases-view").waitFor();
    await waitFor(async () => (await rowPaths(page)).length === 4, { what: "four rows" });
    assert.equal(await page.locator(".bases-search").getAttribute("placeholder"), "Search notes");

    // Hostile values are shown as their text, and no script ran.
    assert.equal(await cell(page, "Hostile.md", "owner").textContent(), "<img src=x onerror=window.__owned=1>");
    assert.equal(await page.locator(".bases-view img").count(), 0);
    assert.equal(await page.locator(".bases-view script").count(), 0);

    // A bracketed list is locked once the note's text is loaded.
    await cell(page, "Gamma.md", "status").locator("button").click();
    const lock = cell(page, "Gamma.md", "status").locator(".bases-cell-locked");
    await lock.waitFor();
    assert.equal(await lock.getAttribute("title"), "Edit this property in source mode");

    // A CRLF note keeps its line ends when a cell of it changes.
    await cell(page, "work/Beta.md", "owner").locator("button").click();
    const owner = cell(page, "work/Beta.md", "owner").locator("input");
    await owner.waitFor();
    // The input of a note just loaded for it takes the focus.
    await waitFor(() => owner.evaluate((el) => el === document.activeElement), { what: "the focused input" });
    await owner.fill("ann");
    await page.keyboard.press("Enter");
    await waitFor(() => current.vault.read("work/Beta.md") === "---\r\nstatus: done\r\ntags: [a/b]\r\nowner: ann\r\n---\r\nBeta body\r\n", {
      what: "the added field on disk",
    });

    // The hostile note's cell, once loaded, still shows text only.
    await cell(page, "Hostile.md", "status").locator("button").click();
    await cell(page, "Hostile.md", "status").locator("input").waitFor();
    assert.equal(await cell(page, "Hostile.md", "status").locator("input").inputValue(), '"><script>window.__owned=2</script>');
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assert.deepEqual(page.errors, []);
  });
});
