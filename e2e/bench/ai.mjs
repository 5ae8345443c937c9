// Review-to-answer in the AI panel with a 100,000-character answer: the time from asking for the
// review, through sending, to the answer shown in the log, and the longest main-thread task
// meanwhile; beside curl posting the very request body the application sent to the same server.

import { execFileSync } from "node:child_process";
import { rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { withSettings } from "../lib/fixture.mjs";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { startTestServer } from "../lib/testServer.mjs";
import { fileRow, makeVault, openVaultInPage, waitFor } from "../lib/vault.mjs";

const RUNS = Number(process.env.AI_BENCH_RUNS ?? 5);
const ANSWER_CHARS = 100000;
const line = "The garden answer repeats itself to make a long reply.\n";
const answer = line.repeat(Math.ceil(ANSWER_CHARS / line.length)).slice(0, ANSWER_CHARS);

const notes = {};
for (let i = 0; i < 40; i += 1) notes[`n${i}.md`] = `# Note ${i}\n\nTomatoes and the garden, note ${i}.\n`;
const vault = makeVault(notes);
const server = await startTestServer();
await server.route("/v1/chat/completions", [
  { status: 200, headers: [["Content-Type", "application/json"]], body: JSON.stringify({ choices: [{ message: { role: "assistant", content: answer } }] }) },
]);
const serve = await startServe();
const browser = await launchBrowser();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await openVaultInPage(page, serve, vault.dir);
  await withSettings(page, { ai_config: { provider: "custom", base_url: `${server.base}/v1`, api_key: "", model: "bench" } });
  await fileRow(page, "n0.md").click();
  await page.locator('.sidebar-right .view-switch button[aria-label="ИИ"]').click();
  const panel = page.locator(".ai-panel");
  await panel.locator(".ai-recipient").waitFor();
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: false });
  });
  const times = [];
  for (let run = 0; run < RUNS; run += 1) {
    const started = Date.now();
    await panel.locator(".ai-ask textarea").fill(`tomatoes ${run}?`);
    await panel.locator(".ai-ask button[type=submit]").click();
    await panel.locator(".ai-review-footer button.primary").click();
    await waitFor(async () => ((await panel.locator(".ai-assistant").count()) === run + 1 ? true : undefined), { every: 2, what: "answer shown" });
    times.push(Date.now() - started);
  }
  const longTasks = await page.evaluate(() => window.__longTasks);
  // curl posts each run's own body, so both sides carry the same bytes run for run.
  const bodies = (await server.requests()).map((request) => request.body);
  const bodyFile = path.join(serve.home, "body.json");
  const curlTimes = [];
  for (let run = 0; run < RUNS; run += 1) {
    writeFileSync(bodyFile, bodies[run]);
    const started = process.hrtime.bigint();
    const out = execFileSync("curl", ["-s", "-X", "POST", "-H", "Content-Type: application/json", "--data-binary", `@${bodyFile}`, `${server.base}/v1/chat/completions`], {
      maxBuffer: 1 << 26,
    });
    if (JSON.parse(out.toString()).choices[0].message.content.length !== ANSWER_CHARS) throw new Error("curl got another answer");
    curlTimes.push(Number(process.hrtime.bigint() - started) / 1e6);
  }
  const panelMs = median(times);
  const curlMs = median(curlTimes);
  console.log(`answer ${ANSWER_CHARS} chars, requests ${bodies[0].length} to ${bodies.at(-1).length} bytes, ${RUNS} runs (medians)`);
  console.log(`AI panel review-to-answer ${panelMs} ms, curl ${curlMs.toFixed(1)} ms, ratio ${(panelMs / curlMs).toFixed(1)}`);
  console.log(`longest main-thread task ${longTasks.length ? Math.max(...longTasks).toFixed(0) : 0} ms (${longTasks.filter((d) => d >= 50).length} of 50 ms or more)`);
} finally {
  await browser.close();
  await serve.stop();
  await server.stop();
  vault.remove();
  rmSync(serve.home, { recursive: true, force: true });
}
