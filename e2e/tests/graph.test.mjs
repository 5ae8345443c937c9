// The graph view in a real Chromium against lumaret-serve: the graph tab in the workspace (Ctrl+G,
// its statuses, a click on a node), and the graph canvas on a page of its own
// (frontend/src/views/graph/harness) where node positions are known, for clicks, focus, dragging,
// the wheel, pinching, the device pixel ratio and reduced motion.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import path from "node:path";
import { FRONTEND_DIR, testPageSuite } from "../lib/harness.mjs";
import { pageFixture, withSettings } from "../lib/fixture.mjs";
import { SMALL_GRAPH as SMALL } from "../lib/graphVault.mjs";
import { makeVault, openVaultInPage, waitFor } from "../lib/vault.mjs";

const HARNESS = "/__graph_harness/";
const harnessRoot = path.join(FRONTEND_DIR, "src/views/graph/harness");

const TEXTS = {
  ru: { building: "Построение графа…", updating: "Обновление графа…" },
  en: { building: "Building graph…", updating: "Updating graph…" },
};

describe("the graph view in Chromium", () => {
  const harness = testPageSuite({ root: harnessRoot, prefix: HARNESS, name: "graph" });

  for (const language of ["ru", "en"]) {
    test(`Ctrl+G opens the graph tab with its statuses, and a click on the only node opens it (${language})`, async () => {
      const world = pageFixture(harness.browser, { "Only.md": "# Only\n\nA single note.\n" }, { viewport: { width: 1300, height: 820 } });
      try {
        const own = await world.start();
        const page = await world.page();
        await openVaultInPage(page, own, world.vault.dir);
        if (language === "en") await withSettings(page, { language: "en" });
        // The status bar is revealed after the panes; once it is there, the view's box stays put
        // between measuring it and clicking into it.
        await page.locator(".status-bar").waitFor();
        // Every status the graph shows is collected as it appears, however briefly.
        await page.evaluate(() => {
          window.__statuses = [];
          new MutationObserver(() => {
            for (const status of document.querySelectorAll(".graph-view [role=status]")) {
              const text = status.textContent;
              if (window.__statuses.at(-1) !== text) window.__statuses.push(text);
            }
          }).observe(document.body, { childList: true, subtree: true, characterData: true });
        });
        await page.locator(".tab-strip").click({ position: { x: 2, y: 2 } });
        await page.keyboard.press("Control+g");
        const canvas = page.locator(".graph-view canvas.graph-main");
        await canvas.waitFor();
        await waitFor(() => page.evaluate(() => document.querySelector(".graph-view")?.dataset.phase === "ready"), { what: "the graph's layout" });
        const statuses = await page.evaluate(() => window.__statuses);
        assert.equal(statuses[0], TEXTS[language].building, `statuses seen: ${JSON.stringify(statuses)}`);
        assert.equal(await page.locator(".graph-view [role=status]").count(), 0, "no status once drawn");
        // The first display zooms in towards the fit about the centre, where a single node stays (it
        // has no neighbours to float among), so it is clicked there at once.
        const box = await canvas.boundingBox();
        await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await page.locator('.note-view[data-path="Only.md"]').waitFor();

        assert.deepEqual(page.errors, []);
      } finally {
        await world.cleanup();
      }
    });
  }

  async function openHarness(files, { reducedMotion = "no-preference", language = "ru", viewport = { width: 1000, height: 700 } } = {}) {
    const vault = makeVault(files);
    const context = await harness.context({ viewport, reducedMotion, hasTouch: true });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    await page.goto(harness.url({ vault: vault.dir, lang: language }));
    await page.waitForFunction(() => window.__graph?.status === "ready", null, { timeout: 30000 });
    await page.evaluate(() => window.__graph.show());
    await waitFor(() => page.evaluate(() => window.__graph.nodeCount() > 0 && window.__graph.stepsLeft() === 0 && !window.__graph.animating()), {
      what: "a settled graph",
    });
    const g = (name, ...args) => page.evaluate(([n, a]) => window.__graph[n](...a), [name, args]);
    return { vault, context, page, errors, g, close: async () => (await context.close(), vault.remove()) };
  }

  test("a click on an unresolved node creates the note on disk; Shift+click focuses and clears the focus", async () => {
    const h = await openHarness(SMALL);
    try {
      const missing = await h.g("screenOf", "unresolved:missing note");
      await h.page.mouse.click(missing.x, missing.y);
      await waitFor(() => existsSync(h.vault.file("Missing note.md")), { what: "the created note" });
      const events = await h.page.evaluate(() => window.__graph.events);
      assert.deepEqual(events.slice(0, 1), [{ create: "Missing note" }]);
      // Indexed again, the graph keeps its drawing while it updates, and the target is now a note.
      await h.page.evaluate(() => {
        window.__statuses = [];
        new MutationObserver(() => {
          const text = document.querySelector(".graph-view [role=status]")?.textContent;
          if (text && window.__statuses.at(-1) !== text) window.__statuses.push(text);
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await h.page.evaluate(() => window.__graph.load());
      await waitFor(() => h.page.evaluate(() => window.__graph.positions()["Missing note.md"] !== undefined), { what: "the created note in the graph" });
      // A small graph may be ready before the status is drawn at all; it must never fall back to
      // building from nothing while the old drawing is there.
      const seen = await h.page.evaluate(() => window.__statuses);
      assert.ok(seen.every((text) => text === TEXTS.ru.updating), `statuses seen: ${JSON.stringify(seen)}`);
      await waitFor(() => h.page.evaluate(() => window.__graph.stepsLeft() === 0 && !window.__graph.animating()), { what: "the graph settled again" });

      await h.page.evaluate(() => window.__graph.frames());
      const alpha = await h.g("screenOf", "Alpha.md");
      const under = await h.g("nodeAtPage", alpha.x, alpha.y);
      await h.page.keyboard.down("Shift");
      await h.page.mouse.click(alpha.x, alpha.y);
      await h.page.keyboard.up("Shift");
      assert.equal(await h.g("focused"), "Alpha.md", `node under the pointer: ${under}, camera ${JSON.stringify(await h.g("camera"))}`);
      await waitFor(async () => !(await h.g("animating")), { what: "the focus move" });
      const again = await h.g("screenOf", "Alpha.md");
      await h.page.keyboard.down("Shift");
      await h.page.mouse.click(again.x, again.y);
      await h.page.keyboard.up("Shift");
      assert.equal(await h.g("focused"), null);
      await waitFor(async () => !(await h.g("animating")), { what: "the fit after clearing the focus" });

      const beta = await h.g("screenOf", "Beta.md");
      await h.page.mouse.click(beta.x, beta.y);
      await waitFor(() => h.page.evaluate(() => window.__graph.events.some((e) => e.open === "Beta.md")), { what: "the open request" });
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  test("dragging a node moves it and its neighbours; the wheel keeps the point under the pointer; two fingers pinch", async () => {
    const h = await openHarness(SMALL);
    try {
      const before = await h.g("positions");
      const from = await h.g("screenOf", "Gamma.md");
      await h.page.mouse.move(from.x, from.y);
      await h.page.mouse.down();
      for (let i = 1; i <= 12; i += 1) await h.page.mouse.move(from.x + i * 12, from.y + i * 6);
      // Held at the pointer while the simulation lets its neighbour follow.
      await h.page.evaluate(() => window.__graph.frames());
      const held = await h.g("screenOf", "Gamma.md");
      assert.ok(Math.hypot(held.x - (from.x + 144), held.y - (from.y + 72)) < 1, `the dragged node is under the pointer: ${JSON.stringify(held)}`);
      const during = await h.g("positions");
      const moved = (id) => Math.hypot(during[id].x - before[id].x, during[id].y - before[id].y);
      assert.ok(moved("Delta.md") > 1, `its neighbour followed by ${moved("Delta.md")}`);
      await h.page.mouse.up();
      await waitFor(async () => (await h.g("stepsLeft")) === 0, { what: "the simulation after the drag" });

      const at = { x: 420, y: 330 };
      await h.page.mouse.move(at.x, at.y);
      const point = await h.g("graphAt", at.x, at.y);
      const zoom = (await h.g("camera")).zoom;
      await h.page.mouse.wheel(0, -120);
      await waitFor(async () => (await h.g("camera")).zoom > zoom * 1.1 && !(await h.g("animating")), { what: "the wheel zoom" });
      const still = await h.g("graphAt", at.x, at.y);
      assert.ok(Math.abs(still.x - point.x) < 0.5 && Math.abs(still.y - point.y) < 0.5, `${JSON.stringify(point)} → ${JSON.stringify(still)}`);

      // Two touch points moving apart zoom in.
      const cdp = await h.context.newCDPSession(h.page);
      const touch = (type, points) => cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
      const pinchFrom = (await h.g("camera")).zoom;
      await touch("touchStart", [[300, 350], [400, 350]]);
      for (let i = 1; i <= 8; i += 1) await touch("touchMove", [[300 - i * 10, 350], [400 + i * 10, 350]]);
      await touch("touchEnd", []);
      const pinched = (await h.g("camera")).zoom;
      assert.ok(pinched > pinchFrom * 1.5, `pinch zoom ${pinchFrom} → ${pinched}`);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  test("after a change of the device pixel ratio from 1 to 2 the canvas has twice its CSS size", async () => {
    const h = await openHarness(SMALL);
    try {
      const one = await h.g("canvasSize");
      assert.equal(one.width, one.cssWidth);
      const cdp = await h.context.newCDPSession(h.page);
      await cdp.send("Emulation.setDeviceMetricsOverride", { width: 1000, height: 700, deviceScaleFactor: 2, mobile: false });
      await waitFor(async () => (await h.g("canvasSize")).width === one.cssWidth * 2, { what: "the canvas at twice its size" });
      const two = await h.g("canvasSize");
      assert.equal(two.height, two.cssHeight * 2);
    } finally {
      await h.close();
    }
  });

  test("with reduced motion the camera jumps, the overlay stays 1 × 1 and nothing floats", async () => {
    const moving = await openHarness(SMALL);
    try {
      await waitFor(async () => (await moving.g("floating")) > 0, { what: "the orphan floating with motion on" });
      assert.ok((await moving.g("canvasSize")).overlayWidth > 1);
    } finally {
      await moving.close();
    }
    const h = await openHarness(SMALL, { reducedMotion: "reduce", language: "en" });
    try {
      const zoom = (await h.g("camera")).zoom;
      await h.page.mouse.move(500, 350);
      await h.page.mouse.wheel(0, -120);
      await waitFor(async () => (await h.g("camera")).zoom !== zoom, { what: "the wheel zoom" });
      assert.equal(await h.g("animating"), false);
      const size = await h.g("canvasSize");
      assert.deepEqual([size.overlayWidth, size.overlayHeight], [1, 1]);
      // Off the nodes, the next frames are where an orphan would start to float.
      await h.page.mouse.move(5, 5);
      await waitFor(async () => (await h.g("hovered")) === null, { what: "the pointer off the nodes" });
      await h.g("frames");
      assert.equal(await h.g("floating"), 0);
    } finally {
      await h.close();
    }
  });
});
