// The notes table on a generated 20,000-note vault (front-matter keys of falling frequency, tags
// with "/" prefixes) in Debian's Chromium against lumaret-serve: the time from a keystroke in the
// search field to the updated rows, and from a header click to the sorted rows, beside the same
// sort done at once with Array.prototype.sort and the same collator in the same page. That sort is
// the floor, and what the table would cost as one long task; the table's own sort runs in slices.
// The main-thread tasks of 50 ms or more while the table works are counted (the goal: none).

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { openVaultInPage, waitFor, writeTableVault } from "../lib/vault.mjs";

const NOTES = Number(process.env.BASES_BENCH_NOTES ?? 20000);
const ROUNDS = Number(process.env.BASES_BENCH_ROUNDS ?? 5);

// The same vault as the browser test of the table: k0 in every note, k9 in every tenth.
const dir = mkdtempSync(path.join(tmpdir(), "lumaret-bases-bench-"));
const notes = writeTableVault(dir, NOTES);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const serve = await startServe();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask", buffered: true });
  });
  await openVaultInPage(page, serve, dir);
  await page.locator(".status-bar .index-status").waitFor({ state: "detached", timeout: 120000 });
  await page.keyboard.press("Control+p");
  await page.locator(".palette .switcher-input").fill("Таблица заметок");
  await page.keyboard.press("Enter");
  const count = () => page.evaluate(() => Number(document.querySelector(".bases-count")?.textContent ?? "-1"));
  await waitFor(async () => (await count()) === NOTES, { what: "every note in the table", timeout: 120000 });
  await waitFor(() => page.evaluate(() => document.querySelectorAll(".bases-head .bases-sort").length === 9), { what: "the columns" });
  const from = await page.evaluate(() => performance.now());

  // In the page: the time from the user's input event to the moment the change shows, seen by a
  // mutation observer, so that the browser driver's round trips are not part of the figure.
  const armed = (kind) =>
    page.evaluate((kind) => {
      window.__shown = new Promise((resolve) => {
        const target = document.querySelector(".bases-view");
        let started = null;
        const onStart = () => (started ??= performance.now());
        document.addEventListener(kind, onStart, { capture: true, once: true });
        const observer = new MutationObserver(() => {
          if (started === null || !window.__done()) return;
          observer.disconnect();
          resolve(performance.now() - started);
        });
        observer.observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
      });
    }, kind);

  const keystrokes = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    await page.locator(".bases-search").fill("");
    await waitFor(async () => (await count()) === NOTES, { what: "every note again" });
    await page.evaluate((n) => (window.__done = () => Number(document.querySelector(".bases-count").textContent) < n), NOTES);
    await armed("keydown");
    await page.locator(".bases-search").press("7");
    keystrokes.push(await page.evaluate(() => window.__shown));
    if (process.env.BASES_BENCH_DEBUG) console.log("key", round, keystrokes.at(-1));
  }
  await page.locator(".bases-search").fill("");
  await waitFor(async () => (await count()) === NOTES, { what: "every note again" });

  const clicks = {};
  for (const [id, label] of [["title", "title"], ["folder", "folder"], ["property:k1", "property k1"]]) {
    clicks[label] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      // Each click turns the order round, so every round sorts anew; the table is busy until the
      // rows are in the new order.
      await page.evaluate(
        (id) =>
          (window.__done = () =>
            document.querySelector(`[role=columnheader][aria-sort] .bases-sort[data-sort="${id}"]`) !== null &&
            document.querySelector(".bases-table")?.getAttribute("aria-busy") === "false"),
        id,
      );
      await armed("click");
      await page.locator(`.bases-sort[data-sort="${id}"]`).click();
      clicks[label].push(await page.evaluate(() => window.__shown));
      if (process.env.BASES_BENCH_DEBUG) console.log(label, round, clicks[label].at(-1));
    }
  }

  // The table's own tasks, before the floor below makes its long ones on purpose.
  const longTasks = await page.evaluate((f) => window.__longTasks.filter((t) => t.start >= f).map((t) => Math.round(t.duration)), from);

  // The floor: the same rows sorted at once with the same collator (the table's: the interface
  // language, accents apart and case ignored), one task on the main thread.
  const floor = await page.evaluate(
    ({ notes, rounds }) => {
      const collator = new Intl.Collator(document.documentElement.lang || "ru", { sensitivity: "accent" });
      const rows = notes.map((note, order) => ({ note, order }));
      const out = {};
      const keys = { title: (r) => r.note.title, folder: (r) => r.note.folder, "property k1": (r) => r.note.values.k1 ?? "" };
      for (const [label, key] of Object.entries(keys)) {
        const times = [];
        for (let round = 0; round < rounds; round += 1) {
          const sign = round % 2 === 0 ? 1 : -1;
          const started = performance.now();
          rows.slice().sort((a, b) => sign * collator.compare(key(a), key(b)));
          times.push(performance.now() - started);
        }
        out[label] = times;
      }
      return out;
    },
    { notes, rounds: ROUNDS },
  );

  console.log(`notes ${NOTES}, ${ROUNDS} rounds each, medians:`);
  console.log(`  keystroke to updated rows: ${median(keystrokes).toFixed(1)} ms`);
  for (const label of Object.keys(clicks)) {
    const table = median(clicks[label]);
    const once = median(floor[label]);
    console.log(
      `  header click to sorted rows, ${label}: ${table.toFixed(1)} ms; Array.prototype.sort at once: ${once.toFixed(1)} ms ` +
        `(one task of that length); ratio ${(table / once).toFixed(2)}`,
    );
  }
  console.log(`main-thread tasks of 50 ms or more: ${longTasks.filter((d) => d >= 50).length} (${longTasks.join(", ") || "none"})`);
} finally {
  await browser.close();
  await serve.stop();
  rmSync(serve.home, { recursive: true, force: true });
  rmSync(dir, { recursive: true, force: true });
}
