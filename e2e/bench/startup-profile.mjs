// Profiles the start-up with a large generated vault in Chromium: a first run opens the vault and
// leaves a note open, then a second run is traced from the navigation until the index is applied,
// and each main-thread task of THRESHOLD ms or more (30 unless told) is printed with what took its
// time: trace events by self time, and the sampled JavaScript by function and position and by
// stack. A diagnostic tool, not a benchmark: the trace's own cost stretches what it looks at.
//
//   LUMARET_BUILD_DIR=build/ci node bench/startup-profile.mjs [NOTES] [THRESHOLD]
//
// NOTES is the vault's size (50000 unless told). LUMARET_TRACE_DIR keeps the trace there;
// LUMARET_PROFILE_LIGHT=1 leaves out the sampling profiler.

import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { describeTask, endTrace, pageMainThread, startTrace } from "../lib/trace.mjs";
import { openVaultUntilIndexed, writeStartupVault } from "../lib/vault.mjs";

const analysing = process.argv[2] === "--analyse";
const count = analysing ? 0 : Number(process.argv[2] ?? 50000);
const threshold = Number(process.argv[analysing ? 4 : 3] ?? 30);

function analyse(trace) {
  const thread = pageMainThread(trace);
  const { events, main } = thread;
  const tasks = thread.tasks.filter((task) => task.dur >= threshold * 1000);
  const navigation = events.find((e) => e.name === "navigationStart" || e.name === "NavigationTiming")?.ts ?? main[0]?.ts ?? 0;
  // The large replies: when each was asked for and when it had arrived, and its size.
  const sent = new Map(events.filter((e) => e.name === "ResourceSendRequest").map((e) => [e.args.data.requestId, e.ts]));
  const large = events.filter((e) => e.name === "ResourceFinish" && (e.args.data.decodedBodyLength ?? e.args.data.encodedDataLength ?? 0) > 100000);
  for (const e of large) {
    const bytes = e.args.data.decodedBodyLength ?? e.args.data.encodedDataLength;
    console.log(`reply of ${(bytes / 1e6).toFixed(1)} MB asked at ${((sent.get(e.args.data.requestId) - navigation) / 1000).toFixed(0)} ms, arrived at ${((e.ts - navigation) / 1000).toFixed(0)} ms`);
  }
  console.log(`${tasks.length} main-thread tasks of ${threshold} ms or more: ${tasks.map((t) => Math.round(t.dur / 1000)).join(", ")}`);
  for (const task of tasks) describeTask(thread, task, (task.ts - navigation) / 1000);
}

// `--analyse FILE` reads a trace kept by an earlier run instead.
if (process.argv[2] === "--analyse") {
  const { readFileSync } = await import("node:fs");
  analyse(JSON.parse(readFileSync(process.argv[3], "utf8")));
  process.exit(0);
}

const work = mkdtempSync(path.join(tmpdir(), "lumaret-startup-profile-"));
const vault = path.join(work, "Vault");
mkdirSync(vault);
writeStartupVault(vault, count);
const browser = await launchBrowser();
const serves = [];
try {
  const context = await browser.newContext({ viewport: { width: 1360, height: 860 } });
  const first = await startServe({ keepHome: true });
  serves.push(first);
  const setup = await context.newPage();
  await openVaultUntilIndexed(setup, first, vault);
  await setup.close();
  await first.stop();

  const serve = await startServe({ home: first.home });
  serves.push(serve);
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await startTrace(cdp);
  await page.goto(serve.url);
  const content = page.locator(".note-view .cm-content");
  await content.waitFor({ timeout: 60000 });
  await content.click();
  await page.keyboard.type("ж");
  await page.locator(".index-status").waitFor({ state: "detached", timeout: 120000 });
  console.log(`index applied by ${Math.round(await page.evaluate(() => performance.now()))} ms of the page's clock`);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 200))));
  const trace = await endTrace(cdp);
  if (process.env.LUMARET_TRACE_DIR) writeFileSync(path.join(process.env.LUMARET_TRACE_DIR, `startup-${count}.json`), JSON.stringify(trace));
  analyse(trace);
  await context.close();
} finally {
  for (const serve of serves) await serve.stop().catch(() => {});
  if (serves[0]) rmSync(serves[0].home, { recursive: true, force: true });
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
