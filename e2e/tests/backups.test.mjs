// Backups through the vault tools in a real Chromium over lumaret-serve, with the real backup
// commands (their storage under the server's temporary XDG data folder): back up by hand, change a
// note, restore the backup into a new folder and open that folder as a vault.

import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { worldPerTest } from "../lib/fixture.mjs";
import { chooseEnglish, editor, fileRow, makeVault, openVaultInPage, waitFor } from "../lib/vault.mjs";

describe("backups in the vault tools", () => {
  const worlds = worldPerTest();
  let world;
  let serve;
  let vault;
  const restoredFolders = [];

  beforeEach(async () => {
    world = worlds.make({
      "Inbox.md": "# Inbox\n\nThe first text.\n",
      "projects/Garden.md": "# Garden\n",
    });
    vault = world.vault;
    serve = await world.start();
  });

  afterEach(() => {
    for (const folder of restoredFolders.splice(0)) rmSync(folder, { recursive: true, force: true });
  });

  for (const language of ["ru", "en"]) {
    test(`a manual backup restores into a new folder that opens as a vault (${language})`, async () => {
      const texts =
        language === "ru"
          ? { more: "Ещё", backups: "Резервные копии", now: "Создать копию", created: "Копия создана", manual: "Вручную", files: "Файлов 2", restore: "Восстановить", open: "Открыть восстановленную копию" }
          : { more: "More", backups: "Backups", now: "Back up now", created: "Backup created", manual: "Manual", files: "Files 2", restore: "Restore", open: "Open restored vault" };
      const page = await world.page();
      await openVaultInPage(page, serve, vault.dir);
      if (language === "en") await chooseEnglish(page);
      await page.locator(`.rail button[aria-label="${texts.more}"]`).click();
      await page.locator(".more-panel button", { hasText: texts.backups }).click();
      const dialog = page.locator(".vault-tools");
      await dialog.waitFor();

      await dialog.locator("button", { hasText: texts.now }).click();
      await dialog.locator(".backups-status", { hasText: texts.created }).waitFor();
      const row = dialog.locator(".backup-row");
      await waitFor(async () => (await row.count()) === 1, { what: "one listed backup" });
      const meta = await row.locator(".backup-meta").textContent();
      // The two notes; folders are not counted.
      assert.match(meta, new RegExp(`^${texts.manual} · .+ · ${texts.files}$`));

      // The vault changes after the backup; the restore brings back the old text elsewhere.
      vault.write("Inbox.md", "# Inbox\n\nThe second text.\n");
      await row.locator("button", { hasText: texts.restore }).click();
      const restored = (await dialog.locator(".backups-restored code").textContent()).trim();
      restoredFolders.push(restored);
      assert.ok(path.isAbsolute(restored) && restored !== vault.dir, restored);
      assert.equal(readFileSync(path.join(restored, "Inbox.md"), "utf8"), "# Inbox\n\nThe first text.\n");
      assert.ok(existsSync(path.join(restored, "projects/Garden.md")));
      assert.equal(vault.read("Inbox.md"), "# Inbox\n\nThe second text.\n");

      // Escape closes the dialog once nothing runs; reopened, the button opens the restored vault.
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.locator(`.rail button[aria-label="${texts.more}"]`).click();
      await page.locator(".more-panel button", { hasText: texts.backups }).click();
      await dialog.locator(".backup-row").first().locator("button", { hasText: texts.restore }).click();
      const second = (await dialog.locator(".backups-restored code").textContent()).trim();
      restoredFolders.push(second);
      await dialog.locator("button", { hasText: texts.open }).click();
      await dialog.waitFor({ state: "detached" });
      await fileRow(page, "Inbox.md").waitFor();
      await page.locator(".restoring").waitFor({ state: "detached" });
      await waitFor(
        () => page.evaluate((folder) => document.body.innerText.includes(folder.split("/").pop()), second),
        { what: "the restored vault's name on screen" },
      );
      assert.deepEqual(page.errors, []);
    });
  }
  test("the chooser restores a backup of a vault whose folder is gone, and refuses a target inside it", async () => {
    const page = await world.page();
    const target = mkdtempSync(path.join(tmpdir(), "lumaret-restore-target-"));
    restoredFolders.push(target);
    await openVaultInPage(page, serve, vault.dir);
    await page.locator('.rail button[aria-label="Ещё"]').click();
    await page.locator(".more-panel button", { hasText: "Резервные копии" }).click();
    const dialog = page.locator(".vault-tools");
    await dialog.locator("button", { hasText: "Создать копию" }).click();
    await dialog.locator(".backups-status", { hasText: "Копия создана" }).waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });

    const openSection = async () => {
      await page.locator('.rail button[aria-label="Ещё"]').click();
      await page.locator(".more-panel button", { hasText: "Сменить хранилище" }).click();
      const section = page.locator(".chooser-restore");
      await section.locator("summary").click();
      await section.locator(".chooser-restore-backup").waitFor();
      return section;
    };

    // A folder inside the original vault is refused by the back-end and nothing is made there.
    let section = await openSection();
    assert.equal(await section.locator(".chooser-restore-original").inputValue(), vault.dir);
    const before = vault.names();
    await serve.post("/__host/dialog", { answers: [path.join(vault.dir, "projects")] });
    await section.locator("button", { hasText: "Выбрать место восстановления" }).click();
    await section.locator("button", { hasText: "Восстановить в новую папку" }).click();
    await section.locator(".backups-error", { hasText: /^Не удалось восстановить копию\. .+/ }).waitFor();
    assert.deepEqual(vault.names(), before);
    assert.deepEqual(readdirSync(path.join(vault.dir, "projects")), ["Garden.md"]);
    await page.keyboard.press("Escape");
    await page.locator(".vault-chooser").waitFor({ state: "detached" });

    // With the vault folder gone, its backups are still listed and restore into the chosen folder.
    vault.remove();
    section = await openSection();
    await serve.post("/__host/dialog", { answers: [target] });
    await section.locator("button", { hasText: "Выбрать место восстановления" }).click();
    await section.locator(".chooser-restore-folder", { hasText: target }).waitFor();
    await section.locator("button", { hasText: "Восстановить в новую папку" }).click();
    await section.locator(".backups-restored", { hasText: "Копия восстановлена" }).waitFor();
    const restored = (await section.locator(".backups-restored code").textContent()).trim();
    assert.equal(path.dirname(restored), target);
    assert.equal(readFileSync(path.join(restored, "Inbox.md"), "utf8"), "# Inbox\n\nThe first text.\n");
    await section.locator("button", { hasText: "Открыть восстановленное хранилище" }).click();
    await page.locator(".vault-chooser").waitFor({ state: "detached" });
    await fileRow(page, "Inbox.md").waitFor();
    assert.deepEqual(page.errors, []);
  });
  test("the vault check reports its four groups and opens a missing link's note at its line", async () => {
    const page = await world.page();
    const checked = makeVault({
      "Index.md": "# Index\n\nSee [[Nowhere]].\n\n![pic](images/gone.png)\n",
      "a/Same.md": "twin text\n",
      "b/Same.md": "twin text\n",
      "images/used.png": "png",
      "images/unused.png": "png",
      "Uses.md": "![](images/used.png)\n",
      "broken.canvas": "{not json",
    });
    try {
      await openVaultInPage(page, serve, checked.dir);
      await page.locator('.rail button[aria-label="Ещё"]').click();
      await page.locator(".more-panel button", { hasText: "Проверка хранилища" }).click();
      const dialog = page.locator(".vault-tools");
      await dialog.locator(".check-status", { hasText: "Проверено заметок · 4" }).waitFor();
      const count = (title) => dialog.locator(".check-group", { hasText: title }).locator(".check-count").textContent();
      assert.equal(await count("Ссылки на отсутствующие файлы"), "2");
      assert.equal(await count("Группы с одинаковым текстом"), "1");
      assert.equal(await count("Совпадающие имена заметок"), "1");
      assert.equal(await count("Вложения без найденных ссылок"), "1");
      assert.match(await dialog.locator(".check-group", { hasText: "Вложения" }).textContent(), /images\/unused\.png/);
      assert.match(await dialog.locator(".check-group", { hasText: "Пропущенные файлы" }).textContent(), /broken\.canvas/);
      // Nothing was changed by the check.
      assert.equal(checked.read("Index.md"), "# Index\n\nSee [[Nowhere]].\n\n![pic](images/gone.png)\n");

      await dialog.locator(".check-row", { hasText: "images/gone.png" }).click();
      await dialog.waitFor({ state: "detached" });
      const index = editor(page, "Index.md");
      await index.waitFor();
      const cursorLine = () =>
        index.evaluate((content) => {
          const view = content.cmTile?.root?.view;
          return view ? view.state.doc.lineAt(view.state.selection.main.head).number : null;
        });
      await waitFor(async () => (await cursorLine()) === 5, { what: "the cursor on the link's line" });
      assert.deepEqual(page.errors, []);
    } finally {
      checked.remove();
    }
  });
  test("with the daily switch on one automatic backup is made, and none more on returning to the page", async () => {
    const page = await world.page();
    await openVaultInPage(page, serve, vault.dir);
    await page.locator('.rail button[aria-label="Ещё"]').click();
    await page.locator(".more-panel button", { hasText: "Резервные копии" }).click();
    const dialog = page.locator(".vault-tools");
    await dialog.locator(".backups-daily input").check();
    await dialog.locator(".backup-row", { hasText: "Авто" }).waitFor();
    assert.equal(await dialog.locator(".backup-row").count(), 1);

    // Hidden and shown again the same day: the check runs at once and finds today covered.
    for (const state of ["hidden", "visible"]) {
      await page.evaluate((value) => {
        Object.defineProperty(document, "visibilityState", { value, configurable: true });
        document.dispatchEvent(new Event("visibilitychange"));
      }, state);
    }
    await dialog.locator("button", { hasText: "Обновить" }).click();
    await dialog.locator(".backups-status", { hasText: /^$/ }).waitFor();
    assert.equal(await dialog.locator(".backup-row").count(), 1);
    // The switch is stored: the reopened dialog shows it on.
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    await page.locator('.rail button[aria-label="Ещё"]').click();
    await page.locator(".more-panel button", { hasText: "Резервные копии" }).click();
    assert.equal(await dialog.locator(".backups-daily input").isChecked(), true);
    assert.deepEqual(page.errors, []);
  });
});
