// The Today tab on a 20,000-note vault in which one note in 50 holds tasks: the time from opening
// the tab to the full list, the longest main-thread task meanwhile (the goal: none of 50 ms or
// more), and cmark-gfm reading the same files, whose count of open tasks must agree.

import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { openVaultInPage, waitFor, writeNumberedNotes } from "../lib/vault.mjs";

const NOTES = Number(process.env.TODAY_BENCH_NOTES ?? 20000);
const dir = mkdtempSync(path.join(tmpdir(), "lumaret-today-bench-"));
const filler = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n".repeat(8);
const files = writeNumberedNotes(dir, {
  count: NOTES,
  folders: 100,
  body: (i) => {
    const tasks = i % 50 === 0 ? `- [ ] first ${i}\n- [x] done ${i}\n  - [ ] nested ${i}\n\n\`\`\`\n- [ ] fenced ${i}\n\`\`\`\n\n` : "";
    return `# Note ${i}\n\n${tasks}${filler}\n`;
  },
});

// cmark-gfm over the same files, in batches of a thousand (each note ends with a blank line and
// closes its fences, so the batch reads as the notes do one by one).
const cmarkStarted = process.hrtime.bigint();
let cmarkCount = 0;
for (let at = 0; at < files.length; at += 1000) {
  const xml = execFileSync("cmark-gfm", ["--extension", "tasklist", "-t", "xml", ...files.slice(at, at + 1000)], {
    cwd: dir,
    encoding: "utf8",
    maxBuffer: 1 << 30,
  });
  cmarkCount += (xml.match(/<tasklist completed="false">\s*<paragraph/g) ?? []).length;
}
const cmarkMs = Number(process.hrtime.bigint() - cmarkStarted) / 1e6;

const serve = await startServe();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await openVaultInPage(page, serve, dir);
  // The index of every note first: Today lists what the index holds.
  await page.locator(".status-bar .index-status").waitFor({ state: "detached", timeout: 120000 });
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
  });
  const started = Date.now();
  await page.locator('.rail-button[aria-label="Сегодня"]').click();
  const count = page.locator(".today-count");
  await waitFor(async () => (await count.count()) > 0 && Number((await count.textContent()).trim()) === cmarkCount, {
    timeout: 120000,
    every: 5,
    what: `${cmarkCount} open tasks in Today`,
  });
  const todayMs = Date.now() - started;
  const longTasks = await page.evaluate(() => window.__longTasks);
  const longest = longTasks.length ? Math.max(...longTasks) : 0;
  console.log(`notes ${NOTES}: Today full list ${todayMs} ms, cmark-gfm ${cmarkMs.toFixed(0)} ms, open tasks ${cmarkCount} (both)`);
  console.log(`main-thread tasks of 50 ms or more: ${longTasks.filter((d) => d >= 50).length} (longest ${longest.toFixed(0)} ms)`);
  if (longTasks.some((d) => d >= 50)) process.exitCode = 1;
} finally {
  await browser.close();
  await serve.stop();
  rmSync(serve.home, { recursive: true, force: true });
  rmSync(dir, { recursive: true, force: true });
}
