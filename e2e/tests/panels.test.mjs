// Search, quick switcher, command palette and the links view in a real Chromium against
// lumaret-serve, on a generated vault of 20,000 notes.
//
// The views are loaded through a small harness (frontend/src/views/panels/harness) that this suite
// bundles with the front-end's own esbuild and serves beside the application's files, so the views
// use the page's real window-shell bridge and the real back-end.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { runDeliberateLongTask, waitFor, writeNumberedNotes } from "../lib/vault.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const frontend = path.resolve(here, "../../frontend");
const NOTE_COUNT = 20000;
const SEARCH_TERM = "quartz";
// Lines of the one note whose matches need three pages.
const MANY_LINES = 45;

async function bundleHarness() {
  const esbuild = createRequire(path.join(frontend, "package.json"))("esbuild");
  const result = await esbuild.build({
    entryPoints: [path.join(frontend, "src/views/panels/harness/panelsHarness.tsx")],
    bundle: true,
    write: false,
    format: "iife",
    target: "es2020",
    jsx: "automatic",
    minify: true,
    loader: { ".css": "empty" },
    define: { "process.env.NODE_ENV": '"production"' },
    logLevel: "silent",
  });
  return result.outputFiles[0].text;
}

// Notes named n00000 … in 100 folders; every note links to two others, every 50th mentions the
// search term (twice on its first line), and a few named notes carry the cases the views rank.
function writeVault(root) {
  const write = (relPath, text) => {
    const file = path.join(root, relPath);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
  };
  const name = (i) => `n${String(i).padStart(5, "0")}`;
  const filler = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor.\n".repeat(6);
  writeNumberedNotes(root, {
    count: NOTE_COUNT,
    folders: 100,
    body: (i) => {
      const links = `See [[${name((i * 7 + 1) % NOTE_COUNT)}]] and [[${name((i * 13 + 5) % NOTE_COUNT)}]].\n`;
      const term = i % 50 === 0 ? `The ${SEARCH_TERM} and more ${SEARCH_TERM}.\nA single ${SEARCH_TERM} here.\n` : "";
      return `# Note ${i}\n\n${term}${links}${filler}#tag${i % 9}\n`;
    },
  });
  const many = Array.from({ length: MANY_LINES }, (_, i) => `line ${i + 1} with ${SEARCH_TERM}`).join("\n");
  write("aaa/Many.md", `${many}\n`);
  write("examples/plan.md", "the exact title\n");
  write("examples/planning.md", "a title that starts with the query\n");
  write("examples/my plan.md", "a title that contains the query\n");
  write("examples/Aliased.md", "---\naliases:\n  - plans\n---\nonly an alias contains the query\n");
  write("examples/Zephyrine.md", "a title that no other note mentions\n");
}

// The back-end's own answer, asked through the page's bridge as the views ask it.
function backEndSearch(page, query, searchPage) {
  return page.evaluate(
    ([q, p]) =>
      window.lumaretHost.invoke("search_vault", {
        vaultPath: window.__panels.vaultPath(),
        query: q,
        caseSensitive: false,
        useRegex: false,
        ...(p ? { page: p } : {}),
      }),
    [query, searchPage ?? null],
  );
}

// The Russian count label, as the status line writes it.
function russianCount(n, one, few, many) {
  const mod100 = n % 100;
  const mod10 = n % 10;
  const word = mod100 >= 11 && mod100 <= 14 ? many : mod10 === 1 ? one : mod10 >= 2 && mod10 <= 4 ? few : many;
  return `${n} ${word}`;
}

