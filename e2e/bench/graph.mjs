// Benchmarks of the graph view; see bench/graph.sh. Prints one line of figures per comparison.

import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { FRONTEND_DIR, startTestPage } from "../lib/harness.mjs";
import { writeLargeVault } from "../lib/graphVault.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { waitFor } from "../lib/vault.mjs";

const HARNESS = "/__graph_bench/";
const PAN_MS = 3000;

const percentile = (values, p) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))];
};
const round = (value, digits = 2) => Math.round(value * 10 ** digits) / 10 ** digits;

// A deterministic random graph: a spanning tree plus a third as many extra links.
function generated(n, seed) {
  let state = seed >>> 0;
  const random = () => ((state = (Math.imul(state, 1664525) + 1013904223) >>> 0) / 4294967296);
  const links = [];
  const seen = new Set();
  const add = (a, b) => {
    const key = a < b ? `${a}-${b}` : `${b}-${a}`;
    if (a === b || seen.has(key)) return;
    seen.add(key);
    links.push([a, b]);
  };
  for (let i = 1; i < n; i += 1) add(Math.floor(random() * i), i);
  for (let k = 0; k < Math.floor(n / 3); k += 1) add(Math.floor(random() * n), Math.floor(random() * n));
  return links;
}

function crossings(points, links) {
  const side = (a, b, p) => (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
  let count = 0;
  for (let i = 0; i < links.length; i += 1) {
    const [a, b] = links[i].map((k) => points[k]);
    for (let j = i + 1; j < links.length; j += 1) {
      const [c, d] = links[j].map((k) => points[k]);
      if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) count += 1;
    }
  }
  return count;
}

function neato(n, links) {
  const dot = `graph G {\n${Array.from({ length: n }, (_, i) => `v${i};`).join("\n")}\n${links.map(([a, b]) => `v${a} -- v${b};`).join("\n")}\n}\n`;
  const started = process.hrtime.bigint();
  const plain = execFileSync("neato", ["-Tplain"], { input: dot, encoding: "utf8", maxBuffer: 1 << 28 });
  const ms = Number(process.hrtime.bigint() - started) / 1e6;
  const points = [];
  for (const line of plain.split("\n")) {
    const parts = line.split(" ");
    if (parts[0] === "node") points[Number(parts[1].slice(1))] = { x: Number(parts[2]), y: Number(parts[3]) };
  }
  return { ms, crossings: crossings(points, links) };
}

