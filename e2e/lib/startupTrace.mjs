// What the page goes through between its first script and the first typed character, recorded in
// the page itself: every animation frame with the note editor's box at that frame, the frames'
// gaps, the input events with the delay between their time stamp and their handler, the layout
// shifts with the elements that moved, and the long animation frames with the scripts in them.
//
// `traceStartup` is installed as an init script; `startupSummary` reads the record back and turns
// it into figures: when the editor last moved (and how far), the longest frame gap after the editor
// appeared, how long the click and the key waited before the page handled them.

// Runs in the page before its own scripts.
export function traceStartup() {
  const trace = { frames: [], inputs: [], shifts: [], loafs: [], marks: {}, calls: [] };
  window.__startupTrace = trace;
  // The back-end's commands, each with when it was sent and when its answer's head came.
  const send = window.fetch;
  window.fetch = function (input, init) {
    const at = performance.now();
    let name = String(input);
    try {
      if (name.endsWith("/__host/invoke")) name = JSON.parse(init.body).cmd;
    } catch {
      // Not a command: keeps its address.
    }
    const answer = send.call(this, input, init);
    answer.then(() => trace.calls.push({ name, at, answered: performance.now() }), () => {});
    return answer;
  };
  const box = (selector) => {
    const element = document.querySelector(selector);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)];
  };
  const pieces = {
    editor: ".note-view .cm-content",
    tree: ".file-tree",
    status: ".status-bar",
    right: ".sidebar-right",
    restoring: ".restoring",
  };
  // One entry per frame while start-up lasts: the frame's time, the editor's box, and which of the
  // frame's pieces are on the page. Reading the box in the frame's own callback costs a layout
  // the frame does anyway.
  const onFrame = (at) => {
    const seen = Object.entries(pieces)
      .filter(([, selector]) => document.querySelector(selector) !== null)
      .map(([name]) => name);
    for (const name of seen) trace.marks[name] ??= performance.now();
    trace.frames.push({ at, ran: performance.now(), editor: box(pieces.editor), seen: seen.join(",") });
    if (trace.frames.length < 4000 && trace.stopped === undefined) requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  for (const type of ["pointerdown", "mousedown", "mouseup", "click", "keydown", "beforeinput", "input"]) {
    window.addEventListener(
      type,
      (event) => trace.inputs.push({ type, stamp: event.timeStamp, handled: performance.now() }),
      true,
    );
  }
  const observe = (type, push) => {
    try {
      new PerformanceObserver((list) => list.getEntries().forEach(push)).observe({ type, buffered: true });
    } catch {
      // An entry type this browser lacks is simply not recorded.
    }
  };
  observe("layout-shift", (entry) =>
    trace.shifts.push({
      at: entry.startTime,
      value: entry.value,
      sources: (entry.sources ?? []).map((source) => ({
        node: source.node ? describe(source.node) : "?",
        from: rect(source.previousRect),
        to: rect(source.currentRect),
      })),
    }),
  );
  observe("long-animation-frame", (entry) =>
    trace.loafs.push({
      at: entry.startTime,
      duration: entry.duration,
      blocking: entry.blockingDuration,
      render: entry.renderStart,
      scripts: (entry.scripts ?? [])
        .filter((script) => script.duration >= 4)
        .map(
          (script) =>
            `${script.invoker || script.invokerType} ${Math.round(script.duration)}` +
            (script.sourceURL ? ` ${script.sourceURL.replace(/^.*\//, "")}:${script.sourceCharPosition} ${script.sourceFunctionName}` : ""),
        ),
    }),
  );
  function rect(r) {
    return r ? [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)] : null;
  }
  function describe(node) {
    if (!(node instanceof Element)) return node.nodeName;
    return node.tagName.toLowerCase() + (node.className && typeof node.className === "string" ? "." + node.className.trim().split(/\s+/).join(".") : "");
  }
}

