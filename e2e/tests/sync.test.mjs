// Synchronisation in the interface, in a real Chromium over lumaret-serve, against a real Apache
// httpd with mod_dav (strong entity tags, Basic authentication) started by this suite on loopback:
// setting up WebDAV in the sync dialog, the connection test and its advice with the password kept
// out of the page, the settings stored only when applied, the automatic sync after typing and the
// pending marker that outlives a failed sync and a reload, and the review of a damaged sync journal.

import { after, before, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { ApacheDav, DAV_PASSWORD, davConfig } from "../lib/dav.mjs";
import { worldPerTest } from "../lib/fixture.mjs";
import { interfaceTexts } from "../lib/harness.mjs";
import { chooseEnglish, editor, openVaultInPage, waitFor } from "../lib/vault.mjs";

// The steps of the page's clock in the automatic sync test: how far ahead of the page's time the
// clock stops, a span well past a typed edit's short delay before it is written, and the sync's
// delay after the write.
const PAUSE_AHEAD_MS = 5000;
const WRITE_WITHIN_MS = 1000;
const SYNC_DELAY_MS = 8000;

const TEXTS = Object.fromEntries(
  ["ru", "en"].map((language) => {
    const d = interfaceTexts(language);
    const ru = language === "ru";
    return [
      language,
      {
        sync: d.cloudSync,
        test: d.testConnectionBtn,
        user: d.webdavUserLabel,
        password: d.webdavPassLabel,
        url: d.webdavUrlLabel,
        apply: d.applySettings,
        pending: d.syncPendingLabel,
        advice401: ru ? "HTTP 401 · Проверьте логин и пароль приложения." : "HTTP 401 · Check your username and app password.",
        ok: /WebDAV OK \(HTTP/,
      },
    ];
  }),
);

async function storedSyncConfigs(page) {
  return page.evaluate(async () => (await window.lumaretHost.invoke("get_app_settings")).sync_configs);
}

async function setLanguage(page, language) {
  if (language === "en") await chooseEnglish(page);
}

// The page's whole text, its field values and its local storage: where a leaked secret would show.
async function everythingInPage(page) {
  return page.evaluate(() => {
    const values = [...document.querySelectorAll("input, textarea")].map((field) => field.value);
    const storage = Object.keys(localStorage).map((key) => key + "=" + localStorage.getItem(key));
    return [document.documentElement.outerHTML, document.body.innerText, ...values, ...storage].join("\n");
  });
}

describe("synchronisation in the interface", () => {
  const worlds = worldPerTest();
  let dav;
  let world;

  before(async () => {
    dav = new ApacheDav();
    await dav.start();
  });

  after(async () => {
    await dav?.dispose();
  });

  beforeEach(() => {
    world = worlds.make({ "Inbox.md": "# Inbox\n\nFirst line.\n" });
  });

  for (const language of ["ru", "en"]) {
    test(`the dialog tests a WebDAV server, shows the 401 advice without the password and stores only when applied (${language})`, async () => {
      const t = TEXTS[language];
      const serve = await world.start();
      const page = await world.page();
      await openVaultInPage(page, serve, world.vault.dir);
      await setLanguage(page, language);

      // By keyboard: with sync not set up, Ctrl+Shift+S opens the dialog.
      await page.locator(".workspace").click();
      await page.keyboard.press("Control+Shift+S");
      const dialog = page.locator(".sync-dialog");
      await dialog.waitFor();
      await dialog.getByRole("combobox", { name: t.sync }).selectOption("webdav");
      await dialog.getByRole("combobox").nth(1).selectOption("custom");
      await dialog.getByLabel(t.url).fill(dav.davUrl);
      await dialog.getByLabel(t.user).fill("tester");
      // A wrong password with characters that percent-encoding changes.
      const wrong = "wr0ng pass/ü";
      await dialog.getByLabel(t.password, { exact: true }).fill(wrong);
      await dialog.getByRole("button", { name: t.test }).click();
      await dialog.locator(".sync-message.tone-error", { hasText: t.advice401 }).waitFor();
      // The field is masked, and the password shows nowhere else on the page.
      assert.equal(await dialog.getByLabel(t.password, { exact: true }).getAttribute("type"), "password");
      const shown = (await everythingInPage(page)).replace(`value="${wrong}"`, "");
      const outsideField = shown.split("\n").filter((line) => line !== wrong).join("\n");
      for (const form of [wrong, encodeURIComponent(wrong), encodeURIComponent(wrong).toLowerCase()]) {
        assert.ok(!outsideField.includes(form), `the password is on the page as ${form}`);
      }

      // Closing unapplied stores nothing.
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(await storedSyncConfigs(page), {});

      // The right password passes the test; applying stores this vault's entry.
      await page.keyboard.press("Control+Shift+S");
      await dialog.waitFor();
      await dialog.getByRole("combobox", { name: t.sync }).selectOption("webdav");
      await dialog.getByRole("combobox").nth(1).selectOption("custom");
      await dialog.getByLabel(t.url).fill(dav.davUrl);
      await dialog.getByLabel(t.user).fill("tester");
      await dialog.getByLabel(t.password, { exact: true }).fill(DAV_PASSWORD);
      await dialog.getByRole("button", { name: t.test }).click();
      await dialog.locator(".sync-message.tone-success", { hasText: t.ok }).waitFor();
      await dialog.getByRole("button", { name: t.apply, exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      const stored = await waitFor(async () => (await storedSyncConfigs(page))[world.vault.dir], { what: "the stored sync settings" });
      assert.equal(stored.provider, "webdav");
      assert.equal(stored.enabled, true);
      assert.equal(stored.webdav_url, dav.davUrl);
      assert.deepEqual(page.errors, []);
    });
  }

  test("the dialog's main flow by keyboard alone: set up, test and apply", async () => {
    const t = TEXTS.en;
    const serve = await world.start();
    const page = await world.page();
    await openVaultInPage(page, serve, world.vault.dir);
    await setLanguage(page, "en");
    // Tabs forward until the focused element answers to `name` (its label or its text).
    const tabTo = async (name) => {
      for (let step = 0; step < 60; step += 1) {
        const here = await page.evaluate(() => {
          const el = document.activeElement;
          const label = el?.id ? document.querySelector(`label[for="${el.id}"]`)?.textContent : el?.closest("label")?.querySelector("span")?.textContent;
          return [label ?? "", el?.textContent ?? "", el?.getAttribute("aria-label") ?? ""];
        });
        if (here.some((text) => text.trim() === name)) return;
        await page.keyboard.press("Tab");
      }
      throw new Error(`no focusable element named ${name}`);
    };
    await page.locator(".workspace").click();
    await page.keyboard.press("Control+Shift+S");
    const dialog = page.locator(".sync-dialog");
    await dialog.waitFor();
    await tabTo(t.sync);
    await page.keyboard.press("ArrowDown");
    await tabTo("Service");
    for (let i = 0; i < 3; i += 1) await page.keyboard.press("ArrowDown");
    await tabTo(t.url);
    await page.keyboard.type(dav.davUrl);
    await tabTo(t.user);
    await page.keyboard.type("tester");
    await tabTo(t.password);
    await page.keyboard.type(DAV_PASSWORD);
    await tabTo(t.test);
    await page.keyboard.press("Enter");
    await dialog.locator(".sync-message.tone-success", { hasText: t.ok }).waitFor();
    await tabTo(t.apply);
    await page.keyboard.press("Enter");
    await dialog.waitFor({ state: "detached" });
    const stored = await waitFor(async () => (await storedSyncConfigs(page))[world.vault.dir], { what: "the stored sync settings" });
    assert.deepEqual([stored.provider, stored.webdav_preset, stored.webdav_url, stored.webdav_username], ["webdav", "custom", dav.davUrl, "tester"]);
    assert.deepEqual(page.errors, []);
  });

  test("typing syncs 8 s after the last write; a failed sync keeps the text on disk and the marker across a reload", async () => {
    const serve = await world.start();
    const page = await world.page();
    // The page's clock flows at first, as loading the page and its editor waits on timers.
    await page.clock.install();
    await openVaultInPage(page, serve, world.vault.dir);
    await page.evaluate(
      async ([vault, config]) => {
        const host = window.lumaretHost;
        const settings = await host.invoke("get_app_settings");
        await host.invoke("save_app_settings", { settings: { ...settings, sync_configs: { [vault]: config } } });
      },
      [world.vault.dir, davConfig(dav)],
    );
    // Every sync the page asks of the back-end, and every request the WebDAV server answers.
    const syncCalls = [];
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === "/__host/invoke" && request.postDataJSON()?.cmd === "sync_vault_now") syncCalls.push(request);
    });
    const davRequests = () => dav.log().length;
    await page.reload();
    await page.locator(".frame").waitFor();
    await page.locator(".restoring").waitFor({ state: "detached" });
    await page.locator(".file-tree [role=treeitem]", { hasText: "Inbox" }).click();
    await editor(page, "Inbox.md").click();
    await page.keyboard.press("Control+End");
    // The clock stops once the note is open, some seconds ahead of the page's time (a pause must lie
    // ahead, and a busy machine may take a while to get there): on the way every timer due runs once,
    // the check at opening among them, which finds nothing pending. From here on no timer of the
    // page fires unless the test moves the clock.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + PAUSE_AHEAD_MS);
    const davBefore = davRequests();
    // The page's time at which the pending marker is stored: the same step starts the sync's timer.
    const markerKey = "lumaret.sync.pending.v1:" + world.vault.dir;
    await page.evaluate((key) => {
      const setItem = Storage.prototype.setItem;
      window.__markedAt = null;
      Storage.prototype.setItem = function (name, value) {
        if (name === key && window.__markedAt === null) window.__markedAt = performance.now();
        return setItem.call(this, name, value);
      };
    }, markerKey);
    await page.keyboard.type(" Typed.");
    // The write goes out after its short delay, and the sync is timed from the write's answer.
    await page.clock.runFor(WRITE_WITHIN_MS);
    await waitFor(() => world.vault.read("Inbox.md").includes("Typed."), { what: "the typed text on disk" });
    const markedAt = await waitFor(() => page.evaluate(() => window.__markedAt), { what: "the pending marker" });
    const marker = () => page.evaluate((key) => localStorage.getItem(key), markerKey);
    const token = await marker();
    assert.match(token, /^\d+-\d+-\d+-\d+$/);
    const status = page.locator(".status-bar .sync-status");
    await status.filter({ hasText: TEXTS.ru.pending }).waitFor();
    // A moment short of the delay, nothing has gone out.
    const now = await page.evaluate(() => performance.now());
    await page.clock.runFor(markedAt + SYNC_DELAY_MS - 1 - now);
    assert.equal(await status.getAttribute("data-tone"), "pending");
    assert.deepEqual([syncCalls.length, davRequests()], [0, davBefore], "nothing is sent before the delay");
    // At the delay the sync starts; the clock flows again for the sync itself.
    await page.clock.runFor(1);
    await waitFor(() => syncCalls.length > 0, { what: "the sync to start" });
    await page.clock.resume();
    // Whatever the sync's answer, the edit stays on disk; only a sync that succeeded clears the
    // marker, and a failed one leaves it for the next session.
    const tone = await waitFor(
      async () => {
        const now = await status.getAttribute("data-tone");
        return now === "ok" || now === "error" ? now : undefined;
      },
      { what: "the sync's end" },
    );
    assert.equal(syncCalls.length, 1);
    const synced = tone === "ok";
    if (synced) await waitFor(() => davRequests() > davBefore, { what: "the sync's requests in the WebDAV server's log" });
    assert.ok(world.vault.read("Inbox.md").includes("Typed."));
    await page.reload();
    await page.locator(".frame").waitFor();
    assert.equal(await marker(), synced ? null : token);
    assert.deepEqual(page.errors, []);
  });

  test("a damaged sync journal brings the review prompt, and its repair clears it", async () => {
    mkdirSync(path.join(world.vault.dir, ".lumaret"), { recursive: true });
    writeFileSync(path.join(world.vault.dir, ".lumaret", "sync_state.json"), "{ this is not a journal");
    const serve = await world.start();
    const page = await world.page();
    await openVaultInPage(page, serve, world.vault.dir);
    const prompt = page.locator(".journal-prompt");
    await prompt.locator("text=Проверьте журнал WebDAV").waitFor();
    await prompt.getByRole("button", { name: "Создать новый журнал" }).click();
    await prompt.locator("text=Сохраним исходный журнал отдельно.").waitFor();
    await prompt.getByRole("button", { name: "Подтвердить" }).click();
    await page.locator(".notice", { hasText: "Журнал проверен. При следующей синхронизации файлы сравнятся заново." }).waitFor();
    await prompt.waitFor({ state: "detached" });
    // The check is healthy now, also after a reload.
    await page.reload();
    await page.locator(".frame").waitFor();
    await page.locator(".restoring").waitFor({ state: "detached" });
    assert.equal(await prompt.count(), 0);
    assert.deepEqual(page.errors, []);
  });
});
