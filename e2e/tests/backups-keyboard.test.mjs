// The vault tools driven by the keyboard alone, in Russian and English with the texts taken from the
// interface's own dictionaries, and the status line of a long backup, in a real Chromium over
// lumaret-serve with the real backup commands.

import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { worldPerTest } from "../lib/fixture.mjs";
import { interfaceTexts } from "../lib/harness.mjs";
import { chooseEnglish, fileRow, openVaultInPage, waitFor, writeNumberedNotes } from "../lib/vault.mjs";

// Moves the focus with Tab until it rests on the element whose text or label is `name`; the keyboard
// is the only way the test reaches it. A name starting with "." is a class the element must have.
async function tabTo(page, name) {
  const seen = [];
  for (let i = 0; i < 60; i += 1) {
    await page.keyboard.press("Tab");
    const focused = await page.evaluate((selector) => {
      const element = document.activeElement;
      if (!element) return "";
      if (selector.startsWith(".") && element.matches(selector)) return selector;
      return (element.getAttribute("aria-label") ?? element.textContent ?? "").trim();
    }, name);
    if (focused === name) return;
    seen.push(focused.slice(0, 30));
  }
  throw new Error(`Tab never reached "${name}"; it went through ${JSON.stringify([...new Set(seen)])}`);
}

// Runs a command through the palette (Ctrl+P, pressed once), typing its name and confirming with Enter.
async function runCommand(page, name) {
  await page.keyboard.press("Control+P");
  const input = page.locator(".palette .switcher-input");
  await input.waitFor();
  await input.fill(name);
  await page.locator(".palette .switcher-row", { hasText: name }).first().waitFor();
  await page.keyboard.press("Enter");
  await page.locator(".palette").waitFor({ state: "detached" });
}

