// The settings dialog, help, quick capture and the update notice in a real Chromium over
// lumaret-serve, driven by the keyboard, in both languages.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { pageFixture, withSettings } from "../lib/fixture.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { makeTestCertificates, startTestServer } from "../lib/testServer.mjs";
import { editor, editorText, fileRow, openVaultInPage, waitFor } from "../lib/vault.mjs";

const TEXTS = {
  ru: { settings: "Настройки", theme: "Тема", english: "English", help: "Справка", capture: "Быстрая запись", daily: "В ежедневную заметку", noUpdates: "Доступных обновлений нет.", banner: "Вышла новая версия Lumaret", install: "Установить", check: "Проверить обновления", updates: "Обновления" },
  en: { settings: "Settings", theme: "Theme", english: "English", help: "Help", capture: "Quick capture", daily: "To daily note", noUpdates: "No updates available.", banner: "A new version of Lumaret is out", install: "Install", check: "Check for updates", updates: "Updates" },
};

const two = (n) => String(n).padStart(2, "0");
const today = () => {
  const d = new Date();
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
};

async function openIn(world, language, options = {}) {
  const serve = await world.start(options.serve);
  const page = await world.page();
  await openVaultInPage(page, serve, world.vault.dir);
  if (language === "en") await withSettings(page, { language: "en" });
  return { serve, page };
}

