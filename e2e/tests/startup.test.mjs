// Start-up with a large vault, measured in the real page: the long tasks of the main thread from the
// first paint until the index is applied, when the note's editor appears and when a typed
// character shows, all from the server's start. The figures are printed, and the longest task is
// held under a bound that grows with the machine's pace, taken in the same page after start-up
// (a loaded machine stretches every task alike). The observer itself is checked first
// against a deliberate 80 ms task, so that "no long task" means something.
//
// The 10,000-note vault runs always; the 50,000-note one with LUMARET_STARTUP_LARGE=1.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { openVaultUntilIndexed, runDeliberateLongTask, sortAtOnce, waitFor, writeStartupVault } from "../lib/vault.mjs";
import { describeStartup, startupSummary, traceStartup } from "../lib/startupTrace.mjs";

const SIZES = process.env.LUMARET_STARTUP_LARGE === "1" ? [10000, 50000] : [10000];
// The longest task allowed from the first paint until the index is applied, in paces (see
// `sortAtOnce`), and never below a floor. On an idle machine the longest task is about one pace
// (the note's pane committed, a large answer's arrival); a loaded machine stretches it to two or
// three, and its load changes between start-up and the paces' measurements, so the bound leaves
// room for that and still catches the faults it is there for, a task of many paces (the window
// frozen while a large answer is parsed, the index applied or the whole frame committed at once).
// The figures themselves are printed.
const LONGEST_TASK_PACES = 4;
const LONGEST_TASK_FLOOR_MS = 200;

// A vault of `count` notes of about 1.3 KB each in 100 folders, with links and tags between them.
function generateVault(count) {
  const dir = mkdtempSync(path.join(tmpdir(), "lumaret-large-"));
  writeStartupVault(dir, count);
  return dir;
}

// Installed before the page's own scripts: records every long task with its start, and the first
// paint, in the page's own clock.
function observeLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
  }).observe({ type: "longtask", buffered: true });
  // When the note's editor appears, when the first key reaches the page and when its character
  // is in the editor, all in the page's clock.
  new MutationObserver((_changes, observer) => {
    const content = document.querySelector(".note-view .cm-content");
    if (!content) return;
    window.__editorAt ??= performance.now();
    if (content.textContent.includes("ж")) {
      window.__typedAt = performance.now();
      observer.disconnect();
    }
  }).observe(document, { childList: true, subtree: true, characterData: true });
  window.addEventListener("beforeinput", (event) => (window.__keyAt ??= event.timeStamp), true);
  window.__firstPaint = () => performance.getEntriesByType("paint").find((entry) => entry.name === "first-paint")?.startTime ?? null;
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

