// The AI panel in a real Chromium over lumaret-serve, with the scripted test server on loopback as
// the OpenAI-compatible endpoint recording what each request carried: only the checked excerpts go,
// history only when included, the key only after it was entered for the current address, and the
// answer is shown as text.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageFixture, withSettings } from "../lib/fixture.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { startTestServer } from "../lib/testServer.mjs";
import { fileRow, openVaultInPage, waitFor } from "../lib/vault.mjs";

const TEXTS = {
  ru: { ai: "ИИ", review: "Проверить запрос", send: "Отправить", questionOnly: "Только вопрос", insert: "+ Вставить в заметку", edit: "Изменить", settings: "Настроить" },
  en: { ai: "AI", review: "Review request", send: "Send", questionOnly: "Question only", insert: "+ Insert into note", edit: "Edit question", settings: "Configure" },
};

const NOTES = {
  "Garden.md": "# Garden\n\nTomatoes grow best in the sunny bed by the fence.\n",
  "Kitchen.md": "# Kitchen\n\nTomatoes from the garden make the best sauce.\n",
  "Other.md": "# Other\n\nNothing about vegetables here.\n",
};

const reply = (content, status = 200) => ({
  status,
  headers: [["Content-Type", "application/json"]],
  body: JSON.stringify(status === 200 ? { choices: [{ message: { role: "assistant", content } }] } : { error: { message: content } }),
});

