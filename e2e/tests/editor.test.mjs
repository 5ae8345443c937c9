// The note editor in a real Chromium against lumaret-serve: live preview, keys, task boxes, pasted
// images, rendered widgets, script payloads, and the time from a keystroke to the next paint on a
// long note. A small test page of the editor (built here with the front-end's Vite and served on
// lumaret-serve's origin under its policy) holds one note of a temporary vault; everything behind it
// is the real back-end. A last group goes through the application's own workspace.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";
import { FRONTEND_DIR, testPageSuite } from "../lib/harness.mjs";
import { editor, fileRow, focusEditorEnd, makeVault, openVaultInPage, pageSettled, waitFor } from "../lib/vault.mjs";

const PAGE_ROOT = path.join(FRONTEND_DIR, "src/editor/testPage");
const PAGE = "/__editor-test/";



// A 1×1 PNG.
const PNG_BASE64 = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

const NOTES = {
  "Plain.md": "Some **bold** text and `code`\n\nsecond line\n",
  "Tasks.md": "# Tasks\r\n\r\n- [ ] first task\r\n- [ ] second task\r\n",
  "Typing.md": "start\n",
  "Widgets.md": [
    "Inline $a^2+b^2=c^2$ here.",
    "",
    "$$",
    "\\int_0^1 x\\,dx",
    "$$",
    "",
    "```mermaid",
    "graph TD",
    "  A[Start] --> B[Finish]",
    "```",
    "",
    "> [!warning] Mind the gap",
    "> Body of the callout",
    "",
    "![[Source#Part B]]",
    "",
    "![[pixel.png]]",
    "",
    "![[missing.png]] and ![[Nowhere]]",
    "",
    "```python",
    "print('copied')",
    "```",
    "",
    "end",
  ].join("\n"),
  "Source.md": "---\ntitle: Source\n---\n# Source\n\n## Part A\nalpha text\n\n## Part B\nbeta text\n",
  "Hostile.md": [
    "# <img src=x onerror=window.__pwned=1> heading",
    "**<script>window.__pwned=2</script>** and *<img src=x onerror=window.__pwned=3>*",
    "`<img src=x onerror=window.__pwned=4>` #tag<script>",
    "[[<img src=x onerror=window.__pwned=5>|<b onmouseover=window.__pwned=6>alias</b>]]",
    "![[<img src=x onerror=window.__pwned=7>]]",
    "![[Payload]]",
    "![x](javascript:window.__pwned=8)",
    "![y](data:text/html,<script>window.__pwned=9</script>)",
    "[link](javascript:window.__pwned=10)",
    "$\\href{javascript:window.__pwned=11}{click}$ and $\\htmlClass{x}{y}$",
    "$$",
    "\\url{javascript:window.__pwned=12} \\includegraphics{x.png}",
    "$$",
    "> [!<img src=x onerror=window.__pwned=13>] <script>window.__pwned=14</script>",
    "> <img src=x onerror=window.__pwned=15>",
    "```mermaid",
    '%%{init: {"securityLevel": "loose"}}%%',
    'graph TD',
    '  A["<img src=x onerror=window.__pwned=16>"] --> B["<script>window.__pwned=17</script>"]',
    '  click A call alert("x")',
    '  click B "javascript:window.__pwned=18"',
    "```",
    "```html",
    "<script>window.__pwned=19</script>",
    "```",
    "- [ ] <img src=x onerror=window.__pwned=20>",
    "",
  ].join("\n"),
  "Payload.md": "<script>window.__pwned=21</script>\n<img src=x onerror=window.__pwned=22>\n",
};

// A long note of the usual shape: headings, paragraphs, tasks and quotes, with blank lines between
// blocks, and inline constructs on many lines.
function longNote(lines) {
  const out = ["---", "title: Long", "---"];
  for (let i = out.length; i < lines; i++) {
    switch (i % 12) {
      case 0:
        out.push(`## Section ${i}`);
        break;
      case 3:
        out.push(`- [ ] task ${i} with **bold** and [[Plain]] #tag${i % 7}`);
        break;
      case 4:
        out.push(`- [x] done ${i} with ~~strike~~`);
        break;
      case 6:
        out.push(`Paragraph ${i} with _italic_, \`code\`, ==mark== and $x_${i}$ inline.`);
        break;
      case 9:
        out.push("> quoted line " + i);
        break;
      case 1:
      case 5:
      case 8:
      case 10:
        out.push("");
        break;
      default:
        out.push(`Line ${i} of ordinary prose, long enough to wrap once in a narrow window, with words.`);
    }
  }
  return out.join("\n") + "\n";
}