describe("settings, help and quick capture", () => {
  let browser;
  let world;

  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    await world?.cleanup();
    world = null;
  });

  for (const language of ["ru", "en"]) {
    const t = TEXTS[language];

    test(`the settings search works by keyboard alone (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n" });
      const { page } = await openIn(world, language);
      await page.keyboard.press("Control+Comma");
      const dialog = page.locator(".settings-dialog");
      await dialog.waitFor();
      const search = dialog.locator(".settings-search input");
      await waitFor(async () => (await search.evaluate((input) => document.activeElement === input)) || undefined, { what: "search focused" });

      await page.keyboard.type("dark");
      await waitFor(async () => ((await dialog.locator("[data-match]").count()) === 1 ? true : undefined), { what: "one match" });
      assert.equal(await dialog.locator('[data-match="theme"]').count(), 1);
      // Enter goes to the row's pressed button: the current theme.
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-pressed")), "true");

      // Ctrl+F goes back to the field; "ai" leaves only the assistant's rows, the arrows wrap.
      await page.keyboard.press("Control+KeyF");
      await page.keyboard.type(language === "ru" ? "ии" : "ai");
      await waitFor(async () => ((await dialog.locator("[data-match]").count()) === 4 ? true : undefined), { what: "four AI rows" });
      assert.deepEqual(
        await dialog.locator("[data-match]").evaluateAll((rows) => rows.map((row) => row.dataset.match)),
        ["aiProvider", "aiBaseUrl", "aiModel", "aiApiKey"],
      );
      await page.keyboard.press("ArrowUp");
      await dialog.locator('.settings-current[data-match="aiApiKey"]').waitFor();
      await dialog.locator(".settings-counter", { hasText: "4 / 4" }).waitFor();
      await page.keyboard.press("ArrowDown");
      await dialog.locator('.settings-current[data-match="aiProvider"]').waitFor();

      // A query without matches offers to clear it; Escape clears a query before it closes.
      await page.keyboard.type("zzzz");
      await dialog.locator(".settings-empty").waitFor();
      await page.keyboard.press("Escape");
      assert.equal(await search.inputValue(), "");
      await dialog.locator('.settings-sections [role="tab"][aria-selected="true"]').waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.deepEqual(page.errors, []);
    });

    test(`sections, language, line numbers and font size apply at once and survive a restart (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n\nText.\n" });
      // The home outlives the first server; the fixture removes it at the end.
      const { serve, page } = await openIn(world, language, { serve: { keepHome: true } });
      await fileRow(page, "Note.md").click();
      await editor(page, "Note.md").waitFor();
      await page.keyboard.press("Control+Comma");
      const dialog = page.locator(".settings-dialog");
      await dialog.waitFor();

      // The section list: Tab reaches it, ArrowUp wraps to the last section, Home to the first.
      const tabs = dialog.locator('.settings-sections [role="tab"]');
      await tabs.first().focus();
      await page.keyboard.press("ArrowUp");
      await dialog.locator(".hotkeys-table").waitFor();
      await page.keyboard.press("Home");
      await dialog.locator('[data-match="theme"]').waitFor();
      await page.keyboard.press("ArrowDown");
      await dialog.locator('[data-match="fontSize"]').waitFor();

      // Line numbers reach the open editor.
      await dialog.locator('[data-match="lineNumbers"] input').focus();
      await page.keyboard.press("Space");
      await page.locator('.note-view[data-path="Note.md"] .cm-lineNumbers').waitFor();
      // The font size slider moves by one pixel per key.
      await dialog.locator('[data-match="fontSize"] input').focus();
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await dialog.locator('[data-match="fontSize"] output', { hasText: "18 px" }).waitFor();
      await waitFor(
        async () => ((await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--editor-font-size").trim())) === "18px" ? true : undefined),
        { what: "font size applied" },
      );

      // The other language: everything re-renders without a reload.
      await page.keyboard.press("Home");
      await dialog.locator('[role="tab"]').first().focus();
      await page.keyboard.press("Home");
      const other = language === "ru" ? "English" : "Русский";
      await dialog.locator('[data-match="language"] button', { hasText: other }).focus();
      await page.keyboard.press("Enter");
      const otherTitle = language === "ru" ? "Settings" : "Настройки";
      await dialog.locator("h2", { hasText: otherTitle }).waitFor();
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await page.locator(".save-state", { hasText: language === "ru" ? "Saved" : "Сохранено" }).waitFor();

      // After a restart on the same home the choice holds.
      await serve.stop();
      const again = await world.start({ home: serve.home });
      const next = await world.page();
      await next.goto(again.url);
      await next.locator(".frame").waitFor();
      await next.locator(`:root[lang="${language === "ru" ? "en" : "ru"}"]`).waitFor({ state: "attached" });
      await next.keyboard.press("Control+Comma");
      await next.locator(".settings-dialog h2", { hasText: otherTitle }).waitFor();
      assert.deepEqual(page.errors, []);
    });

    test(`the AI address is a draft and a provider change asks first (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n" });
      const { page } = await openIn(world, language);
      await page.keyboard.press("Control+Comma");
      const dialog = page.locator(".settings-dialog");
      await dialog.locator(".settings-search input").fill("url");
      const address = dialog.locator('[data-match="aiBaseUrl"] input');
      await address.fill("https://example.com/v1?x=1");
      await dialog.locator(".settings-banner.invalid").waitFor();
      await dialog.locator(".settings-search input").fill("");
      await dialog.locator('[role="tab"]').nth(3).click();
      assert.equal(await dialog.locator('[data-match="aiApiKey"] input').isDisabled(), true);
      await dialog.locator('[data-match="aiBaseUrl"] input').fill("http://127.0.0.1:11434/v1/");
      // The same destination as the stored one is no draft.
      await dialog.locator(".settings-banner").waitFor({ state: "detached" });
      const key = dialog.locator('[data-match="aiApiKey"] input');
      assert.equal(await key.isDisabled(), false);
      await key.fill("sk-secret");
      await waitFor(async () => ((await page.evaluate(async () => (await window.lumaretHost.invoke("get_app_settings")).ai_config.api_key)) === "sk-secret" ? true : undefined), { what: "key stored" });

      await dialog.locator('[data-match="aiProvider"] button', { hasText: "OpenAI" }).click();
      const confirm = dialog.locator(".settings-confirm");
      await confirm.waitFor();
      await page.keyboard.press("Enter");
      await confirm.waitFor({ state: "detached" });
      await waitFor(
        async () => {
          const ai = await page.evaluate(async () => (await window.lumaretHost.invoke("get_app_settings")).ai_config);
          return ai.provider === "openai" && ai.api_key === "" && ai.model === "gpt-4o-mini" ? true : undefined;
        },
        { what: "provider changed" },
      );
      // Without a key the next change goes through at once.
      await dialog.locator('[data-match="aiProvider"] button', { hasText: "Gemini" }).click();
      assert.equal(await dialog.locator(".settings-confirm").count(), 0);
      // The stored key is never put back into the page.
      assert.equal(await key.inputValue(), "");
      assert.deepEqual(page.errors, []);
    });

    test(`the narrow layout chooses the section from a list (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n" }, { viewport: { width: 700, height: 800 } });
      const { page } = await openIn(world, language);
      await page.keyboard.press("Control+Comma");
      const dialog = page.locator(".settings-dialog");
      const choice = dialog.locator(".settings-section-choice select");
      await choice.waitFor();
      assert.equal(await dialog.locator(".settings-section-choice span").innerText(), language === "ru" ? "Раздел настроек" : "Settings section");
      await choice.selectOption("ai");
      await dialog.locator('[data-match="aiProvider"]').waitFor();
    });

    test(`help toggles with F1 and copies an example (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n" });
      const { page } = await openIn(world, language);
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      await page.keyboard.press("F1");
      const dialog = page.locator(".help-dialog");
      await dialog.locator("h2", { hasText: t.help }).waitFor();
      await dialog.locator('[role="tab"]').nth(3).click();
      const copy = dialog.locator(".help-example button").first();
      await copy.click();
      await copy.filter({ hasText: language === "ru" ? "Скопировано" : "Copied" }).waitFor();
      assert.match(await page.evaluate(() => navigator.clipboard.readText()), /^\[\[/);
      await dialog.locator('[role="tab"]').nth(5).click();
      await dialog.locator(".hotkeys-table td", { hasText: "Ctrl+Alt+Space" }).waitFor();
      await page.keyboard.press("F1");
      await dialog.waitFor({ state: "detached" });
    });

    test(`quick capture from the shortcut writes the inbox and today's note (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n", "Входящие.md": "# Inbox\n" });
      const { serve, page } = await openIn(world, language);
      // The inbox is open: its editor shows the capture at once.
      await fileRow(page, "Входящие.md").click();
      await editor(page, "Входящие.md").waitFor();
      assert.equal((await serve.post("/__host/shortcut")).status, 200);
      const dialog = page.locator(".capture-dialog");
      await dialog.waitFor();
      const field = dialog.locator("textarea");
      await waitFor(async () => (await field.evaluate((node) => document.activeElement === node)) || undefined, { what: "capture field focused" });
      await page.keyboard.type("first thought");
      await page.keyboard.press("Control+Enter");
      await dialog.waitFor({ state: "detached" });
      assert.match(world.vault.read("Входящие.md") ?? "", /^# Inbox\n[\s\S]*^- \d\d:\d\d first thought$/m);
      await waitFor(async () => (/first thought/.test(await editorText(page, "Входящие.md")) ? true : undefined), { what: "editor updated" });

      // The daily target, chosen by keyboard.
      await serve.post("/__host/shortcut");
      await dialog.waitFor();
      await dialog.locator("button", { hasText: t.daily }).focus();
      await page.keyboard.press("Enter");
      await dialog.locator(".capture-target", { hasText: `Ежедневник/${today()}.md` }).waitFor();
      await field.focus();
      await page.keyboard.type("daily thought");
      await page.keyboard.press("Control+Enter");
      await dialog.waitFor({ state: "detached" });
      assert.match(world.vault.read(`Ежедневник/${today()}.md`) ?? "", /daily thought/);
      assert.deepEqual(page.errors, []);
    });

    test(`a capture while a move runs is refused and the draft kept (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n", "Moved.md": "# Moved\n", "dest/Keep.md": "# Keep\n" });
      const { serve, page } = await openIn(world, language);
      // The move's command is held on its way to the back-end until the test lets it go, so the
      // capture is certain to come while the move runs.
      let seen;
      const held = new Promise((resolve) => (seen = resolve));
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      await page.route("**/__host/invoke", async (route) => {
        if (route.request().postDataJSON()?.cmd === "rename_entry") {
          seen();
          await gate;
        }
        await route.continue();
      });
      await fileRow(page, "Moved.md").dragTo(fileRow(page, "dest"));
      await held;
      await serve.post("/__host/shortcut");
      const dialog = page.locator(".capture-dialog");
      await dialog.locator("textarea").waitFor();
      await page.keyboard.type("during the move");
      await page.keyboard.press("Control+Enter");
      await dialog.locator(".capture-error", { hasText: language === "ru" ? "Повторите после завершения операции" : "Try again once the operation finishes" }).waitFor();
      assert.equal(await dialog.locator("textarea").inputValue(), "during the move");
      assert.equal(world.vault.read("Входящие.md"), null);
      release();
      await waitFor(() => (world.vault.read("dest/Moved.md") !== null ? true : undefined), { what: "the move" });
      await page.locator(".file-tree [data-path='dest/Moved.md']").waitFor({ state: "attached" });
      // The operation ends a moment after its file moved; the capture is tried until it goes.
      await waitFor(
        async () => {
          if ((await dialog.count()) === 0) return true;
          await dialog.locator("textarea").press("Control+Enter", { timeout: 1000 }).catch(() => undefined);
          return undefined;
        },
        { every: 100, what: "the capture after the move" },
      );
      assert.match(world.vault.read("Входящие.md"), /during the move/);
    });

    test(`a shared text opens quick capture and its file goes only after the append (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n" });
      const { serve, page } = await openIn(world, language);
      const shares = path.join(serve.home, "data", "com.lumaret.notes");
      mkdirSync(shares, { recursive: true });
      writeFileSync(path.join(shares, "pending_share_e2e1.txt"), "shared from elsewhere");
      await page.evaluate(() => window.dispatchEvent(new Event("focus")));
      const dialog = page.locator(".capture-dialog");
      await dialog.locator(".capture-share-text", { hasText: "shared from elsewhere" }).waitFor();
      // Still there while the dialog waits for the user.
      assert.equal(existsSync(path.join(shares, "pending_share_e2e1.txt")), true);
      await dialog.locator("button", { hasText: language === "ru" ? "Добавить к черновику" : "Add to draft" }).click();
      await dialog.locator("textarea").press("Control+Enter");
      await dialog.waitFor({ state: "detached" });
      assert.match(world.vault.read("Входящие.md") ?? "", /shared from elsewhere/);
      await waitFor(() => (readdirSync(shares).some((name) => name.startsWith("pending_share_")) ? undefined : true), { what: "share acknowledged" });
    });
  }
});