describe("the vault tools by keyboard alone", () => {
  const worlds = worldPerTest();
  let world;
  let serve;
  let vault;
  const made = [];

  beforeEach(async () => {
    world = worlds.make({
      "Inbox.md": "# Inbox\n\nSee [[Nowhere]].\n",
      "projects/Garden.md": "# Garden\n",
    });
    vault = world.vault;
    serve = await world.start();
  });

  afterEach(() => {
    for (const folder of made.splice(0)) rmSync(folder, { recursive: true, force: true });
  });

  for (const language of ["ru", "en"]) {
    test(`check, back up, restore from the dialog and from the chooser (${language})`, async () => {
      const t = interfaceTexts(language);
      const page = await world.page();
      const target = mkdtempSync(path.join(tmpdir(), "lumaret-restore-target-"));
      made.push(target);
      await openVaultInPage(page, serve, vault.dir);
      if (language === "en") {
        await chooseEnglish(page);
        await page.keyboard.press("Escape");
      }
      await page.locator(".frame").focus();

      // The check: opened from the palette, it runs at once and lists the missing link.
      await runCommand(page, t.vaultCheck);
      const dialog = page.locator(".vault-tools");
      await dialog.locator(".check-status", { hasText: `${t.checkNotes}2` }).waitFor();
      assert.equal(await dialog.locator(".check-group", { hasText: t.checkMissing }).locator(".check-count").textContent(), "1");
      await tabTo(page, t.checkRefresh);
      await page.keyboard.press("Enter");
      await dialog.locator(".check-status", { hasText: `${t.checkNotes}2` }).waitFor();

      // The backups tab, reached by Tab: one manual backup.
      await tabTo(page, t.backups);
      await page.keyboard.press("Enter");
      await dialog.locator(".backups-status", { hasText: /^$/ }).waitFor();
      await tabTo(page, t.backupsNow);
      await page.keyboard.press("Enter");
      await dialog.locator(".backups-status", { hasText: t.backupsCreated }).waitFor();
      await waitFor(async () => (await dialog.locator(".backup-row").count()) === 1, { what: "one listed backup" });

      // Restore from the dialog: the old text in a new folder, the vault keeps the new one.
      vault.write("Inbox.md", "# Inbox\n\nChanged.\n");
      await tabTo(page, t.backupsRestore);
      await page.keyboard.press("Enter");
      const restored = (await dialog.locator(".backups-restored code").textContent()).trim();
      made.push(restored);
      assert.equal(readFileSync(path.join(restored, "Inbox.md"), "utf8"), "# Inbox\n\nSee [[Nowhere]].\n");
      assert.equal(vault.read("Inbox.md"), "# Inbox\n\nChanged.\n");
      await tabTo(page, t.backupsOpenRestored);
      await page.keyboard.press("Enter");
      await dialog.waitFor({ state: "detached" });
      await fileRow(page, "Inbox.md").waitFor();
      await page.locator(".restoring").waitFor({ state: "detached" });
      await waitFor(
        () => page.evaluate((name) => document.body.innerText.includes(name), path.basename(restored)),
        { what: "the restored vault's name on screen" },
      );

      // Restore from the chooser: its section opened from the keyboard, the original vault and the
      // newest backup preselected, the folder answered through the host's dialog.
      await page.locator(".frame").focus();
      await runCommand(page, t.switchVault);
      const section = page.locator(".chooser-restore");
      await tabTo(page, t.chooserRestoreTitle);
      await page.keyboard.press("Enter");
      const original = section.locator(".chooser-restore-original");
      await waitFor(async () => (await original.count()) > 0 && (await original.inputValue()) !== "", {
        what: "an original vault chosen",
      });
      // The settings know the restored vault too (it is open now); the arrows pick the first one.
      await tabTo(page, ".chooser-restore-original");
      for (const key of ["ArrowDown", "ArrowDown", "ArrowUp", "ArrowUp", "ArrowUp"]) {
        if ((await original.inputValue()) === vault.dir) break;
        await page.keyboard.press(key);
      }
      assert.equal(await original.inputValue(), vault.dir);
      await section.locator(".chooser-restore-backup option").first().waitFor({ state: "attached" });
      await serve.post("/__host/dialog", { answers: [target] });
      await tabTo(page, t.chooserRestoreChoose);
      await page.keyboard.press("Enter");
      await section.locator(".chooser-restore-folder", { hasText: target }).waitFor();
      await tabTo(page, t.chooserRestoreRun);
      await page.keyboard.press("Enter");
      await section.locator(".backups-restored", { hasText: t.chooserRestoreDone }).waitFor();
      const second = (await section.locator(".backups-restored code").textContent()).trim();
      assert.equal(path.dirname(second), target);
      assert.equal(readFileSync(path.join(second, "Inbox.md"), "utf8"), "# Inbox\n\nSee [[Nowhere]].\n");
      await tabTo(page, t.chooserRestoreOpen);
      await page.keyboard.press("Enter");
      await page.locator(".vault-chooser").waitFor({ state: "detached" });
      await fileRow(page, "Inbox.md").waitFor();
      assert.deepEqual(page.errors, []);
    });
  }

  test("a Ctrl+P pressed while the restored vault's tabs come back opens the palette once they are back", async () => {
    const t = interfaceTexts("ru");
    const page = await world.page();
    await openVaultInPage(page, serve, vault.dir);
    await runCommand(page, t.backups);
    const dialog = page.locator(".vault-tools");
    await dialog.locator(".backups-status", { hasText: /^$/ }).waitFor();
    await dialog.locator("button", { hasText: t.backupsNow }).click();
    await dialog.locator(".backups-status", { hasText: t.backupsCreated }).waitFor();
    await dialog.locator("button", { hasText: t.backupsRestore }).first().click();
    const restored = (await dialog.locator(".backups-restored code").textContent()).trim();
    made.push(restored);

    // The handshake: the restored vault's notes reach the page only once the test has pressed
    // the key, so the press surely lands while its tabs are being restored.
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    let held = 0;
    await page.route("**/__host/invoke", async (route) => {
      const body = route.request().postDataJSON();
      if (body?.cmd !== "read_note" || body.args?.vaultPath !== restored) return route.continue();
      held += 1;
      await gate;
      await route.continue();
    });
    await dialog.locator("button", { hasText: t.backupsOpenRestored }).click();
    await page.locator(".status-bar .vault-name", { hasText: path.basename(restored) }).waitFor();
    await page.locator(".restoring").waitFor();
    await waitFor(() => held > 0, { what: "the restored vault's first read" });
    await page.keyboard.press("Control+P");
    release();
    await page.locator(".restoring").waitFor({ state: "detached" });
    await page.locator(".palette .switcher-input").waitFor();
    assert.equal(await page.locator(".palette").count(), 1);
    assert.deepEqual(page.errors, []);
  });

  test("the status line shows while a 5,000-note backup runs, and nothing closes the dialog meanwhile", async () => {
    const t = interfaceTexts("ru");
    const big = mkdtempSync(path.join(tmpdir(), "lumaret-big-vault-"));
    made.push(big);
    writeNumberedNotes(big, { count: 5000, folders: 50, digits: 4, body: (i) => `# Note ${i}\n\nSome text of note ${i}.\n` });
    const page = await world.page();
    await openVaultInPage(page, serve, big);
    // The handshake: the create_backup request goes to the real back-end, but its answer reaches
    // the page only once the test has looked at the dialog and lets it through.
    let started;
    const backupStarted = new Promise((resolve) => (started = resolve));
    let release;
    const gate = new Promise((resolve) => (release = resolve));
    let answered = false;
    await page.route("**/__host/invoke", async (route) => {
      if (route.request().postDataJSON()?.cmd !== "create_backup") return route.continue();
      started();
      const response = await route.fetch({ timeout: 180000 });
      await gate;
      answered = true;
      await route.fulfill({ response });
    });
    await runCommand(page, t.backups);
    const dialog = page.locator(".vault-tools");
    await dialog.locator(".backups-status", { hasText: /^$/ }).waitFor();
    await dialog.locator("button", { hasText: t.backupsNow }).click();
    await backupStarted;

    // While the call runs: the status line, every button disabled, and neither Escape nor the
    // close button closes the dialog.
    await dialog.locator(".backups-status", { hasText: t.backupsCopying }).waitFor();
    for (const name of [t.backupsNow, t.checkRefresh, t.vaultCheck]) {
      assert.equal(await dialog.locator("button", { hasText: name }).isDisabled(), true, name);
    }
    assert.equal(await dialog.locator(`button[aria-label="${t.close}"]`).isDisabled(), true);
    // With every button disabled nothing inside can take the focus, and Tab still keeps it in.
    for (const key of ["Tab", "Shift+Tab", "Tab"]) {
      await page.keyboard.press(key);
      assert.equal(await page.evaluate(() => document.activeElement?.closest(".vault-tools") != null), true, key);
    }
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    // The keys have been handled once the page has drawn a frame after them.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await dialog.count(), 1);
    assert.equal(answered, false);
    await dialog.locator(".backups-status", { hasText: t.backupsCopying }).waitFor();

    // Then the result: the backup listed with every note counted.
    release();
    await dialog.locator(".backups-status", { hasText: t.backupsCreated }).waitFor({ timeout: 120000 });
    const row = dialog.locator(".backup-row");
    await waitFor(async () => (await row.count()) === 1, { what: "one listed backup" });
    assert.match(await row.locator(".backup-meta").textContent(), new RegExp(`${t.backupsFiles}5000$`));
    assert.equal(await dialog.locator("button", { hasText: t.backupsNow }).isDisabled(), false);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(page.errors, []);
  });
});