// Reads the record back and sums it up; `marks` are the test's own moments in the page's clock
// (when `waitFor` saw the editor, when the click and the typing returned).
export async function startupSummary(page, marks = {}) {
  const trace = await page.evaluate(() => {
    const trace = window.__startupTrace;
    trace.stopped = performance.now();
    const [navigation] = performance.getEntriesByType("navigation");
    trace.navigation = navigation
      ? { response: navigation.responseEnd, interactive: navigation.domInteractive, loaded: navigation.loadEventEnd }
      : null;
    trace.userMarks = performance.getEntriesByType("mark").map((mark) => ({ name: mark.name, at: mark.startTime }));
    trace.resources = performance
      .getEntriesByType("resource")
      .filter((entry) => !entry.name.includes("/__host/"))
      .map((entry) => ({ name: entry.name.replace(/^.*\//, ""), at: entry.startTime, done: entry.responseEnd }));
    return trace;
  });
  const editorFrames = trace.frames.filter((frame) => frame.editor !== null);
  const firstEditor = editorFrames[0]?.ran ?? null;
  // The editor's last move: the last frame whose box differs from the frame before.
  let lastMove = null;
  for (let i = 1; i < editorFrames.length; i += 1) {
    const [a, b] = [editorFrames[i - 1].editor, editorFrames[i].editor];
    if (a.some((value, at) => value !== b[at])) lastMove = { at: editorFrames[i].at, from: a, to: b };
  }
  // Frame gaps from the editor's appearance until the key was handled.
  // A character Playwright types that no key of the keyboard has comes as text, without a keydown.
  const key = trace.inputs.find((input) => input.type === "keydown" || input.type === "beforeinput") ?? null;
  const keyHandled = key?.handled ?? trace.stopped;
  let longestGap = 0;
  let gapAt = null;
  for (let i = 1; i < trace.frames.length; i += 1) {
    const frame = trace.frames[i];
    if (firstEditor === null || frame.at < firstEditor || frame.at > keyHandled) continue;
    const gap = frame.at - trace.frames[i - 1].at;
    if (gap > longestGap) [longestGap, gapAt] = [gap, frame.at];
  }
  const first = (type) => trace.inputs.find((input) => input.type === type) ?? null;
  const delay = (input) => (input ? Math.round(input.handled - input.stamp) : null);
  return {
    trace,
    firstEditor,
    lastMove,
    longestGap: Math.round(longestGap),
    gapAt,
    pointerdown: first("pointerdown"),
    key,
    pointerDelay: delay(first("pointerdown")),
    keyDelay: delay(key),
    shifts: trace.shifts,
    marks,
    pieces: trace.marks,
  };
}

// One line for a test's diagnostics, times given from `zero` (the page's clock at the process's
// start).
export function describeStartup(summary, zero) {
  const at = (t) => (t === null || t === undefined ? "-" : Math.round(t - zero));
  const moved = summary.lastMove
    ? `last moved at ${at(summary.lastMove.at)} ms (${summary.lastMove.from.join(",")} to ${summary.lastMove.to.join(",")})`
    : "never moved";
  const pieces = Object.entries(summary.pieces)
    .map(([name, t]) => `${name} ${at(t)}`)
    .join(", ");
  const waits = Object.entries(summary.marks)
    .map(([name, t]) => `${name} ${at(t)}`)
    .join(", ");
  const shifted = summary.shifts.reduce((sum, shift) => sum + shift.value, 0);
  return (
    `editor in a frame at ${at(summary.firstEditor)} ms, ${moved}; layout shift ${shifted.toFixed(3)}; ` +
    `longest frame gap before the key ${summary.longestGap} ms (at ${at(summary.gapAt)}); ` +
    `pointer down at ${at(summary.pointerdown?.stamp)} (handled ${summary.pointerDelay} ms later, ` +
    `${summary.pointerdown && summary.firstEditor !== null ? Math.round(summary.pointerdown.stamp - summary.firstEditor) : "-"} ms after the editor was in a frame), ` +
    `key at ${at(summary.key?.stamp)} (handled ${summary.keyDelay} ms later); pieces first seen: ${pieces}` +
    (waits ? `; test: ${waits}` : "")
  );
}