const testPage = await startTestPage({ root: path.join(FRONTEND_DIR, "src/views/graph/harness"), prefix: HARNESS, name: "graph-bench" });
const vault = path.join(testPage.work, "Vault");
mkdirSync(vault);
const expected = writeLargeVault(vault);
const browser = await launchBrowser();
try {
  const context = await testPage.context(browser, { viewport: { width: 1400, height: 860 } });
  const page = await context.newPage();
  await page.goto(testPage.url({ vault }));
  await page.waitForFunction(() => window.__graph?.status === "ready", null, { timeout: 180000 });
  await page.evaluate(() => window.__graph.show());
  await waitFor(() => page.evaluate((n) => window.__graph.nodeCount() === n && window.__graph.stepsLeft() === 0, expected), {
    what: "the settled graph",
    timeout: 180000,
  });
  const links = await page.evaluate(() => window.__graph.linkCount());

  // Frame intervals of the graph while a drag pans it.
  const record = () =>
    page.evaluate(() => {
      window.__frames = [];
      let last = performance.now();
      const tick = (now) => {
        window.__frames.push(now - last);
        last = now;
        if (window.__recording) requestAnimationFrame(tick);
      };
      window.__recording = true;
      requestAnimationFrame(tick);
    });
  const stop = () => page.evaluate(() => ((window.__recording = false), window.__frames.slice(2)));
  let start = null;
  for (let y = 120; y < 760 && !start; y += 37)
    for (let x = 120; x < 1300 && !start; x += 41) if ((await page.evaluate(([a, b]) => window.__graph.nodeAtPage(a, b), [x, y])) === null) start = { x, y };
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await record();
  // Where a worker draws the canvas, the page's frames show how free its main thread stays and the
  // worker's drawings how often the view is painted anew.
  const painter = await page.evaluate(() => window.__graph.painter());
  await page.evaluate(() => window.__graph.recordPaints(true));
  const until = Date.now() + PAN_MS;
  for (let i = 0; Date.now() < until; i += 1) await page.mouse.move(start.x + Math.sin(i / 6) * 220, start.y + Math.cos(i / 9) * 140);
  const graphFrames = await stop();
  const paints = await page.evaluate(() => (window.__graph.recordPaints(false), window.__graph.paints));
  await page.mouse.up();
  const style = await page.evaluate(() => window.__graph.style());

  // The same browser drawing as many points and segments per frame on a bare canvas.
  const bare = await context.newPage();
  await bare.goto("about:blank");
  const bareFrames = await bare.evaluate(
    ([nodes, segments, ms]) =>
      new Promise((resolve) => {
        const canvas = document.createElement("canvas");
        canvas.width = 1400;
        canvas.height = 860;
        document.body.append(canvas);
        const ctx = canvas.getContext("2d");
        const xs = new Float64Array(nodes);
        const ys = new Float64Array(nodes);
        for (let i = 0; i < nodes; i += 1) {
          xs[i] = (i * 7919) % 1400;
          ys[i] = (i * 104729) % 860;
        }
        const frames = [];
        let last = performance.now();
        const end = last + ms;
        const draw = (now) => {
          frames.push(now - last);
          last = now;
          const dx = Math.sin(now / 300) * 40;
          ctx.clearRect(0, 0, 1400, 860);
          ctx.globalAlpha = 0.3;
          ctx.beginPath();
          for (let k = 0; k < segments; k += 1) {
            const a = k % nodes;
            const b = (k * 7 + 1) % nodes;
            ctx.moveTo(xs[a] + dx, ys[a]);
            ctx.lineTo(xs[b] + dx, ys[b]);
          }
          ctx.stroke();
          ctx.globalAlpha = 1;
          ctx.fillStyle = "#8b5cf6";
          for (let i = 0; i < nodes; i += 1) ctx.fillRect(xs[i] + dx - 1, ys[i] - 1, 2, 2);
          if (now < end) requestAnimationFrame(draw);
          else resolve(frames.slice(2));
        };
        requestAnimationFrame(draw);
      }),
    [expected, links, PAN_MS],
  );
  const g50 = percentile(graphFrames, 0.5);
  const g95 = percentile(graphFrames, 0.95);
  const b50 = percentile(bareFrames, 0.5);
  const b95 = percentile(bareFrames, 0.95);
  console.log(
    `panning ${expected} nodes, ${links} links (${style} style): frame interval median ${round(g50)} ms, 95th percentile ${round(g95)} ms; ` +
      `bare canvas median ${round(b50)} ms, 95th percentile ${round(b95)} ms; ratio ${round(g50 / b50)} / ${round(g95 / b95)} ` +
      `(target: median ≤ 20 ms, 95th < 33 ms: ${g50 <= 20 && g95 < 33 ? "met" : "missed"})`,
  );
  if (painter === "worker" && paints.length > 3) {
    const intervals = paints.slice(1).map((t, i) => t - paints[i]).slice(2);
    console.log(
      `panning, drawn by the worker: ${paints.length} drawings in ${PAN_MS} ms, interval median ${round(percentile(intervals, 0.5))} ms, ` +
        `95th percentile ${round(percentile(intervals, 0.95))} ms; ratio to the bare canvas ${round(percentile(intervals, 0.5) / b50)} / ${round(percentile(intervals, 0.95) / b95)}`,
    );
  } else console.log(`panning: drawn by the ${painter}`);

  for (const n of [180, 720]) {
    const graph = generated(n, n);
    const ours = await page.evaluate(([count, list]) => window.__graph.settle(count, list), [n, graph]);
    const peer = neato(n, graph);
    console.log(
      `settling ${n} nodes, ${graph.length} links: ours ${round(ours.ms, 1)} ms, ${ours.crossings} crossings; ` +
        `neato ${round(peer.ms, 1)} ms, ${peer.crossings} crossings; time ratio ${round(ours.ms / peer.ms)}, crossing ratio ${round(ours.crossings / Math.max(1, peer.crossings))}`,
    );
  }
} finally {
  await browser.close();
  await testPage.stop();
}
