// The canvas editor on a board of 1,000 cards (half of them note cards) and 1,500 arrows: it opens
// complete, pans, zooms and drags a card, and the dragged card's new place reaches the disk. The
// main thread's long tasks during the gestures are recorded and printed beside the frame
// intervals; they are held to none of 50 ms or more by bench/canvas.sh, not here, because a loaded
// machine stretches any task and this suite must pass on one.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageFixture } from "../lib/fixture.mjs";
import { bigCanvasFiles, cardGrip, CARDS, emptyPoint, gestures } from "../lib/bigCanvas.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { fileRow, openVaultInPage, runDeliberateLongTask, waitFor } from "../lib/vault.mjs";

let browser;
let fixture;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await fixture?.cleanup();
  await browser?.close();
});

describe("the canvas editor on a large board", () => {
  test("opens 1,000 cards and 1,500 arrows, and pans, zooms and drags without long tasks", async () => {
    fixture = pageFixture(browser, bigCanvasFiles());
    const serve = await fixture.start();
    const page = await fixture.page();
    await page.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
      }).observe({ type: "longtask", buffered: true });
    });
    await openVaultInPage(page, serve, fixture.vault.dir);
    await page.locator(".file-tree [role=treeitem]").first().waitFor();
    const probe = await runDeliberateLongTask(page);
    await waitFor(() => page.evaluate((f) => window.__longTasks.some((t) => t.start >= f && t.duration >= 75), probe), {
      what: "the long-task observer to see a deliberate task",
    });

    // The notes' folder is folded, so that the board's row is in the tree's view.
    await fileRow(page, "notes").click();
    await fileRow(page, "Big.canvas").waitFor();
    const started = Date.now();
    await fileRow(page, "Big.canvas").click();
    await waitFor(async () => (await page.locator(".canvas-card").count()) === CARDS, { what: "every card", timeout: 60000 });
    await waitFor(async () => (await page.locator(".canvas-edge").count()) === 1500, { what: "every arrow", timeout: 60000 });
    // Note cards in view are read first; all of them are read in the end.
    await waitFor(() => page.evaluate(() => [...document.querySelectorAll(".canvas-card-note")].every((el) => el.textContent !== "…")), {
      what: "every note card's text",
      timeout: 60000,
    });
    const completeMs = Date.now() - started;

    const empty = await emptyPoint(page);
    assert.ok(empty, "an empty spot on the board");
    const from = await page.evaluate(() => performance.now());
    let visible;
    let before;
    const frames = await gestures(page, {
      empty,
      grip: async () => {
        visible = await cardGrip(page);
        before = JSON.parse(fixture.vault.read("Big.canvas")).nodes.find((node) => node.id === visible.id);
        return visible;
      },
    });
    const to = await page.evaluate(() => performance.now());
    const longTasks = await page.evaluate(([a, b]) => window.__longTasks.filter((t) => t.start >= a && t.start <= b), [from, to]);
    console.log(
      `canvas, 1,000 cards: complete board ${completeMs} ms; frames ${JSON.stringify(frames)}; long tasks ${JSON.stringify(longTasks)}`,
    );
    assert.ok(frames.pan.frames > 0 && frames.zoom.frames > 0 && frames.drag.frames > 0);

    // The drag moved that card on disk by the pointer's offset (180 by 60 pixels at zoom 1).
    await waitFor(
      () => {
        const node = JSON.parse(fixture.vault.read("Big.canvas")).nodes.find((n) => n.id === visible.id);
        return node.x === before.x + 180 && node.y === before.y + 60;
      },
      { what: "the dragged card on disk" },
    );
    assert.deepEqual(page.errors, []);
  });
});
