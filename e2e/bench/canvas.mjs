// The canvas editor on a generated board of 1,000 cards (half of them note cards) and 1,500 arrows,
// in Debian's Chromium against lumaret-serve: the time to the first complete board; the frame
// intervals (median and 95th percentile) while panning, wheel zooming and dragging a card, beside
// the same 1,000 boxes as plain positioned elements moved by one transform (the floor); the time
// from a keystroke in a card to the next paint, beside a plain text area; and the main-thread tasks
// of 50 ms or more during the gestures (the goal: none, or the run fails).

import { bigCanvasFiles, cardGrip, CARDS, emptyPoint, gestures } from "../lib/bigCanvas.mjs";
import { pageFixture } from "../lib/fixture.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { fileRow, openVaultInPage, waitFor } from "../lib/vault.mjs";

const browser = await launchBrowser();
const fixture = pageFixture(browser, bigCanvasFiles());
const ms = (x) => `${x.toFixed(1)} ms`;
const fps = (x) => (x > 0 ? (1000 / x).toFixed(0) : "-");

// Milliseconds from each key press to the end of the frame painted after it, as the editor suite
// measures, for keys typed into the element with focus.
async function keystrokeToPaint(page, samples) {
  await page.evaluate(() => {
    const latencies = [];
    const target = document.activeElement;
    const listener = (event) => {
      const start = event.timeStamp;
      requestAnimationFrame(() => setTimeout(() => latencies.push(performance.now() - start), 0));
    };
    target.addEventListener("keydown", listener, true);
    window.__latency = { latencies, stop: () => target.removeEventListener("keydown", listener, true) };
  });
  for (let i = 0; i < samples; i += 1) {
    await page.keyboard.press(i % 8 === 7 ? "Space" : "KeyA");
    await page.waitForFunction((n) => window.__latency.latencies.length >= n, i + 1);
  }
  const latencies = (await page.evaluate(() => (window.__latency.stop(), window.__latency.latencies))).sort((a, b) => a - b);
  return { median: latencies[Math.floor(latencies.length / 2)], p90: latencies[Math.floor(latencies.length * 0.9)] };
}

// The floor: 1,000 plain boxes in one layer, panned and zoomed by the layer's transform and one box
// dragged by its own, with no application around them.
async function floor(page) {
  await page.setContent(`<!doctype html><body style="margin:0;overflow:hidden">
    <div id="view" style="position:fixed;inset:0;overflow:hidden;touch-action:none"><div id="layer" style="position:absolute;left:50%;top:50%;transform-origin:0 0;will-change:transform"></div></div>
    <script>
      const layer = document.getElementById("layer");
      for (let i = 0; i < ${CARDS}; i++) {
        const box = document.createElement("div");
        box.style.cssText = "position:absolute;left:0;top:0;width:240px;height:130px;border:2px solid #888;border-radius:8px;box-sizing:border-box;background:#1d1d25;color:#ddd";
        box.style.transform = "translate(" + ((i % 40) * 300 - 6000) + "px," + (Math.floor(i / 40) * 180 - 2250) + "px)";
        box.textContent = "Card " + i;
        layer.appendChild(box);
      }
      let cam = { x: 0, y: 0, z: 1 }, drag = null;
      const apply = () => (layer.style.transform = "translate(" + cam.x + "px," + cam.y + "px) scale(" + cam.z + ")");
      const view = document.getElementById("view");
      view.addEventListener("pointerdown", (e) => { drag = { x: e.clientX, y: e.clientY, cam: { ...cam } }; });
      view.addEventListener("pointermove", (e) => { if (drag) { cam = { ...drag.cam, x: drag.cam.x + e.clientX - drag.x, y: drag.cam.y + e.clientY - drag.y }; requestAnimationFrame(apply); } });
      view.addEventListener("pointerup", () => (drag = null));
      view.addEventListener("wheel", (e) => { e.preventDefault(); cam.z = Math.min(2.5, Math.max(0.3, cam.z * (e.deltaY < 0 ? 1.1 : 0.9))); apply(); }, { passive: false });
    </script></body>`);
  const point = { x: 300, y: 300 };
  return gestures(page, { empty: point, grip: async () => point });
}

try {
  const serve = await fixture.start();
  const page = await fixture.page();
  await openVaultInPage(page, serve, fixture.vault.dir);
  await fileRow(page, "notes").click();
  await fileRow(page, "Big.canvas").waitFor();
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push({ start: entry.startTime, duration: entry.duration });
    }).observe({ type: "longtask" });
  });

  const started = Date.now();
  await fileRow(page, "Big.canvas").click();
  await waitFor(async () => (await page.locator(".canvas-card").count()) === CARDS, { what: "every card", timeout: 120000, every: 5 });
  const cardsMs = Date.now() - started;
  await waitFor(() => page.evaluate(() => [...document.querySelectorAll(".canvas-card-note")].every((el) => el.textContent !== "…")), {
    what: "every note card's text",
    timeout: 120000,
    every: 5,
  });
  const completeMs = Date.now() - started;

  const empty = await emptyPoint(page);
  const board = await gestures(page, { empty, grip: () => cardGrip(page) });
  // The tasks during the three gestures; finding the card to drag, between them, is the bench's own.
  const windows = Object.values(board).map(({ start, end }) => [start, end]);
  const longTasks = (await page.evaluate(() => window.__longTasks)).filter(
    (t) => t.duration >= 50 && windows.some(([a, b]) => t.start < b && t.start + t.duration > a),
  );

  // A keystroke in a text card of the same board, then in a plain text area on top of the page.
  await page.locator(".canvas-fit").click();
  const textCard = page.locator('.canvas-card[data-type="text"] textarea').first();
  await textCard.evaluate((area) => area.focus({ preventScroll: true }));
  const card = await keystrokeToPaint(page, 60);
  await page.evaluate(() => {
    const area = document.createElement("textarea");
    area.style.cssText = "position: fixed; inset: 0 auto auto 0; width: 600px; height: 400px; z-index: 10";
    document.body.appendChild(area);
    area.focus();
  });
  const plain = await keystrokeToPaint(page, 60);

  const floorPage = await fixture.page();
  const plainBoxes = await floor(floorPage);

  console.log(`canvas of ${CARDS} cards and 1,500 arrows: cards drawn ${cardsMs} ms, complete board (every note card read) ${completeMs} ms`);
  for (const gesture of ["pan", "zoom", "drag"]) {
    const a = board[gesture];
    const b = plainBoxes[gesture];
    console.log(
      `  ${gesture}: board median ${ms(a.median)} (${fps(a.median)} fps), p95 ${ms(a.p95)}; plain boxes median ${ms(b.median)}, p95 ${ms(b.p95)}; ratio of medians ${(a.median / b.median).toFixed(2)}`,
    );
  }
  console.log(`  keystroke to paint: card median ${ms(card.median)}, p90 ${ms(card.p90)}; plain textarea median ${ms(plain.median)}, p90 ${ms(plain.p90)}`);
  console.log(`  main-thread tasks of 50 ms or more during the gestures: ${longTasks.length}${longTasks.length ? ` (longest ${Math.max(...longTasks.map((t) => t.duration)).toFixed(0)} ms)` : ""}`);
  if (longTasks.length > 0 || board.pan.median > 20 || board.drag.median > 20 || board.zoom.median > 20) process.exitCode = 1;
} finally {
  await fixture.cleanup();
  await browser.close();
}
