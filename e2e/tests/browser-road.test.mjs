// The browser road: lumaret-serve with no dialog answers queued, as `make run` starts it without a
// display. The page shows its own dialogs, and a user opens a vault and exports a note through them.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { fileRow, makeVault, waitFor } from "../lib/vault.mjs";

let browser;
let serve;
let context;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

afterEach(async () => {
  await context?.close().catch(() => {});
  await serve?.stop();
  context = null;
  serve = null;
});

async function openPage() {
  serve = await startServe();
  context = await browser.newContext({ viewport: { width: 1300, height: 860 } });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  page.errors = errors;
  await page.goto(serve.url);
  return page;
}

// The chooser's button, and the page's own folder dialog it opens.
async function openFolderDialog(page) {
  await page.locator("button", { hasText: "Открыть папку как хранилище" }).click();
  const dialog = page.locator(".host-dialog");
  await dialog.locator("h2", { hasText: "Выберите папку" }).waitFor();
  return dialog;
}

async function listedFolders(dialog) {
  await dialog.locator(".host-dialog-folders").waitFor();
  return dialog.locator(".host-dialog-folders button").allTextContents();
}

async function workspaceShows(page, relPath) {
  await page.locator(".frame").waitFor();
  await fileRow(page, relPath).waitFor();
}

describe("the browser road without queued dialog answers", () => {
  test("a vault opens by typing its path in the page's folder dialog", async () => {
    const vault = makeVault({ "Alpha.md": "# Alpha\n", "ideas/Beta.md": "beta\n" });
    try {
      const page = await openPage();
      const dialog = await openFolderDialog(page);
      // It starts at the user's home folder, once the home folder has been listed.
      await waitFor(async () => (await dialog.locator("input").inputValue()) === serve.home, { what: "the home folder in the field" });
      await dialog.locator("input").fill(vault.dir);
      await dialog.getByRole("button", { name: "Выбрать", exact: true }).click();
      await workspaceShows(page, "Alpha.md");
      await fileRow(page, "ideas").waitFor();
      assert.equal(await page.locator(".host-dialog").count(), 0);
      assert.deepEqual(page.errors, []);
    } finally {
      vault.remove();
    }
  });

  test("a vault opens by clicking through the listed folders, dot folders hidden", async () => {
    const page = await openPage();
    const vaultDir = path.join(serve.home, "Documents", "Notes vault");
    mkdirSync(vaultDir, { recursive: true });
    mkdirSync(path.join(serve.home, ".hidden-folder"));
    writeFileSync(path.join(vaultDir, "Gamma.md"), "# Gamma\n");
    writeFileSync(path.join(serve.home, "Documents", "loose file.md"), "not a folder\n");

    const dialog = await openFolderDialog(page);
    const atHome = await listedFolders(dialog);
    assert.ok(atHome.includes("Documents"), atHome.join(", "));
    assert.ok(!atHome.some((name) => name.startsWith(".")), atHome.join(", "));
    await dialog.getByRole("button", { name: "Documents", exact: true }).click();
    await waitFor(async () => (await listedFolders(dialog)).join("|") === "Notes vault", { what: "Documents listed" });
    await dialog.getByRole("button", { name: "Notes vault", exact: true }).click();
    await waitFor(async () => (await dialog.locator("input").inputValue()) === vaultDir, { what: "the field to follow" });
    await dialog.getByRole("button", { name: "Выбрать", exact: true }).click();
    await workspaceShows(page, "Gamma.md");
    assert.deepEqual(page.errors, []);
  });

  test("cancelling the folder dialog leaves the chooser as it was", async () => {
    const page = await openPage();
    const dialog = await openFolderDialog(page);
    await dialog.getByRole("button", { name: "Отмена", exact: true }).click();
    await page.locator(".host-dialog").waitFor({ state: "detached" });
    await page.locator("button", { hasText: "Открыть папку как хранилище" }).waitFor();
    assert.equal(await page.locator(".frame").count(), 0);
  });

  test("a save dialog writes the export where the user typed", async () => {
    const vault = makeVault({ "Alpha.md": "# Alpha\n\nSome text.\n" });
    try {
      const page = await openPage();
      const folder = await openFolderDialog(page);
      await folder.locator("input").fill(vault.dir);
      await folder.getByRole("button", { name: "Выбрать", exact: true }).click();
      await workspaceShows(page, "Alpha.md");
      await fileRow(page, "Alpha.md").click();
      await page.locator('.note-view[data-path="Alpha.md"]').waitFor();

      await page.getByRole("button", { name: "Действия с вкладкой" }).first().click();
      await page.getByRole("menuitem", { name: "Экспорт в HTML" }).click();
      const dialog = page.locator(".host-dialog");
      await dialog.locator("h2", { hasText: "Сохранить как" }).waitFor();
      // The suggested name, in the home folder.
      await waitFor(async () => (await dialog.locator("input").inputValue()) === path.join(serve.home, "Alpha.html"), {
        what: "the suggested name",
      });
      const target = path.join(serve.home, "exports", "Alpha page.html");
      await dialog.locator("input").fill(target);
      await dialog.getByRole("button", { name: "Сохранить", exact: true }).click();
      await waitFor(() => existsSync(target), { timeout: 20000, what: "the exported file" });
      await waitFor(() => readFileSync(target, "utf8").includes("Some text."), { what: "the exported text" });
      assert.ok(!existsSync(path.join(serve.home, "Alpha.html")), "nothing written at the suggestion");
      assert.deepEqual(page.errors, []);
    } finally {
      vault.remove();
    }
  });

  test("queued answers still win over the page's dialog", async () => {
    const vault = makeVault({ "Queued.md": "queued\n" });
    try {
      const page = await openPage();
      await page.locator("button", { hasText: "Открыть папку как хранилище" }).waitFor();
      assert.equal((await serve.post("/__host/dialog", { answers: [vault.dir] })).status, 200);
      await page.locator("button", { hasText: "Открыть папку как хранилище" }).click();
      await workspaceShows(page, "Queued.md");
      assert.equal(await page.locator(".host-dialog").count(), 0);
    } finally {
      vault.remove();
    }
  });
});