describe("the note editor", () => {
  const harness = testPageSuite({ root: PAGE_ROOT, prefix: PAGE, name: "editor" });
  let page;
  let vault;
  const pageErrors = [];

  before(async () => {
    vault = path.join(harness.work, "Vault");
    mkdirSync(vault);
    for (const [name, text] of Object.entries(NOTES)) writeFileSync(path.join(vault, name), text);
    writeFileSync(path.join(vault, "Long.md"), longNote(10000));
    writeFileSync(path.join(vault, "pixel.png"), Buffer.from(PNG_BASE64, "base64"));
    const context = await harness.context({ viewport: { width: 1000, height: 800 }, permissions: ["clipboard-read", "clipboard-write"] });
    page = await context.newPage();
    page.on("pageerror", (error) => pageErrors.push(String(error)));
    page.on("console", (message) => {
      if (message.type() === "error") pageErrors.push(message.text());
    });
    page.on("dialog", (dialog) => {
      pageErrors.push("dialog: " + dialog.message());
      void dialog.dismiss();
    });
  });

  let loads = 0;
  async function open(note) {
    // A fresh query each time: the same address again would only be a jump within the loaded page.
    await page.goto(harness.url({ vault, note, lang: "en", load: ++loads }));
    await page.waitForSelector(".cm-content", { timeout: 20000 });
  }

  const lines = () => page.$$eval(".cm-content > .cm-line", (nodes) => nodes.map((n) => n.textContent));

  async function onDisk(note, predicate, what) {
    const file = path.join(vault, note);
    const deadline = Date.now() + 30000; // generous: the write queue may run late on a busy machine
    let text = readFileSync(file, "utf8");
    while (!predicate(text) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
      text = readFileSync(file, "utf8");
    }
    assert.ok(predicate(text), `${what}; the file reads ${JSON.stringify(text)}`);
    return text;
  }

  test("markers hide away from the cursor and show again when it enters the construct", async () => {
    await open("Plain.md");
    await page.keyboard.press("Control+End");
    assert.deepEqual((await lines()).slice(0, 3), ["Some bold text and code", "", "second line"]);
    // Into the bold word: its markers come back, the code span keeps hiding its own.
    await page.keyboard.press("Control+Home");
    for (let i = 0; i < 7; i++) await page.keyboard.press("ArrowRight");
    assert.equal((await lines())[0], "Some **bold** text and code");
    await page.keyboard.press("End");
    assert.equal((await lines())[0], "Some bold text and `code`");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    assert.equal((await lines())[0], "Some bold text and code");
    // Source mode shows everything as written.
    await page.click('[data-testid="mode"]');
    assert.equal((await lines())[0], "Some **bold** text and `code`");
  });

  test("Ctrl+B adds bold around the selection and takes it away again, and the note is saved", async () => {
    await open("Typing.md");
    await page.keyboard.press("Control+End");
    await page.keyboard.type("hello world");
    await page.keyboard.down("Shift");
    for (let i = 0; i < 5; i++) await page.keyboard.press("ArrowLeft");
    await page.keyboard.up("Shift");
    await page.keyboard.press("Control+b");
    await onDisk("Typing.md", (t) => t === "start\nhello **world**", "the selected word is bold on disk");
    // The selection is still the word, so a second Ctrl+B removes the markers again.
    await page.keyboard.press("Control+b");
    await onDisk("Typing.md", (t) => t === "start\nhello world", "the bold markers are gone again");
    await page.keyboard.press("Control+i");
    await onDisk("Typing.md", (t) => t === "start\nhello _world_", "Ctrl+I adds underscores");
  });

  test("clicking a task box ticks it, in the note's own CRLF line endings", async () => {
    await open("Tasks.md");
    const boxes = await page.$$("input.cm-lm-taskbox");
    assert.equal(boxes.length, 2);
    assert.equal(await boxes[1].getAttribute("aria-label"), "Done");
    await boxes[1].click();
    await onDisk("Tasks.md", (t) => t === "# Tasks\r\n\r\n- [ ] first task\r\n- [x] second task\r\n", "the second task is ticked");
    await page.click("input.cm-lm-taskbox >> nth=1");
    await onDisk("Tasks.md", (t) => t.includes("- [ ] second task\r\n"), "a second click unticks it");
  });

  test("a pasted image is saved as an attachment, linked and shown", async () => {
    await open("Typing.md");
    await page.keyboard.press("Control+End");
    await page.keyboard.press("Enter");
    await page.evaluate((base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], "image.png", { type: "image/png" }));
      const event = new ClipboardEvent("paste", { clipboardData: transfer, bubbles: true, cancelable: true });
      document.querySelector(".cm-content").dispatchEvent(event);
    }, PNG_BASE64);
    const text = await onDisk("Typing.md", (t) => /!\[\[attachments\/image_\d+_0\.png\]\]/.test(t), "the image link is in the note");
    const saved = text.match(/attachments\/(image_\d+_0\.png)/)[1];
    assert.deepEqual(readFileSync(path.join(vault, "attachments", saved)), Buffer.from(PNG_BASE64, "base64"));
    // Away from the cursor the link is drawn as the image itself.
    await page.keyboard.press("Control+Home");
    await page.waitForSelector(".cm-lm-image img[src^='data:image/png;base64,']", { timeout: 20000 });
    assert.equal(await page.evaluate(() => window.__editorTest.saved), 1);
  });

  test("mathematics, a diagram, a callout, an embed and an image render", async () => {
    await open("Widgets.md");
    await page.waitForSelector(".cm-lm-math .katex", { timeout: 20000 });
    await page.waitForSelector(".cm-lm-math-display .katex-display", { timeout: 20000 });
    await page.waitForSelector(".cm-lm-mermaid svg", { timeout: 20000 });
    const diagram = await page.textContent(".cm-lm-mermaid");
    assert.match(diagram, /Start/);
    assert.match(diagram, /Finish/);
    const callout = await page.$eval(".cm-lm-callout", (box) => ({
      title: box.querySelector(".cm-lm-callout-title").textContent,
      body: box.querySelector(".cm-lm-callout-body").textContent,
      colour: getComputedStyle(box).borderLeftColor,
    }));
    assert.deepEqual(callout, { title: "Mind the gap", body: "Body of the callout", colour: "rgb(245, 158, 11)" });
    await page.waitForFunction(() => document.querySelector(".cm-lm-embed-body")?.textContent.includes("beta"), null, { timeout: 20000 });
    assert.equal(await page.textContent(".cm-lm-embed-body"), "## Part B\nbeta text");
    await page.waitForSelector(".cm-lm-image img[src^='data:image/png']", { timeout: 20000 });
    await page.waitForSelector(".cm-lm-image-failed", { timeout: 20000 });
    assert.equal(await page.textContent(".cm-lm-image-failed"), "[image: missing.png]");
    assert.equal(await page.textContent(".cm-lm-embed-missing"), "[[Nowhere]]");
    // The embed's header opens the note at the section.
    await page.click(".cm-lm-embed-header");
    assert.deepEqual(await page.evaluate(() => window.__editorTest.opened.at(-1)), {
      target: "Source",
      kind: "embed",
      heading: "Part B",
      ctrlKey: false,
    });
    // Putting the cursor into the diagram shows its source for editing.
    await page.click(".cm-lm-mermaid");
    await page.waitForFunction(() => [...document.querySelectorAll(".cm-line")].some((l) => l.textContent === "graph TD"));
    assert.deepEqual(pageErrors, [], "no script error and no policy violation");
  });

  test("a code block's button copies its code", async () => {
    await open("Widgets.md");
    const button = await page.waitForSelector(".cm-lm-codecopy-button");
    assert.equal(await page.textContent(".cm-lm-codecopy-lang"), "python");
    assert.equal(await button.textContent(), "Copy");
    await button.click();
    await page.waitForFunction(() => document.querySelector(".cm-lm-codecopy-button").textContent === "Copied");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "print('copied')");
    await page.waitForFunction(() => document.querySelector(".cm-lm-codecopy-button").textContent === "Copy", null, { timeout: 20000 });
  });

  test("completion offers notes after [[ and slash commands after /", async () => {
    writeFileSync(path.join(vault, "Complete.md"), "");
    await open("Complete.md");
    await page.keyboard.type("see [[sou");
    await page.waitForSelector(".cm-tooltip-autocomplete");
    const options = await page.$$eval(".cm-tooltip-autocomplete li", (items) => items.map((i) => i.textContent));
    assert.deepEqual(options, ["Source"]);
    await page.waitForTimeout(150);
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.keyboard.type("/cal");
    await page.waitForFunction(() => document.querySelector(".cm-tooltip-autocomplete li")?.textContent.startsWith("/callout"));
    // Completion takes Enter only once its list has been on screen for a moment.
    await page.waitForTimeout(150);
    await page.keyboard.press("Enter");
    await onDisk("Complete.md", (t) => t === "see [[Source]]\n> [!note] Note\n> Content\n", "the completions were inserted");
  });

  test("notes dropped from the tree become links; what cannot be linked is counted", async () => {
    writeFileSync(path.join(vault, "Drops.md"), "first line\n");
    await open("Drops.md");
    await page.keyboard.press("Control+End");
    await page.evaluate(() => {
      const transfer = new DataTransfer();
      transfer.setData("application/x-lumaret-notes", JSON.stringify(["Source.md", "Drops.md", "Source.md", "Gone.md", "Plain.md"]));
      const content = document.querySelector(".cm-content");
      const box = content.getBoundingClientRect();
      for (const type of ["dragover", "drop"]) {
        content.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.bottom - 5 }));
      }
    });
    await onDisk("Drops.md", (t) => t === "first line\n[[Source]]\n[[Plain]]", "the two notes are linked on their own lines");
    assert.deepEqual(await page.evaluate(() => window.__editorTest.notices), [
      { message: "Skipped files — 3 (current note, duplicate or unindexed file)", tone: "warning" },
    ]);
  });

  test("an invalid diagram shows its source", async () => {
    writeFileSync(path.join(vault, "BadDiagram.md"), "```mermaid\ngraph TD\n  A --> (((\n```\n\nafter\n");
    await open("BadDiagram.md");
    await page.keyboard.press("Control+End");
    await page.waitForSelector(".cm-lm-mermaid-error", { timeout: 20000 });
    assert.equal(await page.textContent(".cm-lm-mermaid-error"), "graph TD\n  A --> (((");
    pageErrors.length = 0;
  });

  test("Ctrl+click follows wiki links and tags", async () => {
    writeFileSync(path.join(vault, "Links.md"), "See [[Source#Part A|the source]] and #project/x here\n\nend\n");
    await open("Links.md");
    await page.keyboard.press("Control+End");
    await page.click(".cm-lm-wikilink", { modifiers: ["Control"] });
    await page.click(".cm-lm-tag", { modifiers: ["Control"] });
    const record = await page.evaluate(() => window.__editorTest);
    assert.deepEqual(record.opened, [{ target: "Source", kind: "wiki", heading: "Part A", ctrlKey: true }]);
    assert.deepEqual(record.tags, ["project/x"]);
    assert.equal(await page.textContent(".cm-lm-wikilink.cm-lm-resolved"), "the source");
  });

  test("a note with script payloads in every construct runs none of them", async () => {
    await open("Hostile.md");
    await page.keyboard.press("Control+End");
    // Wait for everything that renders late: the embed, the formulas and the diagram.
    await page.waitForFunction(() => document.querySelector(".cm-lm-mermaid svg, .cm-lm-mermaid-error") !== null, null, { timeout: 20000 });
    await page.waitForFunction(() => document.querySelectorAll(".cm-lm-math .katex, .cm-lm-math-error").length >= 3, null, { timeout: 20000 });
    await page.waitForFunction(() => [...document.querySelectorAll(".cm-lm-embed-body")].some((b) => b.textContent.includes("script")), null, {
      timeout: 20000,
    });
    // Hover and click over everything drawn, as a reader would.
    for (const selector of [".cm-lm-wikilink", ".cm-lm-mermaid svg", ".cm-lm-embed-body", ".cm-lm-callout"]) {
      const element = await page.$(selector);
      if (element) await element.hover();
    }
    await pageSettled(page);
    const found = await page.evaluate(() => {
      const editor = document.querySelector(".cm-editor");
      const risky = [...editor.querySelectorAll("*")].filter(
        (element) =>
          element.tagName.toLowerCase() === "script" ||
          [...element.attributes].some((a) => a.name.startsWith("on") || /^\s*javascript:/i.test(a.value)),
      );
      return { pwned: window.__pwned ?? null, risky: risky.map((e) => e.outerHTML.slice(0, 120)) };
    });
    assert.deepEqual(found, { pwned: null, risky: [] });
    // Following the script link with Ctrl goes nowhere.
    for (const link of await page.$$(".cm-lm-url")) await link.click({ modifiers: ["Control"] });
    assert.deepEqual(await page.evaluate(() => window.__editorTest.opened.filter((o) => o.kind === "url")), []);
    assert.ok(!pageErrors.some((e) => e.startsWith("dialog:")), "no dialog opened: " + pageErrors.join("\n"));
    // The payloads are still in the note, as text.
    assert.ok((await page.textContent(".cm-content")).includes("onerror=window.__pwned=1"));
    pageErrors.length = 0;
  });

  // Milliseconds from each key press to the end of the frame painted after it, for keys typed into
  // the element with focus.
  async function keystrokeToPaint(samples) {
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
    for (let i = 0; i < samples; i++) {
      await page.keyboard.press(i % 8 === 7 ? "Space" : "KeyA");
      await page.waitForFunction((n) => window.__latency.latencies.length >= n, i + 1);
    }
    const latencies = (await page.evaluate(() => (window.__latency.stop(), window.__latency.latencies))).sort((a, b) => a - b);
    return { median: latencies[Math.floor(latencies.length / 2)], p90: latencies[Math.floor(latencies.length * 0.9)] };
  }

  test("keystroke to paint in live mode on a 10,000-line note", async () => {
    await open("Long.md");
    // Type in the middle of the note, at the end of a paragraph line.
    await page.evaluate(() => {
      const view = window.__editorTest.view;
      const line = view.state.doc.line(5004);
      view.dispatch({ selection: { anchor: line.to }, scrollIntoView: true });
      view.focus();
    });
    await page.waitForTimeout(1000);
    const editor = await keystrokeToPaint(120);
    // The same note in source mode: CodeMirror and the Markdown parser without live preview.
    await page.click('[data-testid="mode"]');
    await page.evaluate(() => window.__editorTest.view.focus());
    await page.waitForTimeout(500);
    const source = await keystrokeToPaint(120);
    // The same measurement on a plain text area shows what one frame costs in this browser.
    await page.evaluate(() => {
      const area = document.createElement("textarea");
      area.style.cssText = "position: fixed; inset: 0 auto auto 0; width: 600px; height: 400px; z-index: 10";
      document.body.appendChild(area);
      area.focus();
    });
    const plain = await keystrokeToPaint(120);
    const ms = (x) => x.toFixed(1) + " ms";
    console.log(
      `keystroke to paint, 10,000-line note: live mode median ${ms(editor.median)}, p90 ${ms(editor.p90)}; ` +
        `source mode median ${ms(source.median)}, p90 ${ms(source.p90)}; ` +
        `plain textarea median ${ms(plain.median)}, p90 ${ms(plain.p90)}`,
    );
    // A loose bound: whole-document work that grew out of hand shows up as several frames per key.
    assert.ok(editor.median < plain.median + 34, `median ${editor.median} ms`);
    const text = await page.evaluate(() => window.__editorTest.view.state.doc.line(5004).text);
    assert.match(text, /(aaaaaaa ){30}/);
  });
});


