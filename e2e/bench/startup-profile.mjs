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
import { endTrace, startTrace } from "../lib/trace.mjs";
import { openVaultInPage, writeStartupVault } from "../lib/vault.mjs";

const analysing = process.argv[2] === "--analyse";
const count = analysing ? 0 : Number(process.argv[2] ?? 50000);
const threshold = Number(process.argv[analysing ? 4 : 3] ?? 30);

function analyse(trace) {
  const events = trace.traceEvents ?? trace;
  const threadName = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name") threadName.set(`${e.pid}:${e.tid}`, e.args.name);
  // Only the renderer of the application's page: the browser's own pages have renderers too.
  const pagePids = new Set(events.filter((e) => e.name === "FunctionCall" && String(e.args?.data?.url ?? "").startsWith("http://127.0.0.1")).map((e) => e.pid));
  const mainKeys = new Set([...threadName].filter(([k, n]) => n === "CrRendererMain" && pagePids.has(Number(k.split(":")[0]))).map(([k]) => k));
  const main = events.filter((e) => mainKeys.has(`${e.pid}:${e.tid}`) && e.ph === "X" && typeof e.dur === "number");
  const taskName = main.some((e) => e.name === "ThreadControllerImpl::RunTask") ? "ThreadControllerImpl::RunTask" : "RunTask";
  const tasks = main.filter((e) => e.name === taskName && e.dur >= threshold * 1000);
  // Profile ids are numbered per process.
  const profileOf = (e) => `${e.pid}:${e.id}`;
  const mainProfiles = new Set(events.filter((e) => e.name === "Profile" && mainKeys.has(`${e.pid}:${e.tid}`)).map(profileOf));
  const startOf = new Map(events.filter((e) => e.name === "Profile").map((e) => [profileOf(e), e.args.data.startTime]));
  const nodes = new Map();
  const samples = [];
  const clockOf = new Map();
  for (const e of events) {
    if (e.name !== "ProfileChunk" || !mainProfiles.has(profileOf(e))) continue;
    const profile = profileOf(e);
    const data = e.args.data;
    for (const node of data.cpuProfile?.nodes ?? []) {
      nodes.set(`${profile}:${node.id}`, { callFrame: node.callFrame, parentKey: node.parent !== undefined ? `${profile}:${node.parent}` : null });
    }
    let t = clockOf.get(profile) ?? startOf.get(profile) ?? 0;
    const ids = data.cpuProfile?.samples ?? [];
    const deltas = data.timeDeltas ?? [];
    for (let i = 0; i < ids.length; i += 1) {
      t += deltas[i];
      samples.push({ ts: t, node: `${profile}:${ids[i]}`, line: data.lines?.[i] });
    }
    clockOf.set(profile, t);
  }
  const frameOf = (key) => nodes.get(key)?.callFrame;
  const navigation = events.find((e) => e.name === "navigationStart" || e.name === "NavigationTiming")?.ts ?? main[0]?.ts ?? 0;
  // The large replies: when each was asked for and when it had arrived, and its size.
  const sent = new Map(events.filter((e) => e.name === "ResourceSendRequest").map((e) => [e.args.data.requestId, e.ts]));
  const large = events.filter((e) => e.name === "ResourceFinish" && (e.args.data.decodedBodyLength ?? e.args.data.encodedDataLength ?? 0) > 100000);
  for (const e of large) {
    const bytes = e.args.data.decodedBodyLength ?? e.args.data.encodedDataLength;
    console.log(`reply of ${(bytes / 1e6).toFixed(1)} MB asked at ${((sent.get(e.args.data.requestId) - navigation) / 1000).toFixed(0)} ms, arrived at ${((e.ts - navigation) / 1000).toFixed(0)} ms`);
  }
  console.log(`${tasks.length} main-thread tasks of ${threshold} ms or more: ${tasks.map((t) => Math.round(t.dur / 1000)).join(", ")}`);
  for (const task of tasks) {
    const end = task.ts + task.dur;
    const inside = main.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= end);
    const self = new Map();
    for (const e of inside) {
      const children = inside.filter((c) => c !== e && c.ts >= e.ts && c.ts + c.dur <= e.ts + e.dur);
      const direct = children.filter((c) => !children.some((d) => d !== c && c.ts >= d.ts && c.ts + c.dur <= d.ts + d.dur && d.dur > c.dur));
      self.set(e.name, (self.get(e.name) ?? 0) + e.dur - direct.reduce((sum, c) => sum + c.dur, 0));
    }
    const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([n, us]) => `${n} ${(us / 1000).toFixed(1)}`);
    const calls = inside.filter((e) => e.name === "FunctionCall" || e.name === "EventDispatch" || e.name === "TimerFire" || e.name === "ResourceReceivedData" || e.name === "ResourceFinish");
    const named = calls.slice(0, 4).map((e) => `${e.name}(${e.args?.data?.functionName ?? e.args?.data?.type ?? ""} ${(e.dur / 1000).toFixed(1)})`);
    console.log(`-- task ${(task.dur / 1000).toFixed(1)} ms at ${((task.ts - navigation) / 1000).toFixed(0)} ms: ${top.join(" | ")}\n   ${named.join(", ")}`);
    const within = samples.filter((s) => s.ts >= task.ts && s.ts <= end);
    const bySelf = new Map();
    const byStack = new Map();
    for (const s of within) {
      const f = frameOf(s.node);
      const name = f ? `${f.functionName || "(anon)"}@${f.url?.split("/").pop() ?? ""}:${f.lineNumber}:${f.columnNumber}` : "?";
      bySelf.set(name, (bySelf.get(name) ?? 0) + 1);
      const chain = [];
      for (let key = s.node; key; key = nodes.get(key)?.parentKey) {
        const frame = frameOf(key);
        if (frame && frame.functionName) chain.push(`${frame.functionName}:${frame.columnNumber}`);
      }
      const stack = chain.slice(0, 7).join(" < ");
      byStack.set(stack, (byStack.get(stack) ?? 0) + 1);
    }
    const total = within.length || 1;
    const fmt = (m, n) => [...m].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `${k} ${Math.round((100 * v) / total)}%`).join("\n     ");
    console.log(`   samples ${within.length}; self:\n     ${fmt(bySelf, 8)}\n   stacks:\n     ${fmt(byStack, 6)}`);
  }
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
  await openVaultInPage(setup, first, vault);
  await setup.locator(".note-view .cm-content").waitFor({ timeout: 60000 });
  await setup.locator(".index-status").waitFor({ state: "detached", timeout: 120000 });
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