describe("the AI panel", () => {
  let browser;
  let server;
  let world;

  before(async () => {
    browser = await launchBrowser();
    server = await startTestServer();
  });
  after(async () => {
    await server?.stop();
    await browser?.close();
  });
  afterEach(async () => {
    await world?.cleanup();
    world = null;
    await server.clear();
  });

  async function openPanel(language) {
    world = pageFixture(browser, NOTES);
    const serve = await world.start();
    const page = await world.page();
    await openVaultInPage(page, serve, world.vault.dir);
    await withSettings(page, {
      language,
      ai_config: { provider: "custom", base_url: `${server.base}/v1/`, api_key: "", model: " test-model " },
    });
    await fileRow(page, "Garden.md").click();
    await page.locator('.note-view[data-path="Garden.md"]').waitFor();
    await page.locator(`.sidebar-right .view-switch button[aria-label="${TEXTS[language].ai}"]`).click();
    const panel = page.locator(".ai-panel");
    await panel.locator(".ai-recipient", { hasText: `${server.base}/v1/chat/completions` }).waitFor();
    return { page, panel };
  }

  async function ask(page, panel, language, question) {
    await panel.locator(".ai-ask textarea").fill(question);
    await panel.locator(".ai-ask textarea").press("Control+Enter");
    await panel.locator(".ai-review").waitFor();
  }

  const lastBody = async () => {
    const requests = await server.requests();
    return JSON.parse(requests[requests.length - 1].body);
  };

  for (const language of ["ru", "en"]) {
    const t = TEXTS[language];

    test(`a review sends only what stays checked, and the answer goes into the note (${language})`, async () => {
      await server.route("/v1/chat/completions", [reply("Plant them by the fence.\nWater daily.")]);
      const { page, panel } = await openPanel(language);
      await ask(page, panel, language, "  Where do tomatoes grow?  ");
      const sources = panel.locator(".ai-review-sources li");
      await waitFor(async () => ((await sources.count()) >= 2 ? true : undefined), { what: "two sources" });
      const titles = await sources.locator("label span").allInnerTexts();
      assert.ok(titles.includes("[[Garden]]") && titles.includes("[[Kitchen]]"), titles.join(","));
      // Leave Kitchen out, by keyboard.
      const kitchen = sources.filter({ hasText: "[[Kitchen]]" }).locator("input[type=checkbox]");
      await kitchen.focus();
      await page.keyboard.press("Space");
      assert.equal(await kitchen.isChecked(), false);
      await panel.locator("button", { hasText: t.send }).focus();
      await page.keyboard.press("Enter");
      await panel.locator(".ai-review").waitFor({ state: "detached" });

      const body = await lastBody();
      assert.equal(body.model, "test-model");
      const text = JSON.stringify(body.messages);
      assert.match(text, /sunny bed by the fence/);
      assert.doesNotMatch(text, /best sauce/);
      assert.equal(body.messages.at(-1).content, "Where do tomatoes grow?");
      const request = (await server.requests()).at(-1);
      assert.equal(request.path, "/v1/chat/completions");
      assert.equal(request.header("Authorization"), undefined);

      const answer = panel.locator(".ai-assistant").last();
      assert.equal(await answer.locator(".ai-text").innerText(), "Plant them by the fence.\nWater daily.");
      await answer.locator(".ai-sources button", { hasText: "[[Garden]]" }).waitFor();
      await answer.locator("button", { hasText: t.insert }).click();
      await waitFor(() => (/\n\nPlant them by the fence\.\nWater daily\.\n$/.test(world.vault.read("Garden.md")) ? true : undefined), {
        what: "answer written to Garden.md",
      });
      assert.deepEqual(page.errors, []);
    });

    test(`history goes only when included, at most eight messages, and unchecked all is the question alone (${language})`, async () => {
      await server.route("/v1/chat/completions", [reply("ok")]);
      const { page, panel } = await openPanel(language);
      for (let i = 0; i < 6; i += 1) {
        await ask(page, panel, language, `question ${i}`);
        await panel.locator("button", { hasText: t.send }).click();
        await panel.locator(".ai-review").waitFor({ state: "detached" });
      }
      let body = await lastBody();
      // System prompt, excerpts, eight earlier messages and the question.
      const turns = body.messages.filter((message) => message.role !== "system" && !message.content.includes("### [["));
      assert.equal(turns.length, 9);
      assert.equal(turns[0].content, "question 1");

      await ask(page, panel, language, "question alone");
      const review = panel.locator(".ai-review");
      const clear = review.locator(".ai-review-head button");
      if ((await clear.count()) > 0) await clear.click();
      await review.locator(".ai-review-history input[type=checkbox]").uncheck();
      await review.locator(".ai-counts", { hasText: t.questionOnly }).waitFor();
      await review.locator("button", { hasText: t.send }).click();
      await review.waitFor({ state: "detached" });
      body = await lastBody();
      assert.deepEqual(
        body.messages.map((message) => message.role),
        ["system", "user"],
      );
      assert.equal(body.messages[1].content, "question alone");
    });

    test(`the key goes only to the address it was entered for (${language})`, async () => {
      await server.route("/v1/chat/completions", [reply("one")]);
      await server.route("/v2/chat/completions", [reply("two")]);
      const { page, panel } = await openPanel(language);
      await panel.locator("button", { hasText: t.settings }).click();
      const dialog = page.locator(".settings-dialog");
      await dialog.locator('[data-match="aiApiKey"] input').fill("sk-e2e-key");
      await page.keyboard.press("Escape");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await ask(page, panel, language, "with key");
      await panel.locator("button", { hasText: t.send }).click();
      await panel.locator(".ai-review").waitFor({ state: "detached" });
      assert.equal((await server.requests()).at(-1).header("Authorization"), "Bearer sk-e2e-key");

      // A new address starts a new conversation and has no key.
      await panel.locator("button", { hasText: t.settings }).click();
      await dialog.locator('[data-match="aiBaseUrl"] input').fill(`${server.base}/v2`);
      await dialog.locator(".settings-banner", { hasText: `${server.base}/v2` }).waitFor();
      assert.equal(await dialog.locator('[data-match="aiApiKey"] input').isDisabled(), true);
      await dialog.locator(".settings-banner button.primary").click();
      await dialog.locator(".settings-banner").waitFor({ state: "detached" });
      assert.equal(await dialog.locator('[data-match="aiApiKey"] input').inputValue(), "");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      assert.equal(await panel.locator(".ai-message").count(), 0);
      await ask(page, panel, language, "without key");
      await panel.locator("button", { hasText: t.send }).click();
      await panel.locator(".ai-review").waitFor({ state: "detached" });
      const request = (await server.requests()).at(-1);
      assert.equal(request.path, "/v2/chat/completions");
      assert.equal(request.header("Authorization"), undefined);
      const settings = await page.evaluate(() => window.lumaretHost.invoke("get_app_settings"));
      assert.equal(settings.ai_config.api_key, "");
      // The key was never put into the page's storage.
      assert.equal(await page.evaluate(() => JSON.stringify({ ...localStorage }).includes("sk-e2e")), false);

      // A key for plain http to another computer is refused before any request, where it was sent.
      const before = (await server.requests()).length;
      await panel.locator("button", { hasText: t.settings }).click();
      await dialog.locator('[data-match="aiBaseUrl"] input').fill("http://example.com/v1");
      await dialog.locator(".settings-banner button.primary").click();
      await dialog.locator('[data-match="aiApiKey"] input').fill("sk-plain");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      await ask(page, panel, language, "over plain http");
      await panel.locator("button", { hasText: t.send }).click();
      await panel
        .locator(".ai-review .ai-error", { hasText: "Credentials are sent only over https or to this computer. Use an https address." })
        .waitFor();
      assert.equal((await server.requests()).length, before);
    });

    test(`a server error keeps the review, and a script-laden answer runs nothing (${language})`, async () => {
      await server.route("/v1/chat/completions", [
        reply("overloaded", 500),
        reply('<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>'),
      ]);
      const { page, panel } = await openPanel(language);
      await ask(page, panel, language, "anything");
      await panel.locator("button", { hasText: t.send }).click();
      await panel.locator(".ai-review .ai-error", { hasText: "AI HTTP 500: overloaded" }).waitFor();
      await panel.locator("button", { hasText: t.send }).click();
      await panel.locator(".ai-review").waitFor({ state: "detached" });
      const answer = panel.locator(".ai-assistant .ai-text").last();
      assert.equal(await answer.innerText(), '<img src=x onerror="window.__pwned=1"><script>window.__pwned=2</script>');
      assert.equal(await panel.locator(".ai-assistant img, .ai-assistant script").count(), 0);
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    });
  }
});
