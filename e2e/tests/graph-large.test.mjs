// The graph of a generated vault of 20,000 notes in the real page: it opens, draws in full, and
// takes three seconds of drag panning, wheel zooms into and out of pixel mode and hovering, also
// with the processor slowed four times. The main thread's long tasks meanwhile are recorded and
// printed. The graph does not yet keep every task under 50 ms at this size, even on a quiet
// machine, so they are not asserted here; the figures are what the work on it is measured by.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { cpus, loadavg, tmpdir } from "node:os";
import path from "node:path";
import { buildTestPage, FRONTEND_DIR, routeTestPage } from "../lib/harness.mjs";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { writeLargeVault } from "../lib/graphVault.mjs";
import { runDeliberateLongTask, waitFor } from "../lib/vault.mjs";

const HARNESS = "/__graph_large/";

describe("the graph of 20,000 notes", () => {
  let serve;
  let browser;
  let work;
  let vault;
  let page;
  let context;
  let expectedNodes;
  const figures = {};

  before(async () => {
    work = mkdtempSync(path.join(tmpdir(), "lumaret-graph-large-"));
    const dist = path.join(work, "harness");
    vault = path.join(work, "Vault");
    mkdirSync(vault);
    expectedNodes = writeLargeVault(vault);
    await buildTestPage({ root: path.join(FRONTEND_DIR, "src/views/graph/harness"), base: HARNESS, outDir: dist, cacheDir: path.join(work, "vite-cache") });
    serve = await startServe();
    const policy = (await fetch(serve.base + "/")).headers.get("content-security-policy");
    browser = await launchBrowser();
    context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    await routeTestPage(context, { origin: serve.base, prefix: HARNESS, dist, policy });
    page = await context.newPage();
    const query = new URLSearchParams({ vault });
    await page.goto(`${serve.base}${HARNESS}index.html?${query}#token=${serve.token}`);
    await page.waitForFunction(() => window.__graph?.status === "ready", null, { timeout: 180000 });
  });

  after(async () => {
    console.log("graph figures:", JSON.stringify(figures));
    await browser?.close();
    await serve?.stop();
    if (serve) rmSync(serve.home, { recursive: true, force: true });
    if (work) rmSync(work, { recursive: true, force: true });
  });

  function printLongTasks(t, tasks) {
    const long = tasks.filter((task) => task.duration >= 50).map((task) => Math.round(task.duration));
    t.diagnostic(`load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores: ${long.length} tasks of 50 ms or more, longest ${Math.max(0, ...long)} ms`);
  }

  const g = (name, ...args) => page.evaluate(([n, a]) => window.__graph[n](...a), [name, args]);

  // A point of the canvas with no node under it, for panning.
  async function emptyPoint() {
    for (let y = 120; y < 760; y += 37) {
      for (let x = 120; x < 1300; x += 41) if ((await g("nodeAtPage", x, y)) === null) return { x, y };
    }
    throw new Error("no empty point on the canvas");
  }

  async function session(label) {
    // The observer must see a long task at all, or an empty list below would prove nothing.
    const probeFrom = await runDeliberateLongTask(page);
    await waitFor(() => page.evaluate((f) => window.__graph.longTasks.some((t) => t.start >= f && t.duration >= 75), probeFrom), {
      what: "the long-task observer to record a deliberate 80 ms task",
    });
    const from = await page.evaluate(() => performance.now());
    const started = Date.now();
    await page.evaluate(() => window.__graph.show());
    await waitFor(async () => (await g("nodeCount")) === expectedNodes, { what: `every node in the graph (${expectedNodes})`, timeout: 180000 });
    await page.evaluate(() => window.__graph.frames());
    const opened = Date.now() - started;
    const style = await g("style");

    // Three seconds of drag panning.
    const start = await emptyPoint();
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    const panUntil = Date.now() + 3000;
    for (let i = 0; Date.now() < panUntil; i += 1) {
      await page.mouse.move(start.x + Math.sin(i / 6) * 220, start.y + Math.cos(i / 9) * 140);
    }
    await page.mouse.up();

    // Wheel zooms into the fast style and back out into pixel mode.
    const styles = new Set([style]);
    await page.mouse.move(700, 430);
    for (let i = 0; i < 14; i += 1) {
      await page.mouse.wheel(0, -120);
      await page.evaluate(() => window.__graph.frames());
      styles.add(await g("style"));
    }
    for (let i = 0; i < 20; i += 1) {
      await page.mouse.wheel(0, 120);
      await page.evaluate(() => window.__graph.frames());
      styles.add(await g("style"));
    }
    // The last wheel's camera move ends before its style is read.
    await waitFor(async () => (await g("animating")) === false || undefined, { what: "the camera to settle" });
    await page.evaluate(() => window.__graph.frames());
    styles.add(await g("style"));

    // Hover across the view.
    for (let i = 0; i < 40; i += 1) await page.mouse.move(200 + i * 25, 200 + (i % 7) * 60);
    await page.evaluate(() => window.__graph.frames());

    const tasks = await page.evaluate((f) => window.__graph.longTasks.filter((t) => t.start >= f), from);
    figures[label] = { openMs: opened, styles: [...styles], load: Number(loadavg()[0].toFixed(1)), longTasks: tasks.map((t) => Math.round(t.duration)) };
    await page.evaluate(() => window.__graph.hide());
    return { tasks, styles };
  }

  test("opens, pans, zooms into pixel mode and out, and hovers, its long tasks printed", async (t) => {
    const { tasks, styles } = await session("idle");
    assert.ok(styles.has("pixel") && styles.has("fast"), `styles seen: ${[...styles]}`);
    printLongTasks(t, tasks);
  });

  test("the same with the processor slowed four times", async (t) => {
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    try {
      const { tasks } = await session("slowed4x");
      printLongTasks(t, tasks);
    } finally {
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    }
  });
});
