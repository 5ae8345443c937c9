// Whole synchronisations driven from the interface, in a real Chromium over lumaret-serve, against a
// real Apache httpd with mod_dav started by this suite and a local bare git repository: the sync
// after typing and its report, the progress of a large first sync, a server that goes away while the
// user types and comes back, the window's close during a sync, conflict copies from a second device
// compared and resolved, and a git vault's history.

import { after, afterEach, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, rmSync, unlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { ApacheDav, davConfig } from "../lib/dav.mjs";
import { worldPerTest } from "../lib/fixture.mjs";
import { startServe } from "../lib/serve.mjs";
import { chooseEnglish, editor, makeVault, openVaultInPage, waitFor } from "../lib/vault.mjs";

// Stores a vault's sync settings through the back-end, as the dialog would, and reloads the page.
async function configure(page, vault, config) {
  await page.evaluate(
    async ([vault, config]) => {
      const host = window.lumaretHost;
      const settings = await host.invoke("get_app_settings");
      await host.invoke("save_app_settings", { settings: { ...settings, sync_configs: { ...settings.sync_configs, [vault]: config } } });
    },
    [vault, config],
  );
  await page.reload();
  await page.locator(".frame").waitFor();
  await page.locator(".restoring").waitFor({ state: "detached" });
}

async function typeInto(page, relPath, text) {
  await page.locator(`.file-tree [role=treeitem][data-path="${relPath}"]`).click();
  await editor(page, relPath).click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

const marker = (page, vault) => page.evaluate((vault) => localStorage.getItem("lumaret.sync.pending.v1:" + vault), vault);
const status = (page) => page.locator(".status-bar .sync-status");

// Records every text the sync status and the dialog's progress show, from now on.
async function recordProgress(page) {
  await page.evaluate(() => {
    window.seen = { status: [], phases: [], paths: [], bars: [] };
    const look = () => {
      const s = document.querySelector(".status-bar .sync-status")?.textContent;
      if (s && window.seen.status.at(-1) !== s) window.seen.status.push(s);
      const phase = document.querySelector(".sync-progress .sync-phase")?.textContent;
      if (phase && window.seen.phases.at(-1) !== phase) window.seen.phases.push(phase);
      const p = document.querySelector(".sync-progress .sync-path")?.textContent;
      if (p && window.seen.paths.at(-1) !== p) window.seen.paths.push(p);
      const bar = document.querySelector(".sync-progress progress");
      if (bar && bar.hasAttribute("value") && window.seen.bars.at(-1) !== bar.value) window.seen.bars.push(bar.value);
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

function manyNotes(count) {
  const files = {};
  for (let i = 0; i < count; i += 1) files[`notes/n${String(i).padStart(3, "0")}.md`] = `# Note ${i}\n\nSome text of note ${i}.\n`;
  return files;
}

// Whether this build's back-end runs syncs at all: a sync against a closed port fails for the
// network, while a build without them answers that the command is not available.
async function backendSyncs() {
  const serve = await startServe();
  const vault = makeVault({ "x.md": "x" });
  try {
    const call = async (cmd, args) => (await (await serve.post("/__host/invoke", { cmd, args })).json());
    await call("open_vault", { path: vault.dir });
    const answer = await call("sync_vault_now", { vaultPath: vault.dir, config: davConfig({ davUrl: "http://127.0.0.1:9/dav" }), progress: null });
    return !String(answer.err ?? "").startsWith("Not available yet");
  } finally {
    await serve.stop();
    vault.remove();
  }
}

const skip = (await backendSyncs()) ? false : "this build's back-end does not synchronise yet";

describe("synchronisations from the interface", { skip }, () => {
  // The world's hooks come first, so that a test's pages are closed before the server restarts.
  const worlds = worldPerTest();
  let dav;
  let world;
  let remote = 0;

  before(async () => {
    dav = new ApacheDav();
    await dav.start();
  });

  after(async () => {
    await dav?.dispose();
  });

  beforeEach(() => {
    remote += 1;
  });

  afterEach(async () => {
    world = null;
    await dav.start();
  });

  test("a configured vault syncs about 8 s after the last typed write and reports the upload", async () => {
    world = worlds.make({ "Inbox.md": "# Inbox\n" });
    const serve = await world.start();
    const page = await world.page();
    await page.clock.install();
    await openVaultInPage(page, serve, world.vault.dir);
    await configure(page, world.vault.dir, davConfig(dav, { webdav_remote_dir: `/run${remote}` }));
    await page.clock.runFor(1500);
    await typeInto(page, "Inbox.md", "Typed words.");
    await page.clock.runFor(1000);
    await waitFor(() => world.vault.read("Inbox.md").includes("Typed words."), { what: "the typed text on disk" });
    await page.clock.runFor(6000);
    assert.equal(existsSync(path.join(dav.data, `run${remote}`, "Inbox.md")), false, "no sync before 8 s");
    await page.clock.runFor(2500);
    await waitFor(() => existsSync(path.join(dav.data, `run${remote}`, "Inbox.md")) || undefined, { what: "the note on the server" });
    await status(page).filter({ hasText: "Синхронизировано" }).waitFor();
    assert.ok(dav.readFile(`run${remote}/Inbox.md`).includes("Typed words."));
    assert.equal(await marker(page, world.vault.dir), null);
    await status(page).click();
    await page.locator(".sync-dialog .sync-counts", { hasText: "Отправлено 1 · Получено 0 · Удалено 0" }).waitFor();
    assert.deepEqual(page.errors, []);
  });

  test("a 500-note first sync shows its count in the status bar and a moving bar, phase and path in the dialog; closing meanwhile leaves the window", async () => {
    world = worlds.make(manyNotes(500));
    const serve = await world.start();
    const page = await world.page();
    await openVaultInPage(page, serve, world.vault.dir);
    await configure(page, world.vault.dir, davConfig(dav, { webdav_remote_dir: `/run${remote}` }));
    await recordProgress(page);
    await status(page).click();
    const dialog = page.locator(".sync-dialog");
    await dialog.getByRole("button", { name: "Синхронизировать", exact: true }).click();
    await dialog.locator(".sync-progress").waitFor();
    // A close request during the sync only explains why the window stays.
    assert.equal((await serve.post("/__host/close")).status, 200);
    await page.locator(".notice", { hasText: "Операция ещё идёт. Дождитесь завершения и закройте окно." }).waitFor();
    await status(page).filter({ hasText: "Синхронизировано" }).waitFor({ timeout: 120_000 });
    const seen = await page.evaluate(() => window.seen);
    assert.ok(seen.status.some((text) => /^\d+ \/ 500$/.test(text)), `status texts: ${seen.status.join(" | ")}`);
    assert.ok(new Set(seen.bars).size >= 2, `bar values: ${seen.bars.join(",")}`);
    assert.ok(seen.phases.includes("Обработка файлов"), `phases: ${seen.phases.join(" | ")}`);
    assert.ok(seen.paths.some((p) => p.startsWith("notes/n")), `paths: ${seen.paths.slice(0, 5).join(" | ")}`);
    assert.equal(readdirSync(path.join(dav.data, `run${remote}`, "notes")).length, 500);
    // The close request left the server running.
    assert.equal((await serve.post("/__host/dialog", { answers: [] })).status, 200);
    assert.deepEqual(page.errors, []);
  });

  test("a close with a pending edit runs the last sync; keeping the window open cancels the close", async () => {
    world = worlds.make({ ...manyNotes(500), "Inbox.md": "# Inbox\n" });
    const serve = await world.start();
    const page = await world.page();
    await openVaultInPage(page, serve, world.vault.dir);
    await configure(page, world.vault.dir, davConfig(dav, { webdav_remote_dir: `/run${remote}` }));
    // A first sync by hand, so that the check at opening (which would sync a marked vault) is over;
    // then every note changes on disk, so that the last sync has work enough to outlast 450 ms.
    await status(page).click();
    await page.locator(".sync-dialog").getByRole("button", { name: "Синхронизировать", exact: true }).click();
    await status(page).filter({ hasText: "Синхронизировано" }).waitFor({ timeout: 120_000 });
    await page.keyboard.press("Escape");
    for (const name of Object.keys(manyNotes(500))) world.vault.write(name, `# Changed\n\n${name}\n`);
    await typeInto(page, "Inbox.md", " edited");
    await waitFor(async () => (await marker(page, world.vault.dir)) !== null || undefined, { what: "the pending marker" });
    await serve.post("/__host/close");
    const keep = page.locator(".notice button", { hasText: "Остаться в приложении" });
    await page.locator(".notice", { hasText: "Завершаем синхронизацию перед закрытием…" }).waitFor();
    await keep.click();
    await status(page).filter({ hasText: "Синхронизировано" }).waitFor({ timeout: 120_000 });
    // The window stayed: the page still answers and the server still runs.
    assert.equal((await serve.post("/__host/dialog", { answers: [] })).status, 200);
    assert.ok(dav.readFile(`run${remote}/Inbox.md`).includes("edited"));
    assert.deepEqual(page.errors, []);
  });

  test("a server gone while the user types: a network text, the text on disk, the marker across a reload, and the sync once it is back", async () => {
    world = worlds.make({ "Inbox.md": "# Inbox\n" });
    const serve = await world.start();
    const page = await world.page();
    await openVaultInPage(page, serve, world.vault.dir);
    await configure(page, world.vault.dir, davConfig(dav, { webdav_remote_dir: `/run${remote}` }));
    await status(page).click();
    await page.locator(".sync-dialog").getByRole("button", { name: "Синхронизировать", exact: true }).click();
    await status(page).filter({ hasText: "Синхронизировано" }).waitFor();
    await page.keyboard.press("Escape");
    await dav.stop();
    await typeInto(page, "Inbox.md", "Offline words.");
    await waitFor(() => world.vault.read("Inbox.md").includes("Offline words."), { what: "the typed text on disk" });
    await page.keyboard.press("Control+Shift+S");
    await status(page).filter({ hasText: "Ошибка синхронизации" }).waitFor();
    const tooltip = await status(page).getAttribute("title");
    assert.ok(
      ["Соединение прервано. Проверьте сеть и адрес сервера, затем повторите синхронизацию.", "Сервер не ответил вовремя. Проверьте подключение и повторите."].includes(tooltip),
      tooltip,
    );
    const token = await marker(page, world.vault.dir);
    assert.ok(token);
    await page.reload();
    await page.locator(".frame").waitFor();
    await page.locator(".restoring").waitFor({ state: "detached" });
    assert.equal(await marker(page, world.vault.dir), token);
    // The reload's own attempt fails the same way; the network's return then syncs.
    await page.keyboard.press("Control+Shift+S");
    await status(page).filter({ hasText: "Ошибка синхронизации" }).waitFor();
    await dav.start();
    await page.evaluate(() => window.dispatchEvent(new Event("online")));
    await status(page).filter({ hasText: "Синхронизировано" }).waitFor();
    assert.ok(dav.readFile(`run${remote}/Inbox.md`).includes("Offline words."));
    assert.equal(await marker(page, world.vault.dir), null);
    assert.deepEqual(page.errors, []);
  });

  test("edits from a second device become versions to review, compared side by side and resolved", async () => {
    world = worlds.make({ "A.md": "a\n", "B.md": "b\n", "C.md": "c\n" });
    const config = davConfig(dav, { webdav_remote_dir: `/run${remote}`, auto_sync_on_save: false });
    const serve = await world.start();
    const page = await world.page();
    await openVaultInPage(page, serve, world.vault.dir);
    await configure(page, world.vault.dir, config);
    const other = makeVault({});
    try {
      const serve2 = await world.start();
      const page2 = await world.page();
      await openVaultInPage(page2, serve2, other.dir);
      await configure(page2, other.dir, config);
      // A reload first, so that the status starts from idle and "ok" means this sync.
      const syncNow = async (p) => {
        await p.reload();
        await p.locator(".frame").waitFor();
        await p.locator(".restoring").waitFor({ state: "detached" });
        await p.keyboard.press("Control+Shift+S");
        await waitFor(async () => (await status(p).getAttribute("data-tone")) === "ok" || undefined, { what: "a finished sync" });
      };
      await syncNow(page);
      await syncNow(page2);
      await waitFor(() => other.read("C.md") === "c\n" || undefined, { what: "the second device's copy" });
      for (const name of ["A", "B", "C"]) {
        world.vault.write(`${name}.md`, `${name} from the first device\n`);
        other.write(`${name}.md`, `${name} from the second device\n`);
      }
      await syncNow(page2);
      await syncNow(page);
      const notice = page.locator(".conflict-prompt");
      await notice.filter({ hasText: "Версии для сравнения · 3" }).waitFor();
      await notice.getByRole("button", { name: "Сравнить" }).click();
      const dialog = page.locator(".sync-dialog");
      const row = (name) => dialog.locator(".sync-conflict", { hasText: `${name}.md` }).first();

      // Keep only B: the copy's text replaces the original, whose text goes to the trash.
      await row("A").getByRole("button", { name: "Сравнить" }).click();
      await dialog.locator(".sync-lines").waitFor();
      const cells = await dialog.locator(".sync-lines tr.changed td").allTextContents();
      assert.deepEqual(cells, ["A 1 A from the first device", "B 1 A from the second device"]);
      await dialog.getByRole("button", { name: "Выбрать B" }).click();
      await dialog.getByRole("button", { name: "Оставить только B" }).click();
      await dialog.locator(".sync-message", { hasText: "Оставлена версия B. Вторую можно восстановить из корзины." }).waitFor();
      assert.equal(world.vault.read("A.md"), "A from the second device\n");
      const copies = () => world.vault.names().filter((name) => name.includes("(conflict"));
      assert.equal(copies().filter((name) => name.startsWith("A ")).length, 0);

      // Keep both: both files stay.
      await row("B").getByRole("button", { name: "Сравнить" }).click();
      await dialog.getByRole("button", { name: "Оставить обе" }).click();
      await dialog.locator(".sync-message", { hasText: "Оба файла сохранены." }).waitFor();
      assert.equal(world.vault.read("B.md"), "B from the first device\n");
      assert.equal(copies().filter((name) => name.startsWith("B ")).length, 1);

      // A deleted copy offers only the dismissal.
      const cCopy = copies().find((name) => name.startsWith("C "));
      unlinkSync(world.vault.file(cCopy));
      await row("C").getByRole("button", { name: "Сравнить" }).click();
      await dialog.locator("text=Файл B не найден.").waitFor();
      assert.deepEqual(await dialog.locator(".sync-compare button").allTextContents(), ["Закрыть конфликт без изменений"]);
      await dialog.getByRole("button", { name: "Закрыть конфликт без изменений" }).click();
      await dialog.locator(".sync-message", { hasText: "Запись закрыта. Файлы не изменились." }).waitFor();
      await waitFor(async () => (await dialog.locator(".sync-conflict").count()) === 0 || undefined, { what: "an empty conflict list" });
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page2.errors, []);
    } finally {
      other.remove();
    }
  });

  test("a git vault syncs with a bare repository and lists its commits", async () => {
    const bare = mkdtempSync(path.join(tmpdir(), "lumaret-bare-"));
    try {
      execFileSync("git", ["init", "--bare", "--initial-branch=main", bare], { stdio: "ignore" });
      world = worlds.make({ "Inbox.md": "# Inbox\n" });
      const serve = await world.start();
      const page = await world.page();
      await openVaultInPage(page, serve, world.vault.dir);
      await chooseEnglish(page);
      await configure(page, world.vault.dir, {
        ...davConfig(dav),
        provider: "git",
        git_remote_url: bare,
        git_branch: "main",
        git_author_name: "Tester",
        git_author_email: "tester@localhost",
      });
      await status(page).click();
      const dialog = page.locator(".sync-dialog");
      await dialog.getByRole("button", { name: "Sync", exact: true }).click();
      await dialog.locator(".sync-report-head", { hasText: "Sync complete" }).waitFor({ timeout: 60_000 });
      const log = execFileSync("git", ["--git-dir", bare, "log", "--oneline", "main"], { encoding: "utf8" });
      assert.ok(log.trim().length > 0, "the bare repository has a commit");
      await dialog.locator(".sync-history summary").click();
      await dialog.locator(".sync-history h4", { hasText: "Git commits" }).waitFor();
      assert.deepEqual(page.errors, []);
    } finally {
      rmSync(bare, { recursive: true, force: true });
    }
  });
});
