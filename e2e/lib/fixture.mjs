// One test's world: a vault, the lumaret-serve processes it starts and the browser contexts it
// opens, all stopped and removed again by `cleanup`, plus the settings change that survives the
// page's own late saves.

import { rmSync } from "node:fs";
import { after, afterEach, before } from "node:test";
import { launchBrowser, startServe } from "./serve.mjs";
import { makeVault } from "./vault.mjs";

export function pageFixture(browser, files, { viewport = { width: 1400, height: 860 } } = {}) {
  const state = { vault: makeVault(files), serves: [], contexts: [] };
  state.start = async (options) => {
    const serve = await startServe(options);
    state.serves.push(serve);
    return serve;
  };
  state.page = async (size = viewport) => {
    const context = await browser.newContext({ viewport: size });
    state.contexts.push(context);
    const page = await context.newPage();
    page.errors = [];
    page.on("pageerror", (error) => page.errors.push(String(error)));
    return page;
  };
  state.cleanup = async () => {
    for (const context of state.contexts) await context.close().catch(() => {});
    for (const serve of state.serves) await serve.stop().catch(() => {});
    // A restarted server shares its home with the first one and does not own it, so every home
    // seen is removed here once all of them have stopped.
    for (const home of new Set(state.serves.map((serve) => serve.home))) rmSync(home, { recursive: true, force: true });
    state.vault.remove();
  };
  return state;
}

// The hooks of a suite whose tests each have a world of their own: one browser for the whole suite,
// and `make(files, options)` for a test's world, which is cleaned up after that test.
export function worldPerTest() {
  const worlds = { browser: null, current: null };
  before(async () => {
    worlds.browser = await launchBrowser();
  });
  after(async () => {
    await worlds.browser?.close();
  });
  afterEach(async () => {
    await worlds.current?.cleanup();
    worlds.current = null;
  });
  worlds.make = (files, options) => (worlds.current = pageFixture(worlds.browser, files, options));
  return worlds;
}

// Changes settings through the back-end as the settings dialog would, then reloads the page. The
// page may still have a workspace save of its own on the way, written from the settings it held,
// which can land after this change; so the stored settings are read back once the reloaded page has
// restored its workspace, and the change is made again until it holds.
export async function withSettings(page, change) {
  for (let attempt = 0; attempt < 5; attempt += 1) {
    await page.evaluate(async (partial) => {
      const host = window.lumaretHost;
      const settings = await host.invoke("get_app_settings");
      await host.invoke("save_app_settings", { settings: { ...settings, ...partial } });
    }, change);
    await page.reload();
    await page.locator(".frame").waitFor();
    await page.locator(".restoring").waitFor({ state: "detached" });
    const held = await page.evaluate(async (partial) => {
      const settings = await window.lumaretHost.invoke("get_app_settings");
      // Records (the AI settings) compare by their JSON text, in the back-end's key order.
      return Object.entries(partial).every(([key, value]) => JSON.stringify(settings[key]) === JSON.stringify(value));
    }, change);
    if (held) {
      // The page started from the stored settings that hold the change.
      if (change.theme) await page.locator(`:root[data-theme="${change.theme}"]`).waitFor({ state: "attached" });
      return;
    }
  }
  throw new Error(`settings ${JSON.stringify(change)} did not hold`);
}
