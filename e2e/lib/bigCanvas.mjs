// A generated board for the canvas editor's large-board test and benchmark: 1,000 cards on a grid
// (every second one a note card showing one of 500 notes) and 1,500 arrows between neighbours.

export const CARDS = 1000;
export const EDGES = 1500;

export function bigCanvasFiles() {
  const files = {};
  const nodes = [];
  const columns = 40;
  for (let i = 0; i < CARDS; i += 1) {
    const x = (i % columns) * 300 - 6000;
    const y = Math.floor(i / columns) * 180 - 2250;
    if (i % 2 === 1) {
      const note = `notes/n${String(i >> 1).padStart(3, "0")}.md`;
      files[note] = `---\ntags: [bench]\n---\n# Note ${i >> 1}\n\nSome text of note ${i >> 1} for its card.\n`;
      nodes.push({ id: `c${i}`, type: "file", file: note, x, y, width: 250, height: 130 });
    } else {
      nodes.push({ id: `c${i}`, type: "text", x, y, width: 240, height: 130, text: `Card ${i}`, color: i % 4 === 0 ? "#10b981" : undefined });
    }
  }
  const edges = [];
  for (let i = 0; edges.length < EDGES; i += 1) {
    const from = i % CARDS;
    const to = i < CARDS ? (from + 1) % CARDS : (from + 40) % CARDS;
    edges.push({ id: `e${edges.length}`, fromNode: `c${from}`, toNode: `c${to}` });
  }
  files["Big.canvas"] = JSON.stringify({ nodes, edges }, null, 2);
  return files;
}

// Collects the page's frame intervals (from one animation frame to the next) until `stop` is called.
export async function startFrames(page) {
  await page.evaluate(() => {
    const times = [];
    let running = true;
    const tick = (t) => {
      times.push(t);
      if (running) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    const start = performance.now();
    window.__frames = {
      stop: () => {
        running = false;
        const intervals = [];
        for (let i = 1; i < times.length; i += 1) intervals.push(times[i] - times[i - 1]);
        return { intervals, start, end: performance.now() };
      },
    };
  });
  return async () => {
    const { intervals, start, end } = await page.evaluate(() => window.__frames.stop());
    intervals.sort((a, b) => a - b);
    const at = (q) => intervals[Math.min(intervals.length - 1, Math.floor(intervals.length * q))] ?? 0;
    return { frames: intervals.length, median: at(0.5), p95: at(0.95), start, end };
  };
}

// The three gestures measured on a board: a pan across the empty board, wheel zooming about one
// point, and a drag of one element. `grip` answers, after the pan and the zoom, where the dragged
// element's grip is then. `between`, when given, runs after each gesture (a pace measurement).
export async function gestures(page, { empty, grip, between = async () => {} }) {
  const results = {};
  const run = async (name, action) => {
    const stop = await startFrames(page);
    await action();
    results[name] = await stop();
    await between();
  };
  await run("pan", async () => {
    await page.mouse.move(empty.x, empty.y);
    await page.mouse.down();
    for (let i = 1; i <= 60; i += 1) await page.mouse.move(empty.x + i * 4, empty.y + i * 2);
    await page.mouse.up();
  });
  await run("zoom", async () => {
    await page.mouse.move(empty.x, empty.y);
    for (let i = 0; i < 30; i += 1) await page.mouse.wheel(0, i < 15 ? -60 : 60);
  });
  const drag = await grip();
  await run("drag", async () => {
    await page.mouse.move(drag.x, drag.y);
    await page.mouse.down();
    for (let i = 1; i <= 60; i += 1) await page.mouse.move(drag.x + i * 3, drag.y + i);
    await page.mouse.up();
  });
  return results;
}

// A point of the view where the empty board, not a card, is under the pointer.
export async function emptyPoint(page) {
  return page.evaluate(() => {
    const view = document.querySelector(".canvas-viewport").getBoundingClientRect();
    for (let y = view.top + 120; y < view.bottom - 40; y += 7) {
      for (let x = view.left + 40; x < view.left + view.width / 2; x += 7) {
        if (document.elementFromPoint(x, y)?.classList.contains("canvas-viewport")) return { x, y };
      }
    }
    return null;
  });
}

// After fitting the board: the header of a card well inside the view, to drag it by. The cards'
// own boxes are looked at first, so that only the chosen card's header is measured.
export async function cardGrip(page) {
  await page.locator(".canvas-fit").click();
  return page.evaluate(() => {
    const view = document.querySelector(".canvas-viewport").getBoundingClientRect();
    for (const el of document.querySelectorAll(".canvas-card")) {
      const card = el.getBoundingClientRect();
      if (!(card.left > view.left + 100 && card.right < view.right - 300 && card.top > view.top + 100 && card.bottom < view.bottom - 200)) continue;
      const box = el.querySelector(".canvas-card-header").getBoundingClientRect();
      if (box.left > view.left + 100 && box.right < view.right - 300 && box.top > view.top + 100 && box.bottom < view.bottom - 200) {
        return { id: el.dataset.cardId, x: box.left + 30, y: box.top + box.height / 2 };
      }
    }
    throw new Error("no card well inside the view");
  });
}

// The machine's pace in this page: the median time of laying out 1,000 plain boxes in a hidden
// layer and reading the board's file once with JSON.parse, which is the browser's and the script's
// work that a loaded machine stretches alike. With when it ran, since its own task is not the
// board's.
export function pace(page) {
  return page.evaluate((count) => {
    const board = JSON.stringify({ nodes: Array.from({ length: count }, (_, i) => ({ id: `c${i}`, type: "text", x: i * 3, y: i * 2, width: 240, height: 130, text: `Card ${i}` })) }, null, 2);
    const times = [];
    const start = performance.now();
    for (let round = 0; round < 3; round += 1) {
      const started = performance.now();
      const layer = document.createElement("div");
      layer.style.cssText = "position: fixed; left: 0; top: 0; visibility: hidden; contain: strict; width: 10px; height: 10px";
      for (let i = 0; i < count; i += 1) {
        const box = document.createElement("div");
        box.style.cssText = `position: absolute; left: ${(i % 40) * 300}px; top: ${Math.floor(i / 40) * 180}px; width: 240px; height: 130px; border: 2px solid #888`;
        box.textContent = `Card ${i}`;
        layer.appendChild(box);
      }
      document.body.appendChild(layer);
      layer.lastChild.getBoundingClientRect();
      JSON.parse(board);
      layer.remove();
      times.push(performance.now() - started);
    }
    return { ms: times.sort((a, b) => a - b)[1], start, end: performance.now() };
  }, CARDS);
}
