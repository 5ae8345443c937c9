import { pageFixture } from "./lib/fixture.mjs";
import { bigCanvasFiles, gestures, emptyPoint, startFrames } from "./lib/bigCanvas.mjs";
import { launchBrowser } from "./lib/serve.mjs";
import { fileRow, openVaultInPage, waitFor } from "./lib/vault.mjs";
const which = process.argv[2] ?? "pan";
const browser = await launchBrowser();
const f = pageFixture(browser, bigCanvasFiles());
const serve = await f.start();
const page = await f.page();
await openVaultInPage(page, serve, f.vault.dir);
await fileRow(page, "notes").click();
await fileRow(page, "Big.canvas").click();
await waitFor(async () => (await page.locator(".canvas-card").count()) === 1000, { what: "cards", timeout: 60000 });
await waitFor(() => page.evaluate(() => [...document.querySelectorAll(".canvas-card-note")].every((el) => el.textContent !== "…")), { timeout: 60000 });
const empty = await emptyPoint(page);
await browser.startTracing(page, { categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "v8.execute"] });
const stop = await startFrames(page);
if (which === "pan") { await page.mouse.move(empty.x, empty.y); await page.mouse.down(); for (let i = 1; i <= 60; i++) await page.mouse.move(empty.x + i * 4, empty.y + i * 2); await page.mouse.up(); }
else if (which === "drag") {
  const v = await page.evaluate(() => { const view = document.querySelector(".canvas-viewport").getBoundingClientRect(); for (const el of document.querySelectorAll(".canvas-card")) { const b = el.querySelector(".canvas-card-header").getBoundingClientRect(); if (b.left > view.left + 100 && b.right < view.right - 300 && b.top > view.top + 100 && b.bottom < view.bottom - 200) return { x: b.left + 30, y: b.top + 12 }; } });
  await page.mouse.move(v.x, v.y); await page.mouse.down(); for (let i = 1; i <= 60; i++) await page.mouse.move(v.x + i * 3, v.y + i); await page.mouse.up(); }
else { await page.mouse.move(empty.x, empty.y); for (let i = 0; i < 30; i++) await page.mouse.wheel(0, i < 15 ? -60 : 60); }
console.log(await stop());
const buf = await browser.stopTracing();
const events = JSON.parse(buf.toString()).traceEvents;
const main = events.find((e) => e.name === "thread_name" && e.args.name === "CrRendererMain");
const sums = new Map();
for (const e of events) if (e.ph === "X" && e.tid === main.tid && e.pid === main.pid) sums.set(e.name, (sums.get(e.name) ?? 0) + e.dur / 1000);
const lays = events.filter((e) => e.name === "Layout" && e.ph === "X" && e.tid === main.tid);
console.log(lays.slice(0, 8).map((e) => `${(e.dur/1000).toFixed(1)}ms ${JSON.stringify(e.args?.beginData ?? {}).slice(0, 200)}`).join("\n"));
console.log([...sums].sort((a, b) => b[1] - a[1]).slice(0, 15).map(([k, v]) => `${v.toFixed(0)}ms ${k}`).join("\n"));
await f.cleanup(); await browser.close();
