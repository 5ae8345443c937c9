// The canvas editor on a board of 1,000 cards (half of them note cards) and 1,500 arrows: it opens
// complete, pans, zooms and drags a card, and the dragged card's new place reaches the disk. The
// main thread's tasks of 50 ms or more during each gesture are counted and printed beside the frame
// intervals. A loaded machine stretches every task, so the bound grows with the machine's pace
// measured in the same page before and after each gesture: no task may last PACE_FACTOR times as
// long as laying out 1,000 plain boxes once (see `pace`), nor 50 ms on a quick machine. Work that
// costs too much is long in every session, while a task stretched by a busy scheduler is long now
// and then; so a session with a task over the bound is run again, up to three in all, and the test
// fails only when every session had one.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { cpus, loadavg } from "node:os";
import { pageFixture } from "../lib/fixture.mjs";
import { bigCanvasFiles, cardGrip, CARDS, emptyPoint, gestures, pace } from "../lib/bigCanvas.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { fileRow, openVaultInPage, runDeliberateLongTask, waitFor } from "../lib/vault.mjs";

// The smallest factor that held over twenty runs beside `stress-ng --cpu 0`, with the retries.
const PACE_FACTOR = 3;
const SESSIONS = 3;

let browser;
let fixture;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await fixture?.cleanup();
  await browser?.close();
});

// One session: a fresh page opens the board and takes the three gestures. It answers the lengths
// of the long tasks of each gesture, the pace, and the card it dragged with its place before.
async function session() {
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
  let dragged;
  let before;
  const frames = await gestures(page, {
    empty,
    between: async () => paces.push(await pace(page)),
    grip: async () => {
      dragged = await cardGrip(page);
      before = JSON.parse(fixture.vault.read("Big.canvas")).nodes.find((node) => node.id === dragged.id);
      return dragged;
    },
  });
  // The tasks that began or ran during one of the gestures; finding the card to drag, between
  // them, is the test's own work.
  const recorded = await page.evaluate(() => window.__longTasks);
  const during = ({ start, end }) => (t) => t.start < end && t.start + t.duration > start;
  const tasks = Object.fromEntries(Object.entries(frames).map(([name, f]) => [name, recorded.filter(during(f)).map((t) => Math.round(t.duration))]));
  const paceMs = Math.max(...paces.map((p) => p.ms));

  // The drag moved that card on disk by the pointer's offset (180 by 60 pixels at zoom 1).
  await waitFor(
    () => {
      const node = JSON.parse(fixture.vault.read("Big.canvas")).nodes.find((n) => n.id === dragged.id);
      return node.x === before.x + 180 && node.y === before.y + 60;
    },
    { what: "the dragged card on disk" },
  );
  assert.deepEqual(page.errors, []);
  await page.context().close();
  await serve.stop();
  return { completeMs, frames, tasks, paceMs };
}

describe("the canvas editor on a large board", () => {
  test("opens 1,000 cards and 1,500 arrows, and pans, zooms and drags without long tasks", async (t) => {
    const files = bigCanvasFiles();
    fixture = pageFixture(browser, files);
    const failures = [];
    for (let attempt = 1; attempt <= SESSIONS; attempt += 1) {
      // Each session starts from the board as generated, not as the one before left it.
      fixture.vault.write("Big.canvas", files["Big.canvas"]);
      const { completeMs, frames, tasks, paceMs } = await session();
      assert.ok(frames.pan.frames > 0 && frames.zoom.frames > 0 && frames.drag.frames > 0);
      const bound = Math.max(50, PACE_FACTOR * paceMs);
      const counts = Object.fromEntries(Object.entries(tasks).map(([name, list]) => [name, list.filter((ms) => ms >= 50).length]));
      const shown = Object.fromEntries(Object.entries(frames).map(([name, f]) => [name, { frames: f.frames, median: f.median, p95: f.p95 }]));
      const line =
        `session ${attempt}, load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores: complete board ${completeMs} ms; ` +
        `frames ${JSON.stringify(shown)}; tasks of 50 ms or more ${JSON.stringify(counts)}, long tasks ${JSON.stringify(tasks)}; ` +
        `pace ${paceMs.toFixed(1)} ms, bound ${bound.toFixed(0)} ms`;
      t.diagnostic(line);
      console.log(`canvas, 1,000 cards, ${line}`);
      const over = Object.entries(tasks).flatMap(([name, list]) => list.filter((ms) => ms >= bound).map((ms) => `${name} ${ms} ms`));
      if (over.length === 0) return;
      failures.push(over);
    }
    assert.fail(`tasks over the bound in every one of ${SESSIONS} sessions: ${JSON.stringify(failures)}`);
  });
});
