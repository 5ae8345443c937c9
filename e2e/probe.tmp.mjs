import { pageFixture } from "./lib/fixture.mjs";
import { bigCanvasFiles, gestures, emptyPoint } from "./lib/bigCanvas.mjs";
import { launchBrowser } from "./lib/serve.mjs";
import { fileRow, openVaultInPage, waitFor } from "./lib/vault.mjs";

const which = process.argv[2] ?? "pan";
const browser = await launchBrowser();
const f = pageFixture(browser, bigCanvasFiles());
const serve = await f.start();
const page = await f.page();
await openVaultInPage(page, serve, f.vault.dir);
await fileRow(page, "notes").click();
const cdp = await page.context().newCDPSession(page);
await cdp.send("Profiler.enable");
await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
if (which === "open") await cdp.send("Profiler.start");
let t = Date.now();
await fileRow(page, "Big.canvas").click();
await waitFor(async () => (await page.locator(".canvas-card").count()) === 1000, { what: "cards", timeout: 60000 });
console.log("cards", Date.now() - t);
await waitFor(() => page.evaluate(() => [...document.querySelectorAll(".canvas-card-note")].every((el) => el.textContent !== "…")), { timeout: 60000 });
console.log("notes", Date.now() - t);
if (which !== "open") await cdp.send("Profiler.start");
if (which !== "open") {
const empty = await emptyPoint(page);
const v = await page.evaluate(() => { const view = document.querySelector(".canvas-viewport").getBoundingClientRect(); for (const el of document.querySelectorAll(".canvas-card")) { const b = el.querySelector(".canvas-card-header").getBoundingClientRect(); if (b.left > view.left + 100 && b.right < view.right - 300 && b.top > view.top + 100 && b.bottom < view.bottom - 200) return { x: b.left + 30, y: b.top + 12 }; } });
await page.mouse.move(v.x, v.y); await page.mouse.down(); for (let i = 1; i <= 60; i++) await page.mouse.move(v.x + i * 3, v.y + i); await page.mouse.up();
const frames = 0;
console.log(frames);
}
const { profile } = await cdp.send("Profiler.stop");
const self = new Map();
const byId = new Map(profile.nodes.map((n) => [n.id, n]));
const dt = profile.timeDeltas; 
profile.samples.forEach((id, i) => { const n = byId.get(id); const k = `${n.callFrame.functionName || "(anon)"} ${n.callFrame.url.split("/").pop()}:${n.callFrame.lineNumber}`; self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0)); });
console.log([...self].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `${(v / 1000).toFixed(0)}ms ${k}`).join("\n"));
await f.cleanup(); await browser.close();
