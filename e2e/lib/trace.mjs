// A Chromium performance trace taken over CDP, for the diagnostic profilers in bench/: the
// timeline, the JavaScript sampled every 0.1 ms and the collector. LUMARET_PROFILE_LIGHT=1 leaves
// out the sampling profiler and the collector's details, whose own cost stretches the tasks they
// look at.

const CATEGORIES = [
  "devtools.timeline",
  "disabled-by-default-devtools.timeline",
  "disabled-by-default-devtools.timeline.frame",
  "v8.execute",
  "v8",
  "disabled-by-default-v8.cpu_profiler",
  "disabled-by-default-v8.gc",
  "blink.user_timing",
  "toplevel",
];

export async function startTrace(cdp) {
  const categories = CATEGORIES.filter((name) => process.env.LUMARET_PROFILE_LIGHT !== "1" || !/cpu_profiler|v8\.gc|^v8$/.test(name)).join(",");
  await cdp.send("Tracing.start", { categories, transferMode: "ReturnAsStream", options: "sampling-frequency=10000" });
}

// Ends the trace and answers its parsed events.
export async function endTrace(cdp) {
  const done = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
  await cdp.send("Tracing.end");
  const { stream: handle } = await done;
  let text = "";
  for (;;) {
    const chunk = await cdp.send("IO.read", { handle, size: 1 << 22 });
    text += chunk.base64Encoded ? Buffer.from(chunk.data, "base64").toString("utf8") : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send("IO.close", { handle });
  return JSON.parse(text);
}

// The main thread of the application's page in a trace: its complete events, its tasks and the
// CPU profile's samples with their call tree. Only the renderer that ran the page's own scripts
// counts, since the browser's own pages have renderers too.
export function pageMainThread(trace) {
  const events = trace.traceEvents ?? trace;
  const threadName = new Map();
  for (const e of events) if (e.ph === "M" && e.name === "thread_name") threadName.set(`${e.pid}:${e.tid}`, e.args.name);
  const pagePids = new Set(events.filter((e) => e.name === "FunctionCall" && String(e.args?.data?.url ?? "").startsWith("http://127.0.0.1")).map((e) => e.pid));
  const mainKeys = new Set([...threadName].filter(([k, n]) => n === "CrRendererMain" && pagePids.has(Number(k.split(":")[0]))).map(([k]) => k));
  const main = events.filter((e) => mainKeys.has(`${e.pid}:${e.tid}`) && e.ph === "X" && typeof e.dur === "number");
  const taskName = main.some((e) => e.name === "ThreadControllerImpl::RunTask") ? "ThreadControllerImpl::RunTask" : "RunTask";
  // The main thread's profile is the one whose Profile event was written on it; its chunks may
  // come from another thread. Profile ids are numbered per process.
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
  const tasks = main.filter((e) => e.name === taskName);
  return { events, main, tasks, samples, nodes };
}

// Prints what took one task's time: the trace events inside it by self time, the first calls it
// ran, and the sampled functions and stacks. `at` is the task's start as the caller reckons it.
export function describeTask(thread, task, at) {
  const { main, samples, nodes } = thread;
  const end = task.ts + task.dur;
  const inside = main.filter((e) => e !== task && e.ts >= task.ts && e.ts + e.dur <= end);
  const self = new Map();
  for (const e of inside) {
    const children = inside.filter((c) => c !== e && c.ts >= e.ts && c.ts + c.dur <= e.ts + e.dur);
    // Only direct children: the ones not inside another child.
    const direct = children.filter((c) => !children.some((d) => d !== c && c.ts >= d.ts && c.ts + c.dur <= d.ts + d.dur && d.dur > c.dur));
    self.set(e.name, (self.get(e.name) ?? 0) + e.dur - direct.reduce((sum, c) => sum + c.dur, 0));
  }
  const top = [...self].sort((a, b) => b[1] - a[1]).slice(0, 8).map(([n, us]) => `${n} ${(us / 1000).toFixed(1)}`);
  const calls = inside.filter((e) => ["FunctionCall", "EventDispatch", "TimerFire", "ResourceReceivedData", "ResourceFinish"].includes(e.name));
  const named = calls.slice(0, 4).map((e) => `${e.name}(${e.args?.data?.functionName ?? e.args?.data?.type ?? ""} ${(e.dur / 1000).toFixed(1)})`);
  console.log(`-- task ${(task.dur / 1000).toFixed(1)} ms at ${Math.round(at)} ms: ${top.join(" | ")}\n   ${named.join(", ")}`);
  const frameOf = (key) => nodes.get(key)?.callFrame;
  const within = samples.filter((s) => s.ts >= task.ts && s.ts <= end);
  const bySelf = new Map();
  const byStack = new Map();
  for (const s of within) {
    const f = frameOf(s.node);
    const name = f ? `${f.functionName || "(anon)"}@${f.url?.split("/").pop() ?? ""}:${s.line ?? f.lineNumber}:${f.columnNumber}` : "?";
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
