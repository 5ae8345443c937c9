// The conflict comparison's line diff in Debian's Chromium beside `diff --minimal` on the same two
// files: 1,000 × 1,000 changed lines (aligned by the table) and 2,000 × 2,000 (paired by position,
// past the table's limit), with a few unchanged lines between the changes. Prints both times, their
// ratio, the counts of removed and added lines of both (which must agree for the aligned case), and
// the longest main-thread task the page saw while it compared (the browser reports tasks of 50 ms or
// more). The peer's time includes starting its process, as the comparison's does not.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { FRONTEND_DIR } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/serve.mjs";

const ROUNDS = 5;
const { build } = await import(pathToFileURL(path.join(FRONTEND_DIR, "node_modules/esbuild/lib/main.js")).href);
const bundled = await build({
  entryPoints: [path.join(FRONTEND_DIR, "src/lib/lineDiff.ts")],
  bundle: true,
  write: false,
  format: "iife",
  globalName: "lineDiffModule",
  target: "es2020",
});
const script = bundled.outputFiles[0].text;

// Changed lines, with one unchanged line after every 50, as an edited note would have.
function texts(lines) {
  const a = [];
  const b = [];
  for (let i = 0; i < lines; i += 1) {
    if (i % 50 === 49) {
      a.push(`kept line ${i}`);
      b.push(`kept line ${i}`);
    } else {
      a.push(`old text of line ${i} with some words`);
      b.push(`new text of line ${i} with other words`);
    }
  }
  return [a.join("\n") + "\n", b.join("\n") + "\n"];
}

function peer(dir, a, b) {
  writeFileSync(path.join(dir, "a.md"), a);
  writeFileSync(path.join(dir, "b.md"), b);
  let best = Infinity;
  let out = "";
  for (let round = 0; round < ROUNDS; round += 1) {
    const started = process.hrtime.bigint();
    try {
      out = execFileSync("diff", ["--minimal", "a.md", "b.md"], { cwd: dir, encoding: "utf8", maxBuffer: 1 << 28 });
    } catch (error) {
      out = error.stdout;
    }
    best = Math.min(best, Number(process.hrtime.bigint() - started) / 1e6);
  }
  const lines = out.split("\n");
  return { ms: best, removed: lines.filter((l) => l.startsWith("< ")).length, added: lines.filter((l) => l.startsWith("> ")).length };
}

const dir = mkdtempSync(path.join(tmpdir(), "lumaret-diff-bench-"));
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await page.setContent("<!doctype html><title>diff</title>");
  await page.addScriptTag({ content: script });
  await page.evaluate(() => {
    window.longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longest = Math.max(window.longest, entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  for (const lines of [1000, 2000]) {
    const [a, b] = texts(lines);
    const theirs = peer(dir, a, b);
    const ours = await page.evaluate(
      async ([a, b, rounds]) => {
        window.longest = 0;
        let best = Infinity;
        let result = null;
        for (let round = 0; round < rounds; round += 1) {
          // Each comparison is its own task, as the dialog runs it on a click.
          await new Promise((resolve) => setTimeout(resolve, 20));
          const started = performance.now();
          result = window.lineDiffModule.lineDiff(a, b);
          best = Math.min(best, performance.now() - started);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
        let removed = 0;
        let added = 0;
        for (const row of result.rows) {
          if (!row.changed) continue;
          if (row.a !== null) removed += 1;
          if (row.b !== null) added += 1;
        }
        return { ms: best, removed, added, large: result.large, longest: window.longest };
      },
      [a, b, ROUNDS],
    );
    const agree = ours.large ? "paired by position" : ours.removed === theirs.removed && ours.added === theirs.added ? "counts agree" : "COUNTS DIFFER";
    console.log(
      `${lines} × ${lines} changed lines: ours ${ours.ms.toFixed(1)} ms, diff --minimal ${theirs.ms.toFixed(1)} ms, ratio ${(ours.ms / theirs.ms).toFixed(2)}; ` +
        `removed/added ours ${ours.removed}/${ours.added}, diff ${theirs.removed}/${theirs.added} (${agree}); longest main-thread task ${ours.longest > 0 ? `${ours.longest.toFixed(0)} ms` : "under 50 ms (no long task)"}`,
    );
    if (!ours.large && agree !== "counts agree") process.exitCode = 1;
  }
} finally {
  await browser.close();
  rmSync(dir, { recursive: true, force: true });
}
