// Profiles the long tasks of the graph of 20,000 notes in Chromium: opens the graph (and zooms in
// and out as the large-graph test does) under a chosen CPU slowdown while a trace runs, then prints
// each main-thread task of 50 ms or more with what took its time: trace events by self time, and
// the sampled JavaScript by function and line (of the unminified page) and by stack. A diagnostic
// tool, not a benchmark: the trace's own cost stretches what it looks at.
//
//   LUMARET_BUILD_DIR=build/ci node bench/graph-profile.mjs [RATE] [PHASES]
//   node bench/graph-profile.mjs --analyse TRACE.json [LABEL]
//
// RATE is the slowdown (4 unless told); PHASES a comma list of open, pan, zoom, hover (all unless
// told), each traced on its own, in the large-graph test's order.
// LUMARET_TRACE_DIR keeps the traces and the built page there; LUMARET_PROFILE_LIGHT=1 leaves out
// the sampling profiler; LUMARET_PROFILE_COLD=1 traces the page's first opening of the graph
// instead of a second one, as the large-graph test's slowed session sees it.

import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { FRONTEND_DIR, routeTestPage } from "../lib/harness.mjs";
import { writeLargeVault } from "../lib/graphVault.mjs";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { describeTask, endTrace, pageMainThread, startTrace } from "../lib/trace.mjs";
import { waitFor } from "../lib/vault.mjs";

const HARNESS = "/__graph_profile/";
// `--analyse FILE LABEL` reads a trace kept by an earlier run (LUMARET_TRACE_DIR) instead.
if (process.argv[2] === "--analyse") {
  const { readFileSync } = await import("node:fs");
  analyse(JSON.parse(readFileSync(process.argv[3], "utf8")), process.argv[4] ?? process.argv[3]);
  process.exit(0);
}
const rate = Number(process.argv[2] ?? 4);
const phases = (process.argv[3] ?? "open,pan,zoom,hover").split(",");

const work = mkdtempSync(path.join(tmpdir(), "lumaret-graph-profile-"));
const dist = path.join(work, "harness");
const vault = path.join(work, "Vault");
mkdirSync(vault);
const expected = writeLargeVault(vault);

// The page unminified, so that the profile names the graph's own functions.
const { build } = await import(pathToFileURL(path.join(FRONTEND_DIR, "node_modules/vite/dist/node/index.js")).href);
const { default: react } = await import(pathToFileURL(path.join(FRONTEND_DIR, "node_modules/@vitejs/plugin-react/dist/index.js")).href);
await build({
  configFile: false,
  root: path.join(FRONTEND_DIR, "src/views/graph/harness"),
  base: HARNESS,
  cacheDir: path.join(work, "vite-cache"),
  logLevel: "warn",
  plugins: [react()],
  build: { outDir: dist, emptyOutDir: true, assetsInlineLimit: 0, modulePreload: { polyfill: false }, target: "es2020", minify: false },
});

if (process.env.LUMARET_TRACE_DIR) cpSync(dist, path.join(process.env.LUMARET_TRACE_DIR, "dist"), { recursive: true });
const serve = await startServe();
const browser = await launchBrowser();

function analyse(trace, label) {
  const thread = pageMainThread(trace);
  const { events, main } = thread;
  const tasks = thread.tasks.filter((task) => task.dur >= 50000);
  console.log(`\n== ${label}: ${tasks.length} main-thread tasks of 50 ms or more: ${tasks.map((t) => Math.round(t.dur / 1000)).join(", ")}`);
  // How busy the main thread was, how many frames it managed and what its commits cost: a frame
  // short of 50 ms can still leave the view stuttering.
  const all = thread.tasks;
  if (all.length > 0) {
    const from = Math.min(...all.map((t) => t.ts));
    const to = Math.max(...all.map((t) => t.ts + t.dur));
    const commits = main.filter((e) => e.name === "Commit").map((e) => e.dur / 1000).sort((a, b) => a - b);
    const at = (p) => (commits.length ? commits[Math.min(commits.length - 1, Math.floor(p * commits.length))].toFixed(1) : "-");
    const busy = all.reduce((sum, t) => sum + t.dur, 0) / (to - from);
    const frames = main.filter((e) => e.name === "FireAnimationFrame").length;
    console.log(`   ${Math.round((to - from) / 1000)} ms traced, main thread busy ${Math.round(100 * busy)}%, ${frames} animation frames, ${commits.length} commits: median ${at(0.5)} ms, 90th ${at(0.9)} ms`);
  }
  const origin = events.find((e) => e.ts > 0).ts;
  for (const task of tasks) describeTask(thread, task, (task.ts - origin) / 1000);
}

