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
