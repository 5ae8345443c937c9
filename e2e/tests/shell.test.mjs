// The window shell as the page sees it, through lumaret-serve in a real Chromium.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { launchBrowser, startServe } from "../lib/serve.mjs";

describe("the page in lumaret-serve", () => {
  let serve;
  let browser;
  let page;
  const consoleErrors = [];

  before(async () => {
    serve = await startServe();
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on("pageerror", (error) => consoleErrors.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") consoleErrors.push(message.text());
    });
    await page.goto(serve.url);
  });

  after(async () => {
    await browser?.close();
    await serve?.stop();
  });

  test("loads and shows the product and the back-end's version", async () => {
    await page.waitForFunction(() => document.title === "Lumaret 1.0.1", null, { timeout: 20000 });
    assert.equal(await page.textContent("h1"), "Lumaret");
    assert.equal(await page.textContent("#app-version"), "Версия 1.0.1");
    assert.deepEqual(consoleErrors, [], "no script error and no policy violation");
  });

  test("an unknown command and a refused built-in fail with their texts", async () => {
    const errors = await page.evaluate(async () => {
      const failure = (cmd, args) => window.lumaretHost.invoke(cmd, args).then(() => "resolved", (e) => e);
      return [
        await failure("no_such_command", {}),
        await failure("plugin:window|close", {}),
        await failure("plugin:global-shortcut|register", { shortcut: "Ctrl+Alt+Space" }),
        await failure("plugin:menu|new", {}),
      ];
    });
    assert.deepEqual(errors, [
      "Command no_such_command not found",
      "Command plugin:window|close not allowed by ACL",
      "Command plugin:global-shortcut|register not allowed by ACL",
      "Command plugin:menu|new is not available on this platform",
    ]);
  });

  test("the bridge cannot be replaced by the page", async () => {
    const same = await page.evaluate(() => {
      const before = window.lumaretHost;
      try {
        window.lumaretHost = { platform: "linux", invoke: async () => "forged" };
      } catch {
        // Strict code throws; either way the bridge must stay.
      }
      return window.lumaretHost === before && Object.isFrozen(before);
    });
    assert.equal(same, true);
  });

  test("a back-end event reaches the page's listener", async () => {
    await page.evaluate(async () => {
      window.__captures = [];
      await window.lumaretHost.listen("open-quick-capture", (payload) => window.__captures.push(payload));
    });
    const answer = await serve.post("/__host/shortcut");
    assert.equal(answer.status, 200);
    await page.waitForFunction(() => window.__captures.length === 1, null, { timeout: 20000 });
    assert.deepEqual(await page.evaluate(() => window.__captures), [null]);
  });

  test("what a command sends before it answers reaches the page before its answer", async () => {
    const log = await page.evaluate(async () => {
      const seen = [];
      const unlisten = await window.lumaretHost.listen("order-check", (n) => seen.push(`event ${n}`));
      for (let n = 0; n < 30; n += 1) {
        await window.lumaretHost.invoke("plugin:event|emit", { event: "order-check", payload: n });
        seen.push(`answer ${n}`);
      }
      unlisten();
      return seen;
    });
    const expected = [];
    for (let n = 0; n < 30; n += 1) expected.push(`event ${n}`, `answer ${n}`);
    assert.deepEqual(log, expected);
  });

  test("dialog answers queued by the test come back from the shell's dialogs", async () => {
    assert.equal((await serve.post("/__host/dialog", { answers: ["/tmp/Vault", null] })).status, 200);
    const answers = await page.evaluate(async () => [
      await window.lumaretHost.invoke("plugin:dialog|open", { options: { directory: true, multiple: false } }),
      await window.lumaretHost.invoke("plugin:dialog|save", { options: { defaultPath: "Note.html" } }),
    ]);
    assert.deepEqual(answers, ["/tmp/Vault", null]);
  });

  test("a close request goes through the page, which destroys the window and so ends the server", async () => {
    assert.equal((await serve.post("/__host/close")).status, 200);
    let timer;
    const result = await Promise.race([
      serve.exited,
      new Promise((resolve) => {
        timer = setTimeout(() => resolve("still running"), 10000);
      }),
    ]);
    clearTimeout(timer);
    assert.deepEqual(result, { code: 0, signal: null });
  });
});

describe("lumaret-serve as a process", () => {
  test("prints one ready line and exits 0 on SIGTERM", async () => {
    const serve = await startServe();
    assert.match(serve.line, /^lumaret-serve: http:\/\/127\.0\.0\.1:\d+\/#token=/);
    const page = await fetch(serve.base + "/");
    assert.equal(page.status, 200);
    assert.equal(
      page.headers.get("content-security-policy"),
      "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'; " +
        "img-src 'self' data: blob:; font-src 'self' data:; style-src 'self' 'unsafe-inline'; connect-src 'self'",
    );
    assert.deepEqual(await serve.stop(), { code: 0, signal: null });
  });
});
