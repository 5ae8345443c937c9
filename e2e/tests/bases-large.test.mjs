// The notes table on a generated vault of 20,000 notes in the real page: it opens, filters, sorts
// and scrolls through every note with a bounded number of rows in the page. The main thread's long
// tasks meanwhile are recorded and printed, and none may last 50 ms or more. A loaded machine
// stretches every task, so the bound grows with the machine's pace: no task may last one and a
// half times as long as sorting the table's 20,000 rows at once takes in the same page meanwhile,
// the one long task that working in slices avoids.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { openVaultInPage, runDeliberateLongTask, sortAtOnce, waitFor, writeTableVault } from "../lib/vault.mjs";

const NOTE_COUNT = 20000;
const MAX_DRAWN_ROWS = 80;

describe("the notes table at 20,000 notes", () => {
  let vault;
  let serve;
  let browser;
  let page;
  const figures = {};

  before(async () => {
    vault = mkdtempSync(path.join(tmpdir(), "lumaret-bases-vault-"));
    // Keys of falling frequency (k0 in every note, k9 in every tenth), tags with "/" prefixes.
    writeTableVault(vault, NOTE_COUNT);
    serve = await startServe();
    browser = await launchBrowser();
    const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    page = await context.newPage();
    await page.addInitScript(() => {
      window.__longTasks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
      }).observe({ type: "longtask", buffered: true });
    });
    await openVaultInPage(page, serve, vault);
  });

  after(async () => {
    console.log("notes table figures:", JSON.stringify(figures));
    await browser?.close();
    await serve?.stop();
    if (serve) rmSync(serve.home, { recursive: true, force: true });
    if (vault) rmSync(vault, { recursive: true, force: true });
  });

  const drawnRows = () => page.locator(".bases-body .bases-row").count();
  const firstPath = () => page.locator(".bases-body .bases-row").first().getAttribute("data-path");
  const shownCount = async () => Number((await page.locator(".bases-count").textContent()) ?? "-1");

  test("opens, filters, sorts and scrolls with a bounded number of rows, its long tasks recorded", async () => {
    // The vault's own opening (indexing, the tree) is not the table's work.
    await waitFor(() => page.evaluate(() => document.querySelector(".file-tree [role=treeitem]") !== null), { what: "the tree", timeout: 120000 });
    await page.locator(".status-bar .index-status").waitFor({ state: "detached", timeout: 120000 });
    // The observer must see a long task at all, or an empty list below would prove nothing.
    const probeFrom = await runDeliberateLongTask(page);
    // The observer reports when the page has time for it, so its entry is waited for.
    await waitFor(() => page.evaluate((f) => window.__longTasks.some((t) => t.start >= f && t.duration >= 75), probeFrom), {
      what: "the long-task observer to record a deliberate 80 ms task",
    });

    // A session that had a task over the bound runs again, up to three in all, and the test fails
    // only when every one had such a task: work that is not sliced is long every time, while a
    // slice stretched by a passing load on a shared machine is long only now and then.
    const session = async (figures) => {
      // The machine's pace is taken before, between and after the steps, as a busy machine's load
      // comes and goes.
      const paces = [await sortAtOnce(page, NOTE_COUNT)];
      // The palette's own opening re-renders the window and is not the table's work, so the record
      // starts when the table's command is chosen.
      const paletteFrom = await page.evaluate(() => performance.now());
      await page.keyboard.press("Control+p");
      await page.locator(".palette .switcher-input").fill("Таблица заметок");
      const from = await page.evaluate(() => performance.now());
      figures.paletteTasks = await page.evaluate(
        ([a, b]) => window.__longTasks.filter((t) => t.start >= a && t.start < b).map((t) => Math.round(t.duration)),
        [paletteFrom, from],
      );
      const started = Date.now();
      const marks = {};
      const mark = async (name) => {
        marks[name] = Math.round((await page.evaluate(() => performance.now())) - from);
        paces.push(await sortAtOnce(page, NOTE_COUNT));
      };
      await page.keyboard.press("Enter");
      await waitFor(async () => (await shownCount()) === NOTE_COUNT, { what: "every note in the table", timeout: 120000 });
      figures.openMs = Date.now() - started;
      await mark("opened");
      // The index may still be filling in front matter; the columns follow it.
      const headers = () => page.$$eval(".bases-head .bases-sort", (buttons) => buttons.map((b) => b.textContent).join());
      await waitFor(async () => (await headers()) === "Название,Папка,k0,k1,k2,k3,k4,k5,Изменена", { what: "the six most used keys", timeout: 120000 });

      // k0 is in every note, so "v42" picks the notes with that value.
      const t0 = Date.now();
      await page.locator(".bases-search").click();
      await page.keyboard.type("v42");
      await waitFor(async () => (await shownCount()) < NOTE_COUNT, { what: "the filtered rows" });
      figures.searchMs = Date.now() - t0;
      await mark("searched");
      await page.locator(".bases-search").fill("");
      await page.locator(".bases-tag").selectOption("t3/s3");
      await waitFor(async () => (await shownCount()) === NOTE_COUNT / 20, { what: "the tag filter" });
      await page.locator(".bases-tag").selectOption("");
      await waitFor(async () => (await shownCount()) === NOTE_COUNT, { what: "every note again" });
      await mark("tagged");

      const sorts = [
        ["title", "f00/n00000.md"],
        ["folder", "f00/n00000.md"],
        ["property:k1", "f01/n00001.md"],
        ["modified", undefined],
      ];
      for (const [id, first] of sorts) {
        const t = Date.now();
        await page.locator(`.bases-sort[data-sort="${id}"]`).click();
        await waitFor(() => page.locator(`[role=columnheader][aria-sort] .bases-sort[data-sort="${id}"]`).count(), { what: `sorted by ${id}` });
        if (first) await waitFor(async () => (await firstPath()) === first, { what: `${id} order` });
        figures[`sort_${id}_ms`] = Date.now() - t;
        await mark(id);
        assert.ok((await drawnRows()) <= MAX_DRAWN_ROWS);
      }

      // Scrolled through the whole list, the page keeps a bounded number of rows.
      let most = 0;
      for (const fraction of [0.1, 0.35, 0.6, 0.85, 1]) {
        await page.evaluate((f) => {
          const el = document.querySelector(".bases-scroller");
          el.scrollTop = (el.scrollHeight - el.clientHeight) * f;
        }, fraction);
        await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
        most = Math.max(most, await drawnRows());
      }
      figures.mostDrawnRows = most;
      assert.ok(most > 0 && most <= MAX_DRAWN_ROWS, `rows in the page: ${most}`);
      const lastRow = await page.locator(".bases-body .bases-row").last().getAttribute("aria-rowindex");
      assert.equal(Number(lastRow), NOTE_COUNT + 1, "the last note is reached by scrolling");

      figures.marks = marks;
      paces.push(await sortAtOnce(page, NOTE_COUNT));
      const tasks = await page.evaluate((f) => window.__longTasks.filter((t) => t.start >= f), from);
      // A task that overlaps a pace measurement may be that measurement.
      const ours = (t) => paces.some((p) => t.start < p.end && t.start + t.duration > p.start);
      figures.longTasks = tasks.filter((t) => !ours(t)).map((t) => ({ at: Math.round(t.start - from), ms: Math.round(t.duration) }));
      const pace = Math.max(...paces.map((p) => p.ms));
      const bound = Math.max(50, 1.5 * pace);
      figures.sortAtOnceMs = Math.round(pace);
      figures.longTaskBoundMs = Math.round(bound);
      const over = figures.longTasks.filter((t) => t.ms >= bound);
      return { over, bound };
    };
    let result;
    figures.sessions = [];
    for (let attempt = 1; attempt <= 3; attempt++) {
      const sessionFigures = {};
      figures.sessions.push(sessionFigures);
      result = await session(sessionFigures);
      if (result.over.length === 0) break;
      // The table's tab is closed so that the next session opens it again from the palette.
      await page.keyboard.press("Control+w");
      await page.locator(".bases-count").waitFor({ state: "detached" });
    }
    assert.deepEqual(result.over, [], `tasks of ${Math.round(result.bound)} ms or more while the table worked, in every session`);
  });
});
