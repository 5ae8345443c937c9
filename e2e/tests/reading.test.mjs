// The reading view, the hover preview and the HTML export in a real Chromium, against lumaret-serve.
//
// The views are shown by a small page of their own (frontend/src/views/reading/harness), built here
// with the front-end's Vite and served on lumaret-serve's origin by intercepting its address, under
// the application's own Content-Security-Policy; everything behind it (opening the vault, the index,
// reading notes and images, the save dialog, export_text_file) is the real back-end.

import { before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { FRONTEND_DIR, testPageSuite } from "../lib/harness.mjs";
import { pageSettled } from "../lib/vault.mjs";

const harnessRoot = path.join(FRONTEND_DIR, "src/views/reading/harness");
const HARNESS = "/__reading-harness/";

// Every way a note could try to run a script, each setting window.__pwned or opening a dialog.
const HOSTILE = [
  "---",
  'title: "<script>window.__pwned = \'front matter\'</script>"',
  "note: <img src=x onerror=\"window.__pwned='front matter img'\">",
  "---",
  "# <img src=x onerror=\"window.__pwned='heading'\"> Heading <script>alert('heading')</script>",
  "",
  "[a link](javascript:window.__pwned='link') and [data](data:text/html,<script>alert(1)</script>) <javascript:alert('auto')>",
  "",
  "[[<svg onload=\"window.__pwned='wiki'\">]] and [[Target|<img src=x onerror=\"window.__pwned='alias'\">]]",
  "",
  "![<img src=x onerror=\"window.__pwned='alt'\">](javascript:alert('image'))",
  "",
  "<iframe src=\"javascript:alert('iframe')\"></iframe>",
  "",
  "```html",
  "</code></pre><script>window.__pwned='code'</script>",
  "```",
  "",
  "`<img src=x onerror=\"window.__pwned='span'\">`",
  "",
  "Inline $\\href{javascript:window.__pwned='katex'}{click me}$ and $\\url{javascript:alert('url')}$",
  "",
  "$$",
  "\\htmlData{onload=alert(1)}{x} \\includegraphics{https://example.invalid/a.png}",
  "$$",
  "",
  "```mermaid",
  "%%{init: {\"securityLevel\": \"loose\"}}%%",
  "graph TD",
  "  A[\"<img src=x onerror=window.__pwned='mermaid'>\"] --> B[\"<script>alert('mermaid')</script>\"]",
  "  click A callback \"javascript:alert('click')\"",
  "  click B \"javascript:window.__pwned='mermaid href'\"",
  "```",
  "",
  "> [!warning] <img src=x onerror=\"window.__pwned='callout'\">",
  "> <script>alert('callout')</script> ==<b onmouseover=\"alert('mark')\">x</b>==",
  "",
  "![[Target]]",
  "",
  "- [ ] <img src=x onerror=\"window.__pwned='task'\">",
  "",
  "#tag<img src=x onerror=\"window.__pwned='tag'\">",
].join("\n");

const TARGET = "---\naliases: [Aim]\n---\nTarget body line one\nsecond line <img src=x onerror=\"window.__pwned='embed'\">\n";

const FORMULA = ["---", "author: Ann <b>Lee</b>", "---", "# Results", "", "Energy $E = mc^2$ holds.", "", "$$", "\\int_0^1 x^2\\,dx = \\frac{1}{3}", "$$", ""].join("\n");

describe("the reading view in Chromium", () => {
  const harness = testPageSuite({ root: harnessRoot, prefix: HARNESS, name: "reading" });
  let vault;

  before(() => {
    vault = path.join(harness.work, "Vault");
    mkdirSync(vault);
    writeFileSync(path.join(vault, "Hostile.md"), HOSTILE);
    writeFileSync(path.join(vault, "Target.md"), TARGET);
    writeFileSync(path.join(vault, "Linker.md"), "Go to [[Target]] now.\n");
    writeFileSync(path.join(vault, "Formula.md"), FORMULA);
  });

  async function open(note, { bypassCSP = false, view = "reading" } = {}) {
    const context = await harness.context({ bypassCSP });
    const page = await context.newPage();
    const problems = { dialogs: [], errors: [] };
    page.on("dialog", (dialog) => {
      problems.dialogs.push(dialog.message());
      void dialog.dismiss();
    });
    page.on("pageerror", (error) => problems.errors.push(String(error)));
    await page.goto(harness.url({ vault, note, view }));
    await page.waitForFunction(() => document.body.dataset.status && document.body.dataset.status !== "loading", null, { timeout: 20000 });
    assert.equal(await page.evaluate(() => document.body.dataset.status), "ready");
    return { context, page, problems };
  }

  // Waits until KaTeX and mermaid have had their turn with the note.
  async function settled(page) {
    await page.waitForFunction(
      () =>
        document.querySelectorAll(".katex").length >= 2 &&
        Array.from(document.querySelectorAll(".lm-mermaid")).every((box) => box.querySelector("svg, pre")) &&
        !document.querySelector(".lm-embed-body")?.textContent?.startsWith("…"),
      null,
      { timeout: 20000 },
    );
  }

  for (const bypassCSP of [false, true]) {
    test(`a hostile note renders without running anything${bypassCSP ? " even with the page policy switched off" : ""}`, async () => {
      const { context, page, problems } = await open("Hostile.md", { bypassCSP });
      try {
        await settled(page);
        // Touch everything a payload could hang on: links, formulas, diagram nodes, the highlight.
        for (const selector of [".lm-reading-body a", ".katex", ".lm-mermaid svg .node", "mark", ".lm-callout"]) {
          for (const element of await page.$$(selector)) {
            await element.hover({ force: true, timeout: 500 }).catch(() => undefined);
            await element.click({ force: true, timeout: 500 }).catch(() => undefined);
          }
        }
        await pageSettled(page);
        assert.equal(await page.evaluate(() => window.__pwned), undefined);
        assert.deepEqual(problems.dialogs, []);
        assert.deepEqual(problems.errors, []);
        // (The page policy may still report a refused inline handler: mermaid's sanitiser parses a
        // hostile label in a scratch document. The run with the policy switched off shows that
        // nothing of it runs.)
        assert.equal(new URL(page.url()).pathname, `${HARNESS}index.html`, "the window stayed on the page");
        const text = await page.textContent(".lm-reading");
        for (const shown of ["<script>alert('heading')</script>", "<iframe src=\"javascript:alert('iframe')\"></iframe>", "</code></pre><script>window.__pwned='code'</script>"]) {
          assert.ok(text.includes(shown), `shown as text: ${shown}`);
        }
        assert.equal(await page.locator(".lm-reading script, .lm-reading iframe").count(), 0);
      } finally {
        await context.close();
      }
    });
  }

  test("hovering a wiki link shows its target's text", async () => {
    const { context, page } = await open("Linker.md");
    try {
      await page.hover(".lm-wikilink");
      const card = page.locator(".lm-hover-card");
      await card.waitFor({ timeout: 20000 });
      assert.equal(await card.locator(".lm-hover-title").textContent(), "Target");
      // The excerpt is drawn line by line as text: the markup in the note stays text.
      assert.deepEqual(await card.locator(".lm-hover-text .md-line").allTextContents(), [
        "Target body line one",
        "second line <img src=x onerror=\"window.__pwned='embed'\">",
      ]);
      assert.equal(await card.locator(".lm-hover-text img").count(), 0);
      await page.keyboard.press("Escape");
      await card.waitFor({ state: "detached", timeout: 20000 });
      assert.equal(await page.evaluate(() => window.__pwned), undefined);
    } finally {
      await context.close();
    }
  });

  test("an exported note opens on its own from the disk and shows its mathematics", async () => {
    const { context, page, problems } = await open("Formula.md");
    const target = path.join(harness.work, "export", "Results page.html");
    try {
      assert.equal((await harness.serve.post("/__host/dialog", { answers: [target] })).status, 200);
      await page.click("#export");
      await page.waitForFunction(() => document.getElementById("status")?.textContent !== "ready", null, { timeout: 20000 });
      assert.equal(await page.textContent("#status"), "exported");
      assert.deepEqual(problems.errors, []);
    } finally {
      await context.close();
    }
    const html = readFileSync(target, "utf8");
    assert.doesNotMatch(html, /<script|https?:\/\/cdn|<link/i);

    const offline = await harness.browser.newContext();
    try {
      const requests = [];
      await offline.route("**/*", (route) => {
        const url = route.request().url();
        if (!url.startsWith("file:") && !url.startsWith("data:")) requests.push(url);
        return url.startsWith("file:") || url.startsWith("data:") ? route.continue() : route.abort();
      });
      const page = await offline.newPage();
      await page.goto(pathToFileURL(target).href);
      await page.evaluate(() => document.fonts.ready);
      assert.equal(await page.title(), "Formula");
      assert.equal(await page.textContent("h1"), "Formula");
      assert.equal((await page.textContent(".properties")).trim(), "author: Ann <b>Lee</b>");
      const math = await page.evaluate(() => ({
        inline: document.querySelectorAll("p .katex").length,
        display: document.querySelectorAll(".katex-display").length,
        fraction: document.querySelector(".katex-display .mfrac") !== null,
        height: document.querySelector(".katex-display")?.getBoundingClientRect().height ?? 0,
        font: document.fonts.check("20px KaTeX_Main"),
        loaded: Array.from(document.fonts).filter((face) => face.family.includes("KaTeX") && face.status === "loaded").length,
      }));
      assert.equal(math.inline, 1);
      assert.equal(math.display, 1);
      assert.equal(math.fraction, true);
      assert.ok(math.height > 30, `the display formula is laid out (${math.height}px)`);
      assert.ok(math.font && math.loaded > 0, "KaTeX's fonts come from the page itself");
      assert.deepEqual(requests, []);
    } finally {
      await offline.close();
    }
  });
});
