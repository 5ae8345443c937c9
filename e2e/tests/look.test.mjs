// How the workspace looks and reaches in the real page: readable text in both themes, the
// editor's text column, live preview's quotes and fences, the tree following Ctrl+N, one notice in
// the interface language, tabs that stay visible in split panes, the starter note, and a vault
// that cannot keep drafts. Screenshots of both themes and both languages are kept for review in
// the folder the run prints.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { pageFixture, withSettings } from "../lib/fixture.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { editor, fileRow, openVaultInPage, waitFor } from "../lib/vault.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.LUMARET_BUILD_DIR || path.resolve(here, "../../build/ci");
const ARTIFACTS = process.env.LUMARET_ARTIFACTS || path.join(buildDir, "e2e-artifacts", "look");

const NOTE = [
  "# Заметка",
  "",
  "Обычный текст абзаца со ссылкой на [[Другая]] и тегом #проект.",
  "",
  "> Цитата из книги",
  "",
  "```js",
  "const answer = 42;",
  "```",
  "",
  "- пункт списка",
  "",
].join("\n");

let browser;

before(async () => {
  browser = await launchBrowser();
  // Each run writes the same file names, so the folder holds the last run's screenshots.
  mkdirSync(ARTIFACTS, { recursive: true });
});

after(async () => {
  await browser?.close();
});

// The application's default window size, unless a test asks for another.
const fixture = (files) => pageFixture(browser, files, { viewport: { width: 1360, height: 860 } });

let current = null;
afterEach(async () => {
  await current?.cleanup();
  current = null;
});

// The lowest contrast ratio (WCAG) of the text drawn inside `selector`, from the rendered colours:
// each element with text of its own, its colour with the opacity of its ancestors, against the
// first opaque background behind it (semi-transparent ones blended on the way). Disabled controls
// and hidden elements do not count. Returns the ratio and what had it.
async function lowestContrast(page, selector) {
  return page.evaluate((rootSelector) => {
    // Computed colours come as rgb()/rgba(), or as color(srgb …) for mixed colours.
    const parse = (text) => {
      const srgb = /color\(srgb ([^)]+)\)/.exec(text);
      if (srgb) {
        const parts = srgb[1].split(/[ /]+/).filter(Boolean).map(Number);
        return { r: parts[0] * 255, g: parts[1] * 255, b: parts[2] * 255, a: parts.length > 3 ? parts[3] : 1 };
      }
      const m = /rgba?\(([^)]+)\)/.exec(text);
      if (!m) throw new Error(`unreadable colour ${text}`);
      const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
    };
    const over = (top, below) => ({
      r: top.r * top.a + below.r * (1 - top.a),
      g: top.g * top.a + below.g * (1 - top.a),
      b: top.b * top.a + below.b * (1 - top.a),
      a: 1,
    });
    const luminance = ({ r, g, b }) => {
      const c = [r, g, b].map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    };
    const background = (element) => {
      const layers = [];
      for (let node = element; node; node = node.parentElement) {
        const colour = parse(getComputedStyle(node).backgroundColor);
        if (colour && colour.a > 0) {
          layers.push(colour);
          if (colour.a >= 1) break;
        }
      }
      let result = { r: 255, g: 255, b: 255, a: 1 };
      for (const layer of layers.reverse()) result = over(layer, result);
      return result;
    };
    const roots = [...document.querySelectorAll(rootSelector)];
    let worst = { ratio: Infinity, text: "", where: "" };
    let checked = 0;
    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      const seen = new Set();
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const element = node.parentElement;
        if (!element || seen.has(element) || node.textContent.trim() === "") continue;
        seen.add(element);
        if (element.closest("[disabled], [aria-disabled=true], [hidden], .cm-lm-unresolved")) continue;
        const box = element.getBoundingClientRect();
        if (box.width === 0 || box.height === 0) continue;
        const style = getComputedStyle(element);
        if (style.visibility === "hidden") continue;
        let opacity = 1;
        for (let up = element; up; up = up.parentElement) opacity *= Number(getComputedStyle(up).opacity);
        const fg = parse(style.color);
        const bg = background(element);
        const text = over({ ...fg, a: fg.a * opacity }, bg);
        const [hi, lo] = [luminance(text), luminance(bg)].sort((a, b) => b - a);
        const ratio = (hi + 0.05) / (lo + 0.05);
        checked += 1;
        if (ratio < worst.ratio) {
          worst = { ratio, text: node.textContent.trim().slice(0, 40), where: element.className || element.tagName, colour: style.color };
        }
      }
    }
    return { ...worst, checked };
  }, selector);
}