describe("search and panels on a vault of 20,000 notes", () => {
  let serve;
  let browser;
  let page;
  let vault;
  const pageErrors = [];
  const figures = {};

  before(async () => {
    vault = mkdtempSync(path.join(tmpdir(), "lumaret-panels-vault-"));
    writeVault(vault);
    const [bundle, started] = await Promise.all([bundleHarness(), startServe()]);
    serve = started;
    browser = await launchBrowser();
    page = await browser.newPage();
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") pageErrors.push(message.text());
    });
    // The harness gets a page of its own on lumaret-serve's origin, under the same security policy as
    // the application's pages, so that the application's own screens (the vault chooser, its
    // global keys) cannot sit over the views or catch their keys.
    const policy = (await fetch(serve.base + "/")).headers.get("content-security-policy");
    assert.ok(policy, "lumaret-serve sends a content security policy");
    const headers = { "Content-Security-Policy": policy };
    await page.route(`${serve.base}/__panels/harness.js`, (route) =>
      route.fulfill({ status: 200, contentType: "text/javascript", body: bundle, headers }),
    );
    await page.route(`${serve.base}/__panels/index.html`, (route) =>
      route.fulfill({
        status: 200,
        contentType: "text/html",
        headers,
        body:
          '<!doctype html><html><head><meta charset="utf-8"><title>Lumaret panels</title>' +
          '<script src="/__host/bridge.js"></script></head><body>' +
          '<script src="/__panels/harness.js"></script></body></html>',
      }),
    );
    await page.goto(`${serve.base}/__panels/index.html${new URL(serve.url).hash}`);
    await page.waitForFunction(() => window.__panels !== undefined, null, { timeout: 20000 });
    const count = await page.evaluate((v) => window.__panels.openVault(v), vault);
    assert.equal(count, NOTE_COUNT + 6);
  });

  after(async () => {
    if (Object.keys(figures).length > 0) console.log("panels figures:", JSON.stringify(figures));
    await browser?.close();
    await serve?.stop();
    if (vault) rmSync(vault, { recursive: true, force: true });
  });

  test("no main-thread task of 50 ms or more while the links view builds the resolution map", async () => {
    // The observer must see a long task at all, or an empty list below would prove nothing.
    const from = await runDeliberateLongTask(page);
    // The observer reports when the page has time for it, so its entry is waited for.
    const probe = await waitFor(
      () => page.evaluate((f) => window.__panels.longTasks.filter((t) => t.start >= f).length || undefined, from),
      { what: "the long-task observer to record a deliberate 80 ms task" },
    );
    assert.equal(probe, 1, "the long-task observer records a deliberate 80 ms task");
    const window0 = await page.evaluate(() => performance.now());
    await page.evaluate(() => window.__panels.show("links", { activePath: "f01/n00001.md" }));
    await page.waitForFunction(
      () => {
        const count = document.querySelector(".linked-mentions .panel-count");
        return count && count.textContent !== "…";
      },
      null,
      { timeout: 60000 },
    );
    const window1 = await page.evaluate(() => performance.now());
    // n00001 is linked from every note i with 7i + 1 or 13i + 5 equal to 1 modulo 20,000.
    const linked = await page.textContent(".linked-mentions .panel-count");
    assert.ok(Number(linked) >= 1, `linked mentions: ${linked}`);
    // Entries reach the observer some while after their task, and in order: once a deliberate
    // 80 ms task run now is recorded, every task before it has been reported too.
    const observerCaughtUp = async () => {
      const marker = await runDeliberateLongTask(page);
      await waitFor(() => page.evaluate((f) => window.__panels.longTasks.some((t) => t.start >= f && t.duration >= 75) || undefined, marker), {
        what: "the long-task observer to catch up",
      });
    };
    const longTasksWithin = async (from, to) =>
      (await page.evaluate(() => window.__panels.longTasks))
        .filter((t) => t.start >= from && t.start <= to)
        .map((t) => Math.round(t.duration));
    // A loaded machine can stop the page's thread in the middle of a short slice and so stretch it
    // past 50 ms now and then; work done at once is long every time. A build therefore passes when
    // one of three attempts has no long task, and every attempt is printed.
    const cleanInOneOf = async (name, build) => {
      const attempts = [];
      for (let attempt = 0; attempt < 3; attempt += 1) {
        const run = await build();
        await observerCaughtUp();
        attempts.push({ ms: Math.round(run.ended - run.started), longTasks: await longTasksWithin(run.started, run.ended) });
        if (attempts.at(-1).longTasks.length === 0) break;
      }
      figures[name] = attempts;
      return attempts.at(-1).longTasks;
    };
    // A second, direct build of map and incoming links, timed on its own.
    const direct = await page.evaluate(() => window.__panels.buildLinks());
    figures.linksViewBuildMs = Math.round(window1 - window0);
    figures.longTasksDuringViewBuild = await longTasksWithin(window0, window1);
    const directTasks = await cleanInOneOf("directBuilds", () => page.evaluate(() => window.__panels.buildLinks()));
    const fast = await page.evaluate(() => window.__panels.buildLinksAtOnce());
    figures.atOnceMs = Math.round(fast.ended - fast.started);
    // On a processor four times slower the slices still stay short, while the same work done at
    // once becomes one long task.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
    let slowTasks;
    let atOnce;
    try {
      slowTasks = await cleanInOneOf("slowedBuilds", () => page.evaluate(() => window.__panels.buildLinks()));
      atOnce = await page.evaluate(() => window.__panels.buildLinksAtOnce());
      await observerCaughtUp();
    } finally {
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });
      await cdp.detach();
    }
    figures.slowedAtOnceMs = Math.round(atOnce.ended - atOnce.started);
    figures.longTasksDuringSlowedAtOnce = await longTasksWithin(atOnce.started - 1, atOnce.ended);
    assert.deepEqual(slowTasks, [], "long tasks in every attempt to build the map on a slowed processor");
    assert.equal(direct.keys, NOTE_COUNT + 6);
    assert.deepEqual(directTasks, [], "long tasks in every attempt to build the map directly");
    // The view builds its map once, so it is not repeated; none of its tasks may come near the
    // whole work done at once, which is what building without slices would cost.
    const viewBound = Math.max(50, figures.atOnceMs);
    assert.deepEqual(
      figures.longTasksDuringViewBuild.filter((ms) => ms >= viewBound),
      [],
      `tasks of ${viewBound} ms or more while the links view built its map`,
    );
  });

  test("cancelling a mention scan shows nothing and stops the back-end's scan", async () => {
    await page.evaluate(() => window.__panels.show("links", { activePath: "examples/Zephyrine.md" }));
    // The scan is cancelled once it is under way in the back-end: its number is fetched and the scan
    // itself asked for, so that the cancel stops a running scan rather than one yet to start.
    const scanAsked = page.waitForRequest(
      (request) => new URL(request.url()).pathname === "/__host/invoke" && request.postDataJSON()?.cmd === "find_unlinked_mentions",
    );
    await page.click(".mention-find");
    await page.waitForSelector(".mention-cancel");
    await scanAsked;
    await page.click(".mention-cancel");
    await page.waitForSelector(".mention-find", { timeout: 20000 });
    await page.waitForFunction(() => window.__panels.events.some((e) => "mentionsFailed" in e || "mentions" in e), null, {
      timeout: 20000,
    });
    assert.equal(await page.textContent(".mention-find"), "Поиск упоминаний");
    assert.equal(await page.$(".unlinked-mentions .mention-list"), null);
    assert.equal(await page.$(".unlinked-mentions .panel-empty"), null);
    assert.equal(await page.$(".links-view [role=alert]"), null);
    const outcome = await page.evaluate(() => window.__panels.events.filter((e) => "mentionsFailed" in e || "mentions" in e));
    assert.deepEqual(outcome, [{ mentionsFailed: "Mention search cancelled" }]);
    // A scan that runs to its end finds nothing for this title and says so.
    const scanStarted = Date.now();
    await page.click(".mention-find");
    await page.waitForSelector(".unlinked-mentions .panel-empty", { timeout: 30000 });
    figures.fullMentionScanMs = Date.now() - scanStarted;
    assert.equal(await page.textContent(".unlinked-mentions .panel-empty"), "Упоминаний без ссылок нет");
  });

  test("a search shows the back-end's totals and pages notes and lines", async () => {
    await page.evaluate(() => window.__panels.show("search"));
    await page.fill(".search-query", SEARCH_TERM);
    await page.waitForFunction(() => /совпаден/.test(document.querySelector(".search-status")?.textContent ?? ""), null, {
      timeout: 30000,
    });
    const hits = await backEndSearch(page, SEARCH_TERM);
    const matches = hits.reduce((sum, hit) => sum + hit.occurrence_count, 0);
    const lines = hits.reduce((sum, hit) => sum + hit.line_count, 0);
    assert.equal(hits.length, NOTE_COUNT / 50 + 1);
    const expected = [
      russianCount(matches, "совпадение", "совпадения", "совпадений"),
      russianCount(lines, "строка", "строки", "строк"),
      russianCount(hits.length, "заметка", "заметки", "заметок"),
    ].join(" · ");
    assert.equal(await page.textContent(".search-status"), expected);

    const groups = () => page.$$eval(".search-group", (nodes) => nodes.map((n) => n.dataset.path));
    assert.deepEqual(await groups(), hits.slice(0, 20).map((hit) => hit.path));
    assert.equal(await page.textContent(".search-more-notes"), "Ещё 20 заметок");
    await page.click(".search-more-notes");
    await page.waitForFunction(() => document.querySelectorAll(".search-group").length === 40, null, { timeout: 20000 });
    assert.deepEqual(await groups(), hits.slice(0, 40).map((hit) => hit.path));
    // Focus went to the first line of the first new note.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.lineOf), hits[20].path);
    const paged = await backEndSearch(page, SEARCH_TERM, { paths: hits.slice(20, 40).map((hit) => hit.path), offset: 0 });
    const shownLines = (notePath) =>
      page.$$eval(`.search-group[data-path="${notePath}"] .search-line-number`, (nodes) => nodes.map((n) => Number(n.textContent)));
    assert.deepEqual(await shownLines(hits[25].path), paged[5].matches.map((m) => m.line));

    // The note with 45 matching lines pages 20, 20 and 5.
    const manyMore = '.search-group[data-path="aaa/Many.md"] .search-more';
    assert.equal(await page.textContent(manyMore), "Ещё 20 строк");
    await page.click(manyMore);
    await page.waitForFunction((selector) => document.querySelector(selector)?.textContent === "Ещё 5 строк", manyMore, {
      timeout: 20000,
    });
    await page.click(manyMore);
    await page.waitForFunction((selector) => document.querySelector(selector) === null, manyMore, { timeout: 20000 });
    assert.deepEqual(await shownLines("aaa/Many.md"), Array.from({ length: MANY_LINES }, (_, i) => i + 1));
  });

  test("the quick switcher ranks an exact title, a prefix, a part and an alias", async () => {
    await page.evaluate(() => window.__panels.show("switcher"));
    await page.fill(".switcher-input", "plan");
    const rows = await page.$$eval(".switcher-row", (nodes) =>
      nodes.map((n) => n.querySelector(".switcher-title")?.textContent ?? n.textContent),
    );
    assert.deepEqual(rows, ["plan", "planning", "my plan", "Aliased"]);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Shift+Enter");
    const events = await page.evaluate(() => window.__panels.events.filter((e) => "open" in e && "inSplit" in e));
    assert.deepEqual(events, [{ open: "examples/planning.md", inSplit: true }]);
    assert.equal(await page.$(".switcher"), null);
  });

  test("the command palette finds the new-note command by its shortcut", async () => {
    await page.evaluate(() => window.__panels.show("palette"));
    await page.fill(".palette .switcher-input", "ctrl + n");
    const rows = await page.$$eval(".palette .switcher-row", (nodes) =>
      nodes.map((n) => [n.querySelector(".switcher-title")?.textContent, n.querySelector(".palette-badge")?.textContent]),
    );
    assert.deepEqual(rows, [["Новая заметка", "Ctrl+N"]]);
    await page.keyboard.press("Enter");
    assert.deepEqual(await page.evaluate(() => window.__panels.events.filter((e) => "command" in e)), [{ command: "newNote" }]);
    assert.deepEqual(pageErrors, []);
  });
});
