// Start-up with a generated vault of 10,000 notes (STARTUP_NOTES), measured as the start-up test
// does it, with the page's own record of the way there (see lib/startupTrace.mjs): from the
// server's start to the page, the editor shown, the click and the key handled and the typed
// character shown, and where the time between went. Runs STARTUP_RUNS times against one vault
// and one home; STARTUP_VAULT reuses a vault folder made earlier (it is kept then).
//
//   LUMARET_BUILD_DIR=build/ci node bench/startup-path.mjs

import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { openVaultUntilIndexed, writeStartupVault } from "../lib/vault.mjs";
import { describeStartup, startupSummary, traceStartup } from "../lib/startupTrace.mjs";

const COUNT = Number(process.env.STARTUP_NOTES ?? 10000);
const RUNS = Number(process.env.STARTUP_RUNS ?? 3);

const keepVault = process.env.STARTUP_VAULT !== undefined;
const vault = process.env.STARTUP_VAULT ?? mkdtempSync(path.join(tmpdir(), "lumaret-startup-bench-"));
if (!existsSync(path.join(vault, "папка-0", "Заметка 0.md"))) writeStartupVault(vault, COUNT);

const browser = await launchBrowser();
const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
const first = await startServe({ keepHome: true });
const figures = [];
try {
  const setup = await context.newPage();
  await openVaultUntilIndexed(setup, first, vault);
  await setup.close();
  await first.stop();

  for (let run = 0; run < RUNS; run += 1) {
    const started = Date.now();
    const serve = await startServe({ home: first.home });
    const served = Date.now();
    const page = await context.newPage();
    await page.addInitScript(traceStartup);
    const navigated = Date.now();
    await page.goto(serve.url);
    const content = page.locator(".note-view .cm-content");
    await content.waitFor({ timeout: 60000 });
    const seen = Date.now();
    await content.click();
    const clicked = Date.now();
    await page.keyboard.type("ж");
    const typed = Date.now();
    await page.waitForFunction(() => document.querySelector(".note-view .cm-content")?.textContent.includes("ж"), null, {
      polling: "raf",
      timeout: 60000,
    });
    const shown = Date.now();
    await page.locator(".index-status").waitFor({ state: "detached", timeout: 120000 });
    const origin = await page.evaluate(() => performance.timeOrigin);
    const inPage = (at) => at - origin;
    const summary = await startupSummary(page, {
      "editor seen": inPage(seen),
      "click returned": inPage(clicked),
      "typing returned": inPage(typed),
      "character seen": inPage(shown),
    });
    const zero = started - origin;
    console.log(
      `run ${run + 1}: serve ready ${served - started} ms, page made ${navigated - started} ms, navigation at ${Math.round(-zero)} ms; ` +
        describeStartup(summary, zero),
    );
    const input = summary.trace.inputs.find((i) => i.type === "input");
    figures.push({
      page: navigated - started,
      editor: Math.round(summary.firstEditor - zero),
      seen: Math.round(inPage(seen) - zero),
      pointer: Math.round(summary.pointerdown.stamp - zero),
      typed: Math.round(input.handled - zero),
    });
    if (process.env.STARTUP_DETAIL === "1") {
      for (const shift of summary.shifts) console.log(`  shift at ${Math.round(shift.at - zero)}: ${JSON.stringify(shift.sources)}`);
      for (const loaf of summary.trace.loafs) {
        if (loaf.at - zero > 1500 || loaf.duration < 20) continue;
        console.log(`  frame at ${Math.round(loaf.at - zero)} ${Math.round(loaf.duration)} ms (blocking ${Math.round(loaf.blocking)}): ${loaf.scripts.join("; ")}`);
      }
      const frames = summary.trace.frames.filter((f) => f.at - zero < 1500);
      console.log(`  frames: ${frames.map((f) => `${Math.round(f.at - zero)}${f.editor ? "e" : ""}`).join(" ")}`);
      const t = (x) => Math.round(x - zero);
      const nav = summary.trace.navigation;
      if (nav) console.log(`  navigation: response ${t(nav.response)}, interactive ${t(nav.interactive)}, load ${t(nav.loaded)}`);
      console.log(`  resources: ${summary.trace.resources.map((r) => `${r.name} ${t(r.at)}-${t(r.done)}`).join(", ")}`);
      console.log(`  calls: ${summary.trace.calls.filter((c) => c.at - zero < 1500).map((c) => `${c.name} ${t(c.at)}-${t(c.answered)}`).join(", ")}`);
      console.log(`  marks: ${summary.trace.userMarks.map((m) => `${m.name} ${t(m.at)}`).join(", ")}`);
      console.log(`  inputs: ${summary.trace.inputs.map((i) => `${i.type} ${Math.round(i.stamp - zero)}/${Math.round(i.handled - zero)}`).join(", ")}`);
    }
    await page.close();
    await serve.stop();
  }
  const median = (key) => [...figures.map((f) => f[key])].sort((a, b) => a - b)[Math.floor(figures.length / 2)];
  console.log(`FIGURES ${JSON.stringify(Object.fromEntries(Object.keys(figures[0]).map((key) => [key, median(key)])))} ${JSON.stringify(figures)}`);
} finally {
  await context.close();
  await browser.close();
  await first.stop().catch(() => {});
  rmSync(first.home, { recursive: true, force: true });
  if (!keepVault) rmSync(vault, { recursive: true, force: true });
}
