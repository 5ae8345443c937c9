// The canvas editor on a board of 1,000 cards (half of them note cards) and 1,500 arrows: it opens
// complete, pans, zooms and drags a card, and the dragged card's new place reaches the disk. The
// main thread's long tasks during the gestures are recorded and printed beside the frame
// intervals, and none may last 50 ms or more. A loaded machine stretches every task, so the bound
// grows with the machine's pace measured in the same page before and after each gesture: no task
// may last PACE_FACTOR times as long as laying out 1,000 plain boxes once (see `pace`).

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageFixture } from "../lib/fixture.mjs";
import { bigCanvasFiles, cardGrip, CARDS, emptyPoint, gestures, pace } from "../lib/bigCanvas.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { fileRow, openVaultInPage, runDeliberateLongTask, waitFor } from "../lib/vault.mjs";

// On an idle machine the pace is a few milliseconds, so the bound is the 50 ms of a long task
// there; on a machine with three times as many runnable threads as cores, the gestures' longest
// task was up to six paces, the scheduler stretching some tasks more than others.
const PACE_FACTOR = 8;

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
    const paces = [await pace(page)];
    let visible;
    let before;
    const frames = await gestures(page, {
      empty,
      between: async () => paces.push(await pace(page)),
      grip: async () => {
        visible = await cardGrip(page);
        before = JSON.parse(fixture.vault.read("Big.canvas")).nodes.find((node) => node.id === visible.id);
        return visible;
      },
    });
    // The tasks that began or ran during one of the gestures; finding the card to drag, between
    // them, is the test's own work.
    const during = ({ start, end }) => (t) => t.start < end && t.start + t.duration > start;
    const recorded = await page.evaluate(() => window.__longTasks);
    const longTasks = recorded.filter((t) => Object.values(frames).some((f) => during(f)(t)));
    const byGesture = Object.fromEntries(Object.entries(frames).map(([name, f]) => [name, recorded.filter(during(f)).map((t) => Math.round(t.duration))]));
    const paceMs = Math.max(...paces.map((p) => p.ms));
    const bound = Math.max(50, PACE_FACTOR * paceMs);
    const shown = Object.fromEntries(Object.entries(frames).map(([name, f]) => [name, { frames: f.frames, median: f.median, p95: f.p95 }]));
    const biggest = longTasks.reduce((most, t) => Math.max(most, t.duration), 0);
    console.log(
      `longest task ${Math.round(biggest)} ms, ${(biggest / paceMs).toFixed(1)} paces`,
    );
    console.log(
      `canvas, 1,000 cards: complete board ${completeMs} ms; frames ${JSON.stringify(shown)}; pace ${paceMs.toFixed(1)} ms, bound ${bound.toFixed(0)} ms; ` +
        `long tasks ${JSON.stringify(byGesture)}`,
    );
    assert.ok(frames.pan.frames > 0 && frames.zoom.frames > 0 && frames.drag.frames > 0);
    const over = longTasks.filter((t) => t.duration >= bound).map((t) => Math.round(t.duration));
    assert.deepEqual(over, [], `tasks of ${Math.round(bound)} ms or more during the pan, the zoom and the drag`);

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