describe("the note editor in the workspace", () => {
  let serve;
  let browser;
  let page;
  let vault;

  before(async () => {
    vault = makeVault({ "Tasks.md": "# Tasks\n\n- [ ] first\n- [ ] second\n" });
    serve = await startServe();
    browser = await launchBrowser();
    page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
    await openVaultInPage(page, serve, vault.dir);
  });

  after(async () => {
    await browser?.close();
    await serve?.stop();
    vault?.remove();
  });

  test("a ticked task box and a Ctrl+B reach the file on disk", async () => {
    await fileRow(page, "Tasks.md").click();
    await editor(page, "Tasks.md").waitFor();
    const boxes = page.locator('.note-view[data-path="Tasks.md"] input.cm-lm-taskbox');
    await boxes.nth(1).click();
    await waitFor(() => vault.read("Tasks.md") === "# Tasks\n\n- [ ] first\n- [x] second\n", { what: "the ticked task on disk" });
    await focusEditorEnd(page, "Tasks.md");
    await page.keyboard.type("bold");
    await page.keyboard.down("Shift");
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowLeft");
    await page.keyboard.up("Shift");
    await page.keyboard.press("Control+b");
    await waitFor(() => vault.read("Tasks.md")?.endsWith("- [x] second\n**bold**"), { what: "the bold word on disk" });
  });
});
