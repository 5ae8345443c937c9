// The graph of a generated vault of 20,000 notes in the real page: it opens, draws in full, and
// takes three seconds of drag panning, wheel zooms into and out of pixel mode and hovering, also
// with the processor slowed four times. No main-thread task may last 50 ms or more meanwhile. A
// loaded machine stretches every task, so the bound grows with the machine's pace: no task may
// last one and a half times as long as building records for the graph's nodes and sorting their
// titles at once takes in the same page meanwhile, the kind of long task that working in slices
// avoids. The slowed session measures that pace at full speed, between its phases, so that its
// bound is the quick session's: the graph's own work must stay as short with the processor slowed
// as the pace is without. The measurement's own tasks are not counted.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { FRONTEND_DIR, startTestPage } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { writeLargeVault } from "../lib/graphVault.mjs";
import { runDeliberateLongTask, waitFor } from "../lib/vault.mjs";

const HARNESS = "/__graph_large/";

describe("the graph of 20,000 notes", () => {
  let serve;
  let browser;
  let testPage;
  let vault;
  let page;
  let context;
  let expectedNodes;
  const figures = {};

  before(async () => {
    testPage = await startTestPage({ root: path.join(FRONTEND_DIR, "src/views/graph/harness"), prefix: HARNESS, name: "graph-large" });
    serve = testPage.serve;
    vault = path.join(testPage.work, "Vault");
    mkdirSync(vault);
    expectedNodes = writeLargeVault(vault);
    browser = await launchBrowser();
    context = await testPage.context(browser, { viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    await page.goto(testPage.url({ vault }));
    await page.waitForFunction(() => window.__graph?.status === "ready", null, { timeout: 180000 });
  });

  after(async () => {
    console.log("graph figures:", JSON.stringify(figures));
    await browser?.close();
    await testPage?.stop();
    if (serve) rmSync(serve.home, { recursive: true, force: true });
  });

  // The median time of building a record for each of the graph's nodes in a map and sorting their
  // titles with a collator, at once, in the page, and when the measurement ran: the graph's own
  // building in miniature, so that a machine short of time for the collector shows in it too.
  function sortAtOnce() {
    return page.evaluate((count) => {
      const collator = new Intl.Collator("ru", { sensitivity: "accent" });
      const times = [];
      const start = performance.now();
      for (let round = 0; round < 3; round += 1) {
        const started = performance.now();
        const byId = new Map();
        for (let i = 0; i < count; i += 1) {
          const id = `n${String((i * 7919) % count).padStart(5, "0")}`;
          byId.set(id, { id, title: id, x: Math.cos(i) * i, y: Math.sin(i) * i, links: [] });
        }
        [...byId.values()].sort((a, b) => collator.compare(a.title, b.title));
        times.push(performance.now() - started);
      }
      return { ms: times.sort((a, b) => a - b)[1], start, end: performance.now() };
    }, expectedNodes);
  }

  // The long tasks of a session, its own pace measurements left out, against the bound.
  function judge(t, label, tasks, paces) {
    const ours = (task) => paces.some((p) => task.start < p.end && task.start + task.duration > p.start);
    const counted = tasks.filter((task) => !ours(task));
    const long = counted.filter((task) => task.duration >= 50).map((task) => Math.round(task.duration));
    const pace = Math.max(...paces.map((p) => p.ms));
    const bound = Math.max(50, 1.5 * pace);
    // The phase a task fell in: the pace is measured before opening and after each phase.
    const phases = ["open", "pan", "zoom", "hover"];
    const phaseOf = (task) => phases[Math.max(0, paces.filter((p) => p.end <= task.start).length - 1)] ?? "after";
    // Every phase is listed, with no tasks too, so that the raw counts can be read off.
    const byPhase = Object.fromEntries(phases.map((phase) => [phase, []]));
    for (const task of counted.filter((x) => x.duration >= 50)) (byPhase[phaseOf(task)] ??= []).push(Math.round(task.duration));
    Object.assign(figures[label], { sortAtOnceMs: Math.round(pace), boundMs: Math.round(bound), over50: byPhase });
    const counts = Object.entries(byPhase).map(([phase, list]) => `${phase} ${list.length}`).join(", ");
    t.diagnostic(
      `load ${loadavg()[0].toFixed(1)} on ${cpus().length} cores: ${long.length} tasks of 50 ms or more (${counts}), longest ${Math.max(0, ...long)} ms; bound ${Math.round(bound)} ms`,
    );
    const over = counted.filter((task) => task.duration >= bound).map((task) => ({ phase: phaseOf(task), ms: Math.round(task.duration) }));
    return { over, bound };
  }

  // Work that is not sliced is long in every session; a slice stretched by a busy machine is long
  // only now and then. So a session with a long task is run again, up to three times in all, and
  // the test fails only when every session had one.
  async function judged(t, label, run) {
    const failures = [];
    for (let attempt = 1; attempt <= 3; attempt += 1) {
      const { tasks, paces, styles } = await run();
      const { over, bound } = judge(t, label, tasks, paces);
      figures[label].attempts = attempt;
      if (over.length === 0) return styles;
      failures.push(over);
      t.diagnostic(`${label}, session ${attempt}: tasks of ${Math.round(bound)} ms or more: ${JSON.stringify(over)}`);
    }
    assert.deepEqual(failures.at(-1), [], `${label}: tasks over the bound in every one of three sessions: ${JSON.stringify(failures)}`);
    return null;
  }

  const g = (name, ...args) => page.evaluate(([n, a]) => window.__graph[n](...a), [name, args]);

  // A point of the canvas with no node under it, for panning.
  async function emptyPoint() {
    for (let y = 120; y < 760; y += 37) {
      for (let x = 120; x < 1300; x += 41) if ((await g("nodeAtPage", x, y)) === null) return { x, y };
    }
    throw new Error("no empty point on the canvas");
  }

  // `cdp`, for a slowed session, lets the pace be measured at full speed.
  async function session(label, cdp = null) {
    const paces = [];
    const measurePace = async () => {
      await cdp?.send("Emulation.setCPUThrottlingRate", { rate: 1 });
      paces.push(await sortAtOnce());
      await cdp?.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    };
    // The observer must see a long task at all, or an empty list below would prove nothing.
    const probeFrom = await runDeliberateLongTask(page);
    await waitFor(() => page.evaluate((f) => window.__graph.longTasks.some((t) => t.start >= f && t.duration >= 75), probeFrom), {
      what: "the long-task observer to record a deliberate 80 ms task",
    });
    await measurePace();
    const from = await page.evaluate(() => performance.now());
    const started = Date.now();
    await page.evaluate(() => window.__graph.show());
    await waitFor(async () => (await g("nodeCount")) === expectedNodes, { what: `every node in the graph (${expectedNodes})`, timeout: 180000 });
    await page.evaluate(() => window.__graph.frames());
    const opened = Date.now() - started;
    // The first full drawing: the layout settled, its layer and labels complete.
    await waitFor(() => g("drawn"), { what: "the first full drawing", timeout: 180000 });
    const drawnMs = Date.now() - started;
    const style = await g("style");
    await measurePace();

    // Three seconds of drag panning.
    const start = await emptyPoint();
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    const panUntil = Date.now() + 3000;
    for (let i = 0; Date.now() < panUntil; i += 1) {
      await page.mouse.move(start.x + Math.sin(i / 6) * 220, start.y + Math.cos(i / 9) * 140);
    }
    await page.mouse.up();
    await measurePace();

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
    await measurePace();

    // Hover across the view.
    for (let i = 0; i < 40; i += 1) await page.mouse.move(200 + i * 25, 200 + (i % 7) * 60);
    await page.evaluate(() => window.__graph.frames());
    await measurePace();

    // The observer reports when the page has time for it: a last frame lets it catch up.
    await page.evaluate(() => window.__graph.frames());
    const tasks = await page.evaluate((f) => window.__graph.longTasks.filter((t) => t.start >= f), from);
    figures[label] = {
      painter: await g("painter"),
      openMs: opened,
      drawnMs,
      styles: [...styles],
      load: Number(loadavg()[0].toFixed(1)),
    };
    await page.evaluate(() => window.__graph.hide());
    return { tasks, styles, paces };
  }

  test("opens, pans, zooms into pixel mode and out, and hovers without a long task", async (t) => {
    const styles = await judged(t, "idle", () => session("idle"));
    assert.ok(styles.has("pixel") && styles.has("fast"), `styles seen: ${[...styles]}`);
    // Chromium draws the graph in a worker; the page drawing it itself would be a fallback gone
    // wrong, and would measure another drawing than the one users get.
    assert.equal(figures.idle.painter, "worker");
  });

  test("the same with the processor slowed four times", async (t) => {
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    try {
      await judged(t, "slowed4x", () => session("slowed4x", cdp));
    } finally {
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    }
  });
});