describe("start-up with a large vault", () => {
  test("the long-task observer records a deliberate 80 ms task", async () => {
    const context = await browser.newContext();
    try {
      const page = await context.newPage();
      await page.setContent("<p>start-up</p>");
      await page.evaluate(observeLongTasks);
      // A task of the page's own, as the application's would be.
      await runDeliberateLongTask(page);
      const tasks = await waitFor(() => page.evaluate(() => (window.__longTasks.length > 0 ? window.__longTasks : undefined)), {
        what: "the deliberate long task",
      });
      assert.ok(tasks.some((task) => task.duration >= 75), JSON.stringify(tasks));
    } finally {
      await context.close();
    }
  });

  for (const count of SIZES) {
    test(`${count} notes: long tasks from the first paint until the index is applied, and the first typed character`, async (t) => {
      const vault = generateVault(count);
      const serves = [];
      const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
      try {
        // A first run opens the vault and leaves a note open, so that the measured run restores it.
        const first = await startServe({ keepHome: true });
        serves.push(first);
        const setup = await context.newPage();
        await openVaultUntilIndexed(setup, first, vault);
        // One pace before the measured run and two after it: a shared machine's load changes
        // within seconds, and the largest of the three is the nearest to what start-up met.
        const paceBefore = await sortAtOnce(setup);
        await setup.close();
        await first.stop();

        // The page is made before the server starts, so that the figures from the server's start
        // hold the application's own time and not the test's setting up of its page.
        const page = await context.newPage();
        await page.addInitScript(observeLongTasks);
        await page.addInitScript(traceStartup);
        const started = Date.now();
        const serve = await startServe({ home: first.home });
        serves.push(serve);
        const navigated = Date.now();
        await page.goto(serve.url);
        // Looked for every frame, as a user sees it, rather than with the locator's widening
        // back-off, and clicked where it is with one pointer event, as a user clicks: the
        // locator's checks before a click take several round trips to the busy page.
        const spot = await page.waitForFunction(
          () => {
            const content = document.querySelector(".note-view .cm-content");
            if (!content) return null;
            const box = content.getBoundingClientRect();
            return box.width > 0 && box.height > 0 ? { x: box.left + Math.min(40, box.width / 2), y: box.top + Math.min(10, box.height / 2) } : null;
          },
          null,
          { polling: "raf", timeout: 60000 },
        );
        const { x, y } = await spot.jsonValue();
        // Types at once; the page notes when the character is in the editor.
        await page.mouse.click(x, y);
        await page.keyboard.type("ж");
        await page.waitForFunction(() => window.__typedAt !== undefined, null, { timeout: 60000 });
        await page.locator(".index-status").waitFor({ state: "detached", timeout: 120000 });
        const applied = await page.evaluate(() => performance.now());
        const paces = [await sortAtOnce(page), await sortAtOnce(page)];
        const { tasks, firstPaint, origin, editorAt, keyAt, typedAt } = await page.evaluate(() => ({
          tasks: window.__longTasks,
          firstPaint: window.__firstPaint(),
          origin: performance.timeOrigin,
          editorAt: window.__editorAt,
          keyAt: window.__keyAt,
          typedAt: window.__typedAt,
        }));
        // The page's own clock, from the server's start.
        const sinceStart = (at) => Math.round(origin + at - started);
        const measured = (task) => paces.some((p) => task.start < p.end && task.start + task.duration > p.start);
        const after = tasks.filter((task) => firstPaint !== null && task.start + task.duration >= firstPaint && task.start <= applied && !measured(task));
        const longest = after.reduce((most, task) => Math.max(most, task.duration), 0);
        const pace = Math.max(paceBefore.ms, ...paces.map((p) => p.ms));
        const bound = Math.max(LONGEST_TASK_FLOOR_MS, LONGEST_TASK_PACES * pace);
        t.diagnostic(
          `${count} notes: server start to page ${navigated - started} ms, editor shown ${sinceStart(editorAt)} ms, ` +
            `typed character shown ${sinceStart(typedAt)} ms (${Math.round(typedAt - keyAt)} ms after its key); ` +
            `from first paint (${Math.round(firstPaint ?? -1)} ms) to index applied (${sinceStart(applied)} ms): ` +
            `${after.filter((task) => task.duration >= 50).length} tasks of 50 ms or more, longest ${Math.round(longest)} ms ` +
            `(${after
              .filter((task) => task.duration >= 50)
              .map((task) => `${Math.round(task.duration)} at ${sinceStart(task.start)}`)
              .join(", ")}); ` +
            `pace (sorting 20,000 titles at once, the largest of three) ${Math.round(pace)} ms, bound ${Math.round(bound)} ms`,
        );
        t.diagnostic(`${count} notes: ${describeStartup(await startupSummary(page), started - origin)}`);
        assert.notEqual(firstPaint, null);
        assert.ok(longest < bound, `longest task ${Math.round(longest)} ms, bound ${Math.round(bound)} ms`);
      } finally {
        await context.close();
        for (const serve of serves) await serve.stop().catch(() => {});
        if (serves[0]) rmSync(serves[0].home, { recursive: true, force: true });
        rmSync(vault, { recursive: true, force: true });
      }
    });
  }
});
