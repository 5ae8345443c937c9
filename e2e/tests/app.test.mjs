// The main road through the real application in Chromium over lumaret-serve: open a vault, open a
// note from the file tree, type in the editor and find the text on disk, search the vault and open
// a hit at its line, and switch the whole interface to English.

import { after, afterEach, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { chooseEnglish, editor, editorText, fileRow, focusEditorEnd, makeVault, openVaultInPage, waitFor } from "../lib/vault.mjs";

// Letters of the Russian interface; after switching, none may be left on the screen.
const CYRILLIC = /[А-Яа-яЁё]/;

describe("the application's main road", () => {
  let browser;
  let serve;
  let vault;

  before(async () => {
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
  });

  // Each test has its own server (and so its own settings) and vault.
  beforeEach(async () => {
    serve = await startServe();
    vault = makeVault({
      "Inbox.md": "# Inbox\n",
      "projects/Garden.md": "# Garden\n\nPlant the tulips in autumn.\nWater them in spring.\n",
      "projects/Kitchen.md": "# Kitchen\nNothing about flowers here.\n",
      "Tasks.md": "# Tasks\n\n- [ ] water [[Garden]]\n",
    });
  });

  afterEach(async () => {
    await serve?.stop();
    vault?.remove();
  });

  test("a note opened from the tree is typed into, searched for and read in English", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    try {
      await openVaultInPage(page, serve, vault.dir);

      // The tree shows the folder; opening it shows its notes, and a click opens one.
      await fileRow(page, "projects").click();
      await fileRow(page, "projects/Kitchen.md").click();
      await editor(page, "projects/Kitchen.md").waitFor();
      assert.equal(await fileRow(page, "projects/Kitchen.md").getAttribute("aria-current"), "page");
      assert.equal(await editorText(page, "projects/Kitchen.md"), "# Kitchen\nNothing about flowers here.\n");

      await focusEditorEnd(page, "projects/Kitchen.md");
      await page.keyboard.type("Buy saffron.");
      await waitFor(() => vault.read("projects/Kitchen.md") === "# Kitchen\nNothing about flowers here.\nBuy saffron.", {
        what: "the typed text on disk",
      });

      // The search finds a word of another note and opens it with the cursor on that line.
      await page.locator('.rail button[aria-label="Поиск"]').click();
      const query = page.locator(".search-query");
      await query.waitFor();
      assert.equal(await page.evaluate(() => document.activeElement?.className), "search-query");
      await query.fill("tulips");
      const hit = page.locator('.search-group[data-path="projects/Garden.md"] .search-line');
      await hit.waitFor();
      assert.match(await hit.textContent(), /Plant the tulips in autumn\./);
      await hit.click();
      const garden = editor(page, "projects/Garden.md");
      await garden.waitFor();
      const cursorLine = () =>
        garden.evaluate((content) => {
          const view = content.cmTile?.root?.view;
          return view ? view.state.doc.lineAt(view.state.selection.main.head).number : null;
        });
      await waitFor(async () => (await cursorLine()) === 3, { what: "the cursor on the hit's line" });
      assert.equal(await page.locator(".pane.focused [role=tab][aria-selected=true]").getAttribute("data-tab-id"), "note:projects/Garden.md");

      // Switching the language turns every text on the screen English.
      await chooseEnglish(page);
      const shown = await page.evaluate(() => document.body.innerText);
      const russian = shown.split("\n").filter((line) => /[А-Яа-яЁё]/.test(line));
      assert.deepEqual(russian, []);
      for (const label of ["Files", "Search"]) {
        assert.equal(await page.locator(`.view-switch button[aria-label="${label}"]`).count() > 0, true, label);
      }
      assert.ok(!CYRILLIC.test(await page.locator(".search-query").getAttribute("placeholder")));
      assert.equal(await page.getAttribute("html", "lang"), "en");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  test("the file-name field renames a note with its links, and reading mode ticks a task on disk", async () => {
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    try {
      await openVaultInPage(page, serve, vault.dir);
      await fileRow(page, "projects").click();
      await fileRow(page, "projects/Garden.md").click();
      const name = page.locator('.note-view[data-path="projects/Garden.md"] .note-file-name');
      await name.fill("Flower bed");
      await name.press("Enter");

      await waitFor(() => vault.read("projects/Flower bed.md") !== null && vault.read("projects/Garden.md") === null, {
        what: "the renamed file",
      });
      await waitFor(() => vault.read("Tasks.md") === "# Tasks\n\n- [ ] water [[Flower bed]]\n", { what: "the rewritten link" });
      await editor(page, "projects/Flower bed.md").waitFor();
      assert.equal(
        await page.locator(".pane.focused [role=tab][aria-selected=true]").getAttribute("data-tab-id"),
        "note:projects/Flower bed.md",
      );

      // The note that links to it, in reading mode: the link shows resolved and its box ticks.
      await fileRow(page, "Tasks.md").click();
      await editor(page, "Tasks.md").waitFor();
      await page.locator(".pane.focused .mode-buttons button", { hasText: /^(Чтение|Reading)$/ }).click();
      const reading = page.locator('.note-view[data-path="Tasks.md"] .lm-reading');
      await reading.waitFor();
      assert.equal(await editor(page, "Tasks.md").count(), 0);
      assert.equal(await reading.locator("h1").textContent(), "Tasks");
      await reading.locator('input[type="checkbox"]').click();
      await waitFor(() => vault.read("Tasks.md") === "# Tasks\n\n- [x] water [[Flower bed]]\n", { what: "the ticked task on disk" });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
