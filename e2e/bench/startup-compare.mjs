// Start-up with large generated vaults, this build beside another (an earlier commit's, the peer),
// in one run: the two are started in turn against the same vault and home, RUNS times each, so
// that a shared machine's changing load falls on both alike. Each run is measured as the start-up
// test measures it (the note's editor shown, a typed character shown, the index applied, all from
// the server's start), and a light trace of the page's main thread gives every task, not only the
// long ones the page can observe: the longest from the first paint until the index is applied, and
// how many of 50 ms or more. The medians are printed side by side with their ratios.
//
//   LUMARET_BUILD_DIR=build/ci LUMARET_PEER_BUILD_DIR=../old/build/ci node bench/startup-compare.mjs [NOTES...]
//
// NOTES are the vaults' sizes (10000 and 50000 unless told); RUNS (3 unless told) the runs of
// each build per size.

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { endTrace, pageMainThread } from "../lib/trace.mjs";
import { openVaultUntilIndexed, writeStartupVault } from "../lib/vault.mjs";

const sizes = process.argv.length > 2 ? process.argv.slice(2).map(Number) : [10000, 50000];
const RUNS = Number(process.env.RUNS ?? 3);
const builds = { this: process.env.LUMARET_BUILD_DIR, peer: process.env.LUMARET_PEER_BUILD_DIR };
if (!builds.this || !builds.peer) throw new Error("set LUMARET_BUILD_DIR and LUMARET_PEER_BUILD_DIR");

// The timeline only: the sampling profiler's cost would stretch the tasks it looks at.
const CATEGORIES = ["devtools.timeline", "disabled-by-default-devtools.timeline", "toplevel", "blink.user_timing"].join(",");

// Installed before the page's scripts: the first frame that shows the editor with a box, and when
// the typed character is in it. Every run types a character of its own, since the runs share the
// vault and each one's typing is saved in the note.
function observeEditor(marker) {
  const look = () => {
    const box = document.querySelector(".note-view .cm-content")?.getBoundingClientRect();
    if (box && box.width > 0 && box.height > 0) window.__editorAt = performance.now();
    else requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
  new MutationObserver((_changes, observer) => {
    if (!document.querySelector(".note-view .cm-content")?.textContent.includes(marker)) return;
    window.__typedAt = performance.now();
    observer.disconnect();
  }).observe(document, { childList: true, subtree: true, characterData: true });
}

let runs = 0;

async function measure(browser, buildDir, home) {
  const marker = String.fromCharCode(0x4e00 + runs++);
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(observeEditor, marker);
    const cdp = await context.newCDPSession(page);
    await cdp.send("Tracing.start", { categories: CATEGORIES, transferMode: "ReturnAsStream" });
    const started = Date.now();
    const serve = await startServe({ home, buildDir });
    try {
      await page.goto(serve.url);
      const spot = await page.waitForFunction(
        () => {
          const content = document.querySelector(".note-view .cm-content");
          const box = content?.getBoundingClientRect();
          return box && box.width > 0 && box.height > 0 ? { x: box.left + Math.min(40, box.width / 2), y: box.top + Math.min(10, box.height / 2) } : null;
        },
        null,
        { polling: "raf", timeout: 60000 },
      );
      const { x, y } = await spot.jsonValue();
      await page.mouse.click(x, y);
      await page.keyboard.type(marker);
      await page.waitForFunction(() => window.__typedAt !== undefined, null, { timeout: 60000 });
      await page.locator(".index-status").waitFor({ state: "detached", timeout: 120000 });
      const applied = await page.evaluate(() => performance.now());
      const page_ = await page.evaluate(() => ({
        origin: performance.timeOrigin,
        editorAt: window.__editorAt,
        typedAt: window.__typedAt,
        firstPaint: performance.getEntriesByType("paint").find((entry) => entry.name === "first-paint")?.startTime ?? 0,
      }));
      const thread = pageMainThread(await endTrace(cdp));
      // The page's clock starts at its navigation; the trace's own start of that navigation is
      // the last one on the page's main thread.
      const navigations = thread.events.filter((e) => e.name === "navigationStart" && String(e.args?.data?.documentLoaderURL ?? "").startsWith("http://127.0.0.1"));
      const zero = navigations.at(-1)?.ts ?? thread.main[0].ts;
      const tasks = thread.tasks
        .map((task) => ({ start: (task.ts - zero) / 1000, duration: task.dur / 1000 }))
        .filter((task) => task.start + task.duration >= page_.firstPaint && task.start <= applied);
      const since = (at) => Math.round(page_.origin + at - started);
      return {
        editor: since(page_.editorAt),
        typed: since(page_.typedAt),
        applied: since(applied),
        longest: Math.round(tasks.reduce((most, task) => Math.max(most, task.duration), 0)),
        long: tasks.filter((task) => task.duration >= 50).length,
      };
    } finally {
      await serve.stop();
    }
  } finally {
    await context.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const browser = await launchBrowser();
try {
  for (const count of sizes) {
    const vault = mkdtempSync(path.join(tmpdir(), "lumaret-startup-compare-"));
    writeStartupVault(vault, count);
    // A first run opens the vault and leaves a note open, so that every measured run restores it.
    const first = await startServe({ keepHome: true, buildDir: builds.this });
    try {
      const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
      const setup = await context.newPage();
      await openVaultUntilIndexed(setup, first, vault);
      await context.close();
      await first.stop();
      const figures = { this: [], peer: [] };
      for (let run = 0; run < RUNS; run += 1) {
        for (const name of run % 2 === 0 ? ["peer", "this"] : ["this", "peer"]) {
          const result = await measure(browser, builds[name], first.home);
          figures[name].push(result);
          console.log(`${count} notes, ${name} run ${run + 1}: ${JSON.stringify(result)}`);
        }
      }
      const keys = Object.keys(figures.this[0]);
      const line = keys.map((key) => {
        const [a, b] = [median(figures.this.map((f) => f[key])), median(figures.peer.map((f) => f[key]))];
        return `${key} ${a} vs ${b}${b > 0 ? ` (${(a / b).toFixed(2)})` : ""}`;
      });
      console.log(`${count} notes, medians of ${RUNS}, this vs peer (ratio): ${line.join(", ")}`);
    } finally {
      await first.stop().catch(() => {});
      rmSync(first.home, { recursive: true, force: true });
      rmSync(vault, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
}