try {
  const policy = (await fetch(serve.base + "/")).headers.get("content-security-policy");
  const context = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  await routeTestPage(context, { origin: serve.base, prefix: HARNESS, dist, policy });
  const page = await context.newPage();
  await page.goto(`${serve.base}${HARNESS}index.html?${new URLSearchParams({ vault })}#token=${serve.token}`);
  await page.waitForFunction(() => window.__graph?.status === "ready", null, { timeout: 180000 });
  const cdp = await context.newCDPSession(page);
  const g = (name, ...args) => page.evaluate(([n, a]) => window.__graph[n](...a), [name, args]);
  const traced = async (label, body) => {
    await cdp.send("Emulation.setCPUThrottlingRate", { rate });
    await startTrace(cdp);
    await body();
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
    const trace = await endTrace(cdp);
    if (process.env.LUMARET_TRACE_DIR) writeFileSync(path.join(process.env.LUMARET_TRACE_DIR, `${label.replace(/\W+/g, "-")}.json`), JSON.stringify(trace));
    analyse(trace, label);
  };
  const frames = () => page.evaluate(() => window.__graph.frames());
  const open = async () => {
    await page.evaluate(() => window.__graph.show());
    await waitFor(async () => (await g("nodeCount")) === expected, { what: "every node", timeout: 180000 });
    await waitFor(() => g("drawn"), { what: "the first full drawing", timeout: 180000 });
    await frames();
  };
  // The test opens the graph once at full speed before the slowed session: the slowed opening
  // is a second one, with the page's code compiled and its caches warm.
  if (process.env.LUMARET_PROFILE_COLD !== "1") {
    await open();
    await page.evaluate(() => window.__graph.hide());
    await frames();
  }
  if (phases.includes("open")) await traced(`open at ${rate}x`, open);
  else await open();
  // Three seconds of drag panning from a point with no node under it, as the test pans.
  if (phases.includes("pan")) {
    let start = null;
    for (let y = 120; y < 760 && !start; y += 37) {
      for (let x = 120; x < 1300 && !start; x += 41) if ((await g("nodeAtPage", x, y)) === null) start = { x, y };
    }
    await traced(`pan at ${rate}x`, async () => {
      await page.mouse.move(start.x, start.y);
      await page.mouse.down();
      const until = Date.now() + 3000;
      for (let i = 0; Date.now() < until; i += 1) await page.mouse.move(start.x + Math.sin(i / 6) * 220, start.y + Math.cos(i / 9) * 140);
      await page.mouse.up();
      await frames();
    });
  }
  if (phases.includes("zoom")) {
    await traced(`zoom at ${rate}x`, async () => {
      await page.mouse.move(700, 430);
      for (let i = 0; i < 14; i += 1) {
        await page.mouse.wheel(0, -120);
        await frames();
      }
      for (let i = 0; i < 20; i += 1) {
        await page.mouse.wheel(0, 120);
        await frames();
      }
      await waitFor(async () => (await g("animating")) === false || undefined, { what: "the camera to settle" });
      await frames();
    });
  }
  if (phases.includes("hover")) {
    await traced(`hover at ${rate}x`, async () => {
      for (let i = 0; i < 40; i += 1) await page.mouse.move(200 + i * 25, 200 + (i % 7) * 60);
      await frames();
    });
  }
} finally {
  await browser.close();
  await serve.stop();
  rmSync(serve.home, { recursive: true, force: true });
  rmSync(work, { recursive: true, force: true });
}