describe("updates", () => {
  let browser;
  let world;
  let tls;
  let feed;

  before(async () => {
    browser = await launchBrowser();
    tls = makeTestCertificates();
    feed = await startTestServer({ tls });
  });
  after(async () => {
    await feed?.stop();
    tls?.remove();
    await browser?.close();
  });
  afterEach(async () => {
    await world?.cleanup();
    world = null;
    await feed.clear();
  });

  const serveArgs = () => ({ args: ["--update-host", feed.host, "--update-ca", tls.ca] });
  const offer = (version, sha) =>
    JSON.stringify({
      version,
      linux_version: version,
      linux_channel: "stable",
      linux_url: `${feed.base}/lumaret/files/Lumaret_${version}_amd64.deb`,
      linux_sha256: sha,
      notes: "First line\nSecond line",
    });

  for (const language of ["ru", "en"]) {
    const t = TEXTS[language];

    test(`an offer shows the notice after 4.5 s and Install opens the updates section (${language})`, async () => {
      world = pageFixture(browser, {});
      await feed.route("/lumaret/latest.json", [{ body: offer("9.0.0", "0".repeat(64)) }]);
      const serve = await world.start(serveArgs());
      const page = await world.page();
      // The language is stored before the page first loads, through the host's own command endpoint.
      const invoke = async (cmd, args) => (await (await serve.post("/__host/invoke", { cmd, args })).json()).ok;
      await invoke("save_app_settings", { settings: { ...(await invoke("get_app_settings")), language } });
      // The page's time moves only when the test moves it. It stops a minute ahead of now, never at
      // a fixed date, which would lie in the past once that day has come.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 60000);
      await page.goto(serve.url);
      await page.locator(`.start-screen:lang(${language})`).waitFor();
      await page.clock.runFor(4400);
      assert.equal((await feed.requests()).length, 0);
      await page.clock.runFor(200);
      const notice = page.locator(".update-notice");
      await notice.locator("text=" + t.banner).waitFor();
      await notice.locator("text=v9.0.0").waitFor();
      await notice.locator("button", { hasText: t.install }).focus();
      await page.keyboard.press("Enter");
      await notice.waitFor({ state: "detached" });
      await page.locator(".settings-dialog .settings-updates").waitFor();
    });

    test(`the updates section checks, and a wrong digest is refused (${language})`, async () => {
      world = pageFixture(browser, { "Note.md": "# Note\n" });
      await feed.route("/lumaret/latest.json", [{ body: offer("1.0.1", "b".repeat(64)) }]);
      const { page } = await openIn(world, language, { serve: serveArgs() });
      await page.keyboard.press("Control+Comma");
      const dialog = page.locator(".settings-dialog");
      await dialog.locator('[role="tab"]', { hasText: t.updates }).click();
      await dialog.locator(".settings-updates", { hasText: "Linux" }).waitFor();
      await dialog.locator("button", { hasText: t.check }).click();
      await dialog.locator("text=" + t.noUpdates).waitFor();

      await feed.route("/lumaret/latest.json", [{ body: offer("9.0.0", "a".repeat(64)) }]);
      await feed.route("/lumaret/files/Lumaret_9.0.0_amd64.deb", [{ body: "not the package" }]);
      await dialog.locator("button", { hasText: t.check }).click();
      const offered = dialog.locator(".settings-offer");
      await offered.locator("text=v9.0.0").waitFor();
      assert.equal(await offered.locator(".settings-notes").innerText(), "First line\nSecond line");
      await offered.locator("button", { hasText: t.install }).click();
      await dialog.locator(".settings-error", { hasText: "Installer SHA-256 mismatch. Installation cancelled." }).waitFor();
    });
  }
});
