// The graph's tools on the generated vault of 20,000 notes in the real page: typing in the graph
// search, choosing a tag, finding a path between two far-apart notes and exploring the note of
// highest degree, while the long-task observer records the main thread's tasks. Each tool's result
// is checked, and tasks of 50 ms or more are printed for each.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync } from "node:fs";
import { cpus, loadavg } from "node:os";
import path from "node:path";
import { FRONTEND_DIR, startTestPage } from "../lib/harness.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { writeLargeVault } from "../lib/graphVault.mjs";
import { runDeliberateLongTask, waitFor } from "../lib/vault.mjs";

const HARNESS = "/__graph_large_tools/";

describe("the graph's tools on 20,000 notes", () => {
  let serve;
  let browser;
  let testPage;
  let page;
  let expectedNodes;
  const figures = {};

  before(async () => {
    testPage = await startTestPage({ root: path.join(FRONTEND_DIR, "src/views/graph/harness"), prefix: HARNESS, name: "graph-tools" });
    serve = testPage.serve;
    const vault = path.join(testPage.work, "Vault");
    mkdirSync(vault);
    expectedNodes = writeLargeVault(vault);
    browser = await launchBrowser();
    const context = await testPage.context(browser, { viewport: { width: 1400, height: 860 }, reducedMotion: "reduce" });
    page = await context.newPage();
    page.on("pageerror", (error) => console.log("page error:", String(error)));
    await page.goto(testPage.url({ vault, lang: "en" }));
    await page.waitForFunction(() => window.__graph?.status === "ready", null, { timeout: 180000 });
    await page.evaluate(() => window.__graph.show());
    await waitFor(async () => (await g("nodeCount")) === expectedNodes, { what: `every node in the graph (${expectedNodes})`, timeout: 180000 });
    // The observer must see a long task at all, or an empty list below would prove nothing.
    const probeFrom = await runDeliberateLongTask(page);
    await waitFor(() => page.evaluate((f) => window.__graph.longTasks.some((t) => t.start >= f && t.duration >= 75), probeFrom), {
      what: "the long-task observer to record a deliberate 80 ms task",
    });
  });

  after(async () => {
    console.log("graph tool figures:", JSON.stringify(figures));
    await browser?.close();
    await testPage?.stop();
    if (serve) rmSync(serve.home, { recursive: true, force: true });
  });

  const g = (name, ...args) => page.evaluate(([n, a]) => window.__graph[n](...a), [name, args]);

  async function measured(t, label, run) {
    await page.evaluate(() => window.__graph.frames());
    const from = await page.evaluate(() => performance.now());
    await run();
    await page.evaluate(() => window.__graph.frames());
    const tasks = await page.evaluate((f) => window.__graph.longTasks.filter((task) => task.start >= f).map((task) => Math.round(task.duration)), from);
    const long = tasks.filter((ms) => ms >= 50);
    figures[label] = { load: Number(loadavg()[0].toFixed(1)), cores: cpus().length, longTasks: long };
    t.diagnostic(`${label}: ${long.length} tasks of 50 ms or more, longest ${Math.max(0, ...long)} ms (load ${loadavg()[0].toFixed(1)})`);
  }

  const settled = () => waitFor(() => page.evaluate(() => document.querySelector(".graph-view")?.dataset.phase === "ready" && !document.querySelector(".graph-status")), { what: "the new layout", timeout: 120000 });

  test("typing in the graph search, then choosing a tag", async (t) => {
    await page.getByRole("button", { name: "Filters", exact: true }).click();
    const search = page.getByPlaceholder("Search the graph");
    await measured(t, "search", async () => {
      await search.click();
      await page.keyboard.type("n0012", { delay: 60 });
      await settled();
    });
    await waitFor(async () => (await g("nodeCount")) === 10, { what: "the ten notes n00120 … n00129" });
    await search.fill("");
    await settled();
    await waitFor(async () => (await g("nodeCount")) === expectedNodes, { what: "the whole graph again", timeout: 120000 });
    // Twenty tags and their sixty nested forms give a select.
    const tag = page.getByLabel("Filter by tag");
    await measured(t, "tag", async () => {
      await tag.selectOption("t7/s1");
      await settled();
    });
    await waitFor(async () => (await g("nodeCount")) < expectedNodes, { what: "the tag's notes" });
    await tag.selectOption("");
    await settled();
    await waitFor(async () => (await g("nodeCount")) === expectedNodes, { what: "the whole graph again", timeout: 120000 });
    await page.keyboard.press("Escape");
  });

  test("a path between two far-apart notes, and exploring the note of highest degree", async (t) => {
    const finder = page.getByPlaceholder("Locate in graph");
    await finder.click();
    await finder.fill("n00003");
    await page.keyboard.press("Enter");
    await waitFor(async () => (await g("focused")) === "f03/n00003.md", { what: "the start focused" });
    await measured(t, "path", async () => {
      await page.getByRole("button", { name: "Path", exact: true }).click();
      await page.getByPlaceholder("Destination note").fill("n19398");
      await page.keyboard.press("Enter");
      await page.locator(".graph-route-counter").waitFor({ timeout: 60000 });
    });
    const counter = await page.locator(".graph-route-counter").textContent();
    assert.match(counter, /^1 \/ \d+$/);
    assert.ok(Number(counter.split(" / ")[1]) >= 4, `a far route: ${counter}`);
    await page.getByRole("button", { name: "Close route" }).click();

    await finder.click();
    await finder.fill("");
    const top = await page.locator(".graph-finder-results .graph-row-title").first().textContent();
    await page.keyboard.press("Enter");
    await waitFor(async () => (await g("focused")) !== null, { what: `${top} focused` });
    await measured(t, "explore", async () => {
      await page.getByRole("button", { name: "Explore", exact: true }).click();
      await page.locator(".graph-explore-group").first().waitFor({ timeout: 60000 });
    });
    assert.equal(await page.locator(".graph-explore-source strong").textContent(), top);
    await page.keyboard.press("Escape");
  });
});
