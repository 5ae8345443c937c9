// The vault check on a generated vault of 10,000 notes with wiki links, Markdown links and images,
// in Debian's Chromium against lumaret-serve: the time from pressing Refresh to the full report,
// beside rg extracting the same link targets from the same files, and the longest main-thread task
// meanwhile. The generated links are known, so both sides' counts are checked against them.

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { openVaultInPage, waitFor } from "../lib/vault.mjs";

const NOTES = Number(process.env.VAULTCHECK_BENCH_NOTES ?? 10000);
const IMAGES = 200;
const dir = mkdtempSync(path.join(tmpdir(), "lumaret-check-bench-"));
const note = (i) => `f${String(i % 100).padStart(2, "0")}/n${String(i).padStart(5, "0")}`;
const filler = "Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n".repeat(6);
let links = 0;
let missing = 0;
mkdirSync(path.join(dir, "images"), { recursive: true });
for (let i = 0; i < IMAGES; i += 1) writeFileSync(path.join(dir, `images/p${i}.png`), "png");
for (let i = 0; i < NOTES; i += 1) {
  const lines = [
    `# Note ${i}`,
    "",
    `See [[n${String((i + 1) % NOTES).padStart(5, "0")}]] and [the other](${note((i + 7) % NOTES)}.md).`,
    "",
    filler,
    // Every image but the last ten is used, so the unused group has ten rows.
    `![figure](images/p${i % (IMAGES - 10)}.png)`,
  ];
  links += 3;
  // One note in a hundred links to a note that does not exist.
  if (i % 100 === 0) {
    lines.push(`Also [[gone ${i}]].`);
    links += 1;
    missing += 1;
  }
  mkdirSync(path.join(dir, path.dirname(note(i))), { recursive: true });
  writeFileSync(path.join(dir, `${note(i)}.md`), `${lines.join("\n")}\n`);
}

// rg pulls every wiki-link and Markdown-link target out of the same notes.
const rgStarted = process.hrtime.bigint();
const targets = execFileSync("rg", ["-o", "--no-filename", "--no-line-number", "-g", "*.md", String.raw`\[\[[^\]]+\]\]|\]\([^)]+\)`, "."], {
  cwd: dir,
  encoding: "utf8",
  maxBuffer: 1 << 30,
});
const rgMs = Number(process.hrtime.bigint() - rgStarted) / 1e6;
const rgCount = targets.split("\n").filter(Boolean).length;

const serve = await startServe();
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await openVaultInPage(page, serve, dir);
  // The index first, so the check does not share the machine with indexing.
  await page.locator(".status-bar .index-status").waitFor({ state: "detached", timeout: 180000 });
  await page.locator('.rail button[aria-label="Ещё"]').click();
  await page.locator(".more-panel button", { hasText: "Проверка хранилища" }).click();
  const dialog = page.locator(".vault-tools");
  const status = dialog.locator(".check-status", { hasText: `Проверено заметок · ${NOTES}` });
  // The first run warms the page's code and the back-end's caches; the second is measured.
  await status.waitFor({ timeout: 180000 });
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
  });
  const started = Date.now();
  await dialog.locator("button", { hasText: "Обновить" }).click();
  await waitFor(async () => (await status.count()) > 0, { timeout: 180000, every: 5, what: "the finished check" });
  const checkMs = Date.now() - started;
  const count = async (title) =>
    Number(await dialog.locator(".check-group", { hasText: title }).locator(".check-count").textContent());
  const missingShown = await count("Ссылки на отсутствующие файлы");
  const unusedShown = await count("Вложения без найденных ссылок");
  const longTasks = await page.evaluate(() => window.__longTasks);
  const longest = longTasks.length ? Math.max(...longTasks) : 0;
  // The bare reads of the same notes, six in flight at all times as the check reads them: what the
  // bridge's round trips alone cost, so that the check's own work shows as the difference.
  const readsMs = await page.evaluate(
    async ({ vaultPath, paths }) => {
      const started = performance.now();
      let next = 0;
      const worker = async () => {
        while (next < paths.length) {
          const relPath = paths[next];
          next += 1;
          await window.lumaretHost.invoke("read_note", { vaultPath, relPath });
        }
      };
      await Promise.all(Array.from({ length: 6 }, worker));
      return performance.now() - started;
    },
    { vaultPath: dir, paths: Array.from({ length: NOTES }, (_, i) => `${note(i)}.md`) },
  );
  console.log(`notes ${NOTES}, links ${links}: vault check ${checkMs} ms, rg ${rgMs.toFixed(0)} ms (ratio ${(checkMs / rgMs).toFixed(1)}x); the bare reads alone ${readsMs.toFixed(0)} ms`);
  console.log(`link targets: rg ${rgCount} (generated ${links}); missing ${missingShown} (generated ${missing}); unused images ${unusedShown} (generated 10)`);
  console.log(`longest main-thread task ${longest.toFixed(0)} ms; tasks of 50 ms or more: ${longTasks.filter((d) => d >= 50).length}`);
  if (rgCount !== links || missingShown !== missing || unusedShown !== 10) process.exitCode = 1;
} finally {
  await browser.close();
  await serve.stop();
  rmSync(serve.home, { recursive: true, force: true });
  rmSync(dir, { recursive: true, force: true });
}