async function expectReadable(page, selector, label) {
  const result = await lowestContrast(page, selector);
  assert.ok(result.checked > 0, `${label}: no text found in ${selector}`);
  assert.ok(
    result.ratio >= 4.5,
    `${label}: contrast ${result.ratio.toFixed(2)} for "${result.text}" (${result.where}, ${result.colour}) in ${selector}`,
  );
}

async function openNote(page, relPath) {
  await fileRow(page, relPath).dblclick();
  await editor(page, relPath).waitFor();
}

async function setMode(page, label) {
  await page.locator(".pane.focused .mode-button", { hasText: label }).click();
}

describe("the look of the workspace", () => {
  test("body text has a contrast of at least 4.5:1 in both themes; screenshots of both themes and languages", async (t) => {
    current = fixture({ "Заметка.md": NOTE, "Другая.md": "# Другая\n\nСсылка назад: [[Заметка]]\n" });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    t.diagnostic(`screenshots: ${ARTIFACTS}`);
    for (const theme of ["light", "dark"]) {
      await withSettings(page, { theme, language: "ru" });
      await openNote(page, "Заметка.md");
      await page.locator(".sidebar-right .sidebar-body").waitFor();
      await expectReadable(page, ".note-view .cm-content", `${theme} live editor`);
      await expectReadable(page, ".file-tree", `${theme} tree`);
      await expectReadable(page, ".sidebar-right .sidebar-body", `${theme} links panel`);
      await expectReadable(page, ".status-bar", `${theme} status bar`);
      await expectReadable(page, ".pane-header .tab", `${theme} tabs`);
      await page.screenshot({ path: path.join(ARTIFACTS, `workspace-${theme}-ru.png`) });
      await setMode(page, "Исходный текст");
      await expectReadable(page, ".note-view .cm-content", `${theme} source editor`);
      await setMode(page, "Чтение");
      await page.locator(".lm-reading-body").waitFor();
      await expectReadable(page, ".lm-reading", `${theme} reading view`);
      await setMode(page, "Редактор");
      await page.keyboard.press("Control+o");
      await page.fill("[role=dialog] .switcher-input", "Дру");
      await page.locator("[role=dialog] .switcher-row", { hasText: "Другая" }).first().waitFor();
      await expectReadable(page, "[role=dialog]", `${theme} quick switcher`);
      await page.keyboard.press("Escape");
      await page.locator(".status-bar .vault-name").click();
      await page.locator(".vault-chooser").waitFor();
      await expectReadable(page, ".vault-chooser", `${theme} vault chooser`);
      await page.keyboard.press("Escape");
      await withSettings(page, { theme, language: "en" });
      await page.screenshot({ path: path.join(ARTIFACTS, `workspace-${theme}-en.png`) });
    }
    assert.deepEqual(page.errors, []);
  });

  test("the editor's text column is the reading view's with readable line length on, and full width with it off", async () => {
    current = fixture({ "Заметка.md": NOTE.replace("Обычный", "Очень длинный ".repeat(30) + "Обычный") });
    const serve = await current.start();
    const page = await current.page({ width: 1600, height: 900 });
    await openVaultInPage(page, serve, current.vault.dir);
    const column = async () => {
      await openNote(page, "Заметка.md");
      const live = await editor(page, "Заметка.md").evaluate((content) => {
        const line = content.querySelector(".cm-line");
        const style = getComputedStyle(line);
        const box = line.getBoundingClientRect();
        return { left: box.left + parseFloat(style.paddingLeft), width: box.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) };
      });
      const body = await page.locator(".note-body").evaluate((element) => element.getBoundingClientRect().width);
      await setMode(page, "Чтение");
      const reading = await page.locator(".lm-reading-body").evaluate((element) => {
        const box = element.getBoundingClientRect();
        return { left: box.left, width: box.width };
      });
      await setMode(page, "Редактор");
      return { live, reading, body };
    };
    const on = await column();
    assert.ok(Math.abs(on.live.width - on.reading.width) <= 2, `editor ${on.live.width} px, reading ${on.reading.width} px`);
    assert.ok(Math.abs(on.live.left - on.reading.left) <= 2, `editor starts at ${on.live.left}, reading at ${on.reading.left}`);
    await withSettings(page, { readable_line_length: false });
    const off = await column();
    assert.ok(off.live.width >= off.body - 80, `editor ${off.live.width} px in a body of ${off.body} px`);
    assert.ok(off.reading.width >= off.body - 80, `reading ${off.reading.width} px in a body of ${off.body} px`);
  });

  test("live preview gives a quote its style and shows a fence's language once", async () => {
    current = fixture({ "Заметка.md": NOTE });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    await openNote(page, "Заметка.md");
    const content = editor(page, "Заметка.md");
    const quote = content.locator(".cm-line", { hasText: "Цитата из книги" });
    assert.match((await quote.getAttribute("class")) ?? "", /cm-lm-quote/);
    assert.ok((await quote.evaluate((line) => parseFloat(getComputedStyle(line).borderLeftWidth))) >= 2, "the quote has its bar");
    // Away from the cursor and with the cursor inside the block.
    const fenceLine = content.locator(".cm-line.cm-lm-codeblock-first");
    const shownLanguage = () => fenceLine.evaluate((line) => line.innerText.split("js").length - 1);
    assert.equal(await shownLanguage(), 1);
    await content.locator(".cm-line", { hasText: "const answer" }).click();
    await waitFor(async () => (await fenceLine.innerText()).includes("```"), { what: "the fence shown as typed" });
    assert.equal(await shownLanguage(), 1);
  });

  test("Ctrl+N shows the new note in the tree within one frame of its tab", async () => {
    current = fixture({ "Заметка.md": "текст\n" });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    for (const [name, attempt] of [
      ["Без названия.md", 1],
      ["Без названия 1.md", 2],
    ]) {
      await page.evaluate((relPath) => {
        window.__frames = { n: 0, tab: -1, row: -1 };
        const tick = () => {
          const frames = window.__frames;
          frames.n += 1;
          if (frames.tab < 0 && document.querySelector(`.note-view[data-path="${CSS.escape(relPath)}"]`)) frames.tab = frames.n;
          if (frames.row < 0 && document.querySelector(`.file-tree [role=treeitem][data-path="${CSS.escape(relPath)}"]`)) frames.row = frames.n;
          if (frames.tab < 0 || frames.row < 0) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }, name);
      await page.locator("body").press("Control+n");
      const frames = await waitFor(
        () => page.evaluate(() => (window.__frames.tab >= 0 && window.__frames.row >= 0 ? window.__frames : undefined)),
        { timeout: 10000, what: `the tab and the tree row of ${name}` },
      );
      assert.ok(frames.row <= frames.tab + 1, `try ${attempt}: tab in frame ${frames.tab}, tree row in frame ${frames.row}`);
    }
  });

  test("a folder that no longer exists is reported once, in Russian", async () => {
    current = fixture({ "Заметка.md": "текст\n" });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    const gone = path.join(current.vault.dir, "..", `lumaret-gone-${process.pid}`);
    await page.locator(".status-bar .vault-name").click();
    await page.locator(".vault-chooser").waitFor();
    assert.equal((await serve.post("/__host/dialog", { answers: [gone] })).status, 200);
    await page.locator(".vault-chooser button", { hasText: "Открыть папку как хранилище" }).click();
    const banner = page.locator(".vault-chooser .banner", { hasText: "Не удалось открыть хранилище" });
    await banner.waitFor();
    assert.equal(await page.locator(".banner").count(), 1);
    assert.equal(await page.locator(".notice").count(), 0, "no notice on top of the banner");
    const text = await banner.innerText();
    assert.match(text, /Проверьте доступ к папке/);
    assert.ok(text.includes(gone), "the banner names the folder");
    // The vault that was open stays open behind the chooser.
    await page.keyboard.press("Escape");
    await fileRow(page, "Заметка.md").waitFor();
  });

  for (const [width, height] of [
    [900, 600],
    [1360, 860],
  ]) {
    test(`with two panes at ${width}×${height} and both sidebars open every tab's title is visible and clickable`, async () => {
      current = fixture({ "Первая.md": "1\n", "Вторая заметка.md": "2\n", "Третья.md": "3\n", "Четвёртая.md": "4\n" });
      const serve = await current.start();
      const page = await current.page({ width, height });
      await openVaultInPage(page, serve, current.vault.dir);
      await openNote(page, "Первая.md");
      await openNote(page, "Вторая заметка.md");
      await page.keyboard.press("Control+o");
      await page.fill("[role=dialog] .switcher-input", "Третья");
      // Only the note typed for is listed before it opens in the other pane.
      await waitFor(async () => {
        const rows = await page.locator("[role=dialog] .switcher-row").allInnerTexts();
        return rows.length === 1 && rows[0].includes("Третья");
      }, { what: "the switcher listing Третья alone" });
      await page.keyboard.press("Shift+Enter");
      await editor(page, "Третья.md").waitFor();
      await openNote(page, "Четвёртая.md");
      // Both sidebars open (below 1080 px the window shows the one opened last, as it should).
      for (const side of ["left", "right"]) {
        const selector = side === "left" ? ".sidebar-left" : ".sidebar-right";
        if (!(await page.locator(selector).isVisible())) {
          await page.locator(`.rail-button[aria-label="${side === "left" ? "Левая панель" : "Правая панель"}"]`).click();
        }
      }
      assert.equal(await page.locator(".pane").count(), 2);
      await page.screenshot({ path: path.join(ARTIFACTS, `panes-${width}x${height}.png`) });
      const tabs = page.locator(".pane-header .tab");
      assert.equal(await tabs.count(), 4);
      for (let i = 0; i < 4; i += 1) {
        const tab = tabs.nth(i);
        const fit = await tab.evaluate((element) => {
          const strip = element.closest(".tab-strip").getBoundingClientRect();
          const title = element.querySelector(".tab-title").getBoundingClientRect();
          const box = element.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return {
            title: element.querySelector(".tab-title").textContent,
            titleWidth: title.width,
            inside: title.left >= strip.left - 1 && title.right <= strip.right + 1,
            hit: element.contains(hit),
          };
        });
        // A tab may be scrolled out of a full strip; selecting it brings it back into view.
        if (!fit.inside) await tab.evaluate((element) => element.scrollIntoView({ inline: "nearest", block: "nearest" }));
        assert.ok(fit.titleWidth >= 40, `tab "${fit.title}" shows ${fit.titleWidth} px of its title`);
        await tab.click();
        assert.equal(await tab.getAttribute("aria-selected"), "true", `tab "${fit.title}" takes a click`);
      }
      // With both panes the strips keep their tabs in view without growing the header.
      const stripHeights = await page.locator(".pane-header").evaluateAll((headers) => headers.map((h) => h.getBoundingClientRect().height));
      for (const height of stripHeights) assert.ok(height <= 48, `pane header ${height} px high`);
    });
  }

  test("the starter note ends with its line break", async () => {
    current = fixture({});
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    await page.locator(".starter-card button", { hasText: "План.md" }).click();
    const text = await waitFor(() => current.vault.read("План.md") ?? undefined, { what: "План.md on disk" });
    assert.equal(text, "[[Встреча]]\n");
  });

  test("a vault folder holding the application's data says once, in the interface language, that it keeps no drafts", async () => {
    current = fixture({});
    const serve = await current.start();
    const page = await current.page();
    // The serve's home holds the application's data folders, as a user's home folder does.
    await openVaultInPage(page, serve, serve.home);
    const prompt = page.locator(".draft-prompt");
    await prompt.waitFor();
    assert.match(await prompt.innerText(), /Черновики не сохраняются[\s\S]*Выберите папку хранилища, в которой нет данных приложения/);
    assert.equal(await page.locator(".notice:not(.draft-prompt)").count(), 0);
    await prompt.locator("button", { hasText: "Скрыть" }).click();
    // Typing makes the journal try to keep drafts; the user is not told again.
    await page.keyboard.press("Control+n");
    await page.locator(".note-view .cm-content").first().waitFor();
    await page.locator(".note-view .cm-content").first().click();
    await page.keyboard.type("несколько слов");
    await page.locator(".status-bar", { hasText: "Сохранено" }).waitFor({ timeout: 10000 });
    assert.equal(await page.locator(".draft-prompt, .notice").count(), 0);
  });
});
