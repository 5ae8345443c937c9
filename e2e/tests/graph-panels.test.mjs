// The graph view's tools in a real Chromium against lumaret-serve: pins across reloads and
// refreshes, stored settings read back into the filter panel, the minimap, the finder, the shortest
// path in both languages, the explore view, Escape's order, note titles shown as text, and the
// local graph in the right sidebar of the workspace.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { FRONTEND_DIR, testPageSuite } from "../lib/harness.mjs";
import { pageFixture, withSettings } from "../lib/fixture.mjs";
import { SMALL_GRAPH as SMALL } from "../lib/graphVault.mjs";
import { fileRow, makeVault, openVaultInPage, waitFor } from "../lib/vault.mjs";

const HARNESS = "/__graph_harness/";
const harnessRoot = path.join(FRONTEND_DIR, "src/views/graph/harness");

const TEXTS = {
  ru: {
    pin: "Закрепить позицию",
    path: "Путь",
    destination: "Куда перейти?",
    locate: "Найти в графе",
    none: "Связь не найдена",
    shortest: "Кратчайший путь",
    explore: "Исследовать",
    back: "Шаг назад",
    ret: "Вернуться к графу",
    header: "Исследование связей",
    filters: "Фильтры",
    repel: "Отталкивание",
    distance: "Длина связей",
    depth: "Глубина",
    minimap: "Мини-карта",
    expand: "Развернуть граф",
    graph: "Граф",
  },
  en: {
    pin: "Pin position",
    path: "Path",
    destination: "Destination note",
    locate: "Locate in graph",
    none: "No path found",
    shortest: "Shortest path",
    explore: "Explore",
    back: "Back",
    ret: "Return to graph",
    header: "Explore connections",
    filters: "Filters",
    repel: "Repel force",
    distance: "Link distance",
    depth: "Depth",
    minimap: "Minimap",
    expand: "Expand graph",
    graph: "Graph",
  },
};

describe("the graph view's tools in Chromium", () => {
  const harness = testPageSuite({ root: harnessRoot, prefix: HARNESS, name: "graph-panels" });

  async function openHarness(files, { language = "ru", storage = null, viewport = { width: 1100, height: 760 }, reducedMotion = "reduce" } = {}) {
    const vault = makeVault(files);
    const context = await harness.context({ viewport, reducedMotion });
    if (storage) {
      await context.addInitScript(
        ([entries]) => {
          if (sessionStorage.getItem("seeded")) return;
          sessionStorage.setItem("seeded", "1");
          for (const [key, value] of entries) localStorage.setItem(key, value);
        },
        [storage(vault.dir)],
      );
    }
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    const url = harness.url({ vault: vault.dir, lang: language });
    const show = async () => {
      await page.waitForFunction(() => window.__graph?.status === "ready", null, { timeout: 30000 });
      await page.evaluate(() => window.__graph.show());
      await waitFor(() => page.evaluate(() => window.__graph.nodeCount() > 0 && window.__graph.stepsLeft() === 0 && !window.__graph.animating()), {
        what: "a settled graph",
      });
      // The frame after the layout arrived has fitted the camera.
      await page.evaluate(() => window.__graph.frames());
    };
    await page.goto(url);
    await show();
    const g = (name, ...args) => page.evaluate(([n, a]) => window.__graph[n](...a), [name, args]);
    const reload = async () => {
      await page.reload();
      await show();
    };
    return { vault, context, page, errors, g, reload, close: async () => (await context.close(), vault.remove()) };
  }

  // Opens the node's card as a menu with a right click on it.
  async function menuOf(h, id) {
    const at = await h.g("screenOf", id);
    await h.page.mouse.click(at.x, at.y, { button: "right" });
    const menu = h.page.locator(".graph-card[role=menu]");
    await menu.waitFor();
    return menu;
  }

  async function focusByFinder(h, text) {
    const finder = h.page.locator(".graph-finder input");
    await finder.click();
    await finder.fill(text);
    await h.page.keyboard.press("Enter");
  }

  test("a pin survives a reload and keeps its place after a refresh that adds notes", async () => {
    const h = await openHarness(SMALL);
    try {
      const menu = await menuOf(h, "Alpha.md");
      await menu.getByRole("menuitem", { name: TEXTS.ru.pin }).click();
      const pinned = (await h.g("positions"))["Alpha.md"];
      assert.deepEqual(Object.keys(await h.g("anchors")), ["Alpha.md"]);
      const stored = await h.page.evaluate(() => Object.entries(localStorage).filter(([key]) => key.startsWith("lumaret.graph.positions.v1:")));
      assert.equal(stored.length, 1);
      assert.deepEqual(JSON.parse(stored[0][1]), [["Alpha.md", pinned.x, pinned.y]]);

      await h.reload();
      assert.deepEqual((await h.g("positions"))["Alpha.md"], pinned, "the pin's place after a reload");
      assert.deepEqual(Object.keys(await h.g("anchors")), ["Alpha.md"]);

      for (let i = 0; i < 5; i += 1) writeFileSync(path.join(h.vault.dir, `New${i}.md`), `[[Alpha]] [[Hub]] [[New${(i + 1) % 5}]]\n`);
      const before = await h.g("nodeCount");
      await h.g("refresh");
      await waitFor(() => h.page.evaluate((n) => window.__graph.nodeCount() > n && window.__graph.stepsLeft() === 0, before), { what: "the refreshed graph" });
      // The frame after the new layout arrived has fitted the camera to it, so the node is clicked
      // where it is now drawn.
      await h.g("frames");
      assert.deepEqual((await h.g("positions"))["Alpha.md"], pinned, "the pin's place after a refresh");

      // Unpinning the last pin removes the stored key.
      const again = await menuOf(h, "Alpha.md");
      await again.getByRole("menuitem", { name: "Открепить" }).click();
      assert.equal(await h.page.evaluate(() => Object.keys(localStorage).some((key) => key.startsWith("lumaret.graph.positions.v1:"))), false);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  test("a stored repel force of 1000 shows as 450 and a stored minimap press moves the camera", async () => {
    const h = await openHarness(SMALL, {
      storage: (dir) => [
        [`lumaret.graph.display.v1:${dir}`, JSON.stringify({ repelForce: 1000, linkDistance: 20 })],
        [`lumaret.graph.navigator.v1:${dir}`, "true"],
        [`lumaret.graph.look.v1:${dir}`, JSON.stringify({ colors: { "": "red" } })],
      ],
    });
    try {
      await h.page.getByRole("button", { name: TEXTS.ru.filters }).click();
      const panel = h.page.locator(".graph-panel");
      assert.equal(await panel.getByRole("slider", { name: TEXTS.ru.repel }).inputValue(), "450");
      assert.equal(await panel.getByRole("slider", { name: TEXTS.ru.distance }).inputValue(), "50");
      assert.equal(await panel.locator('input[type="color"]').first().inputValue(), "#ae94ff", "a stored colour that is no #rrggbb is ignored");
      await h.page.keyboard.press("Escape");
      await panel.waitFor({ state: "detached" });

      const minimap = h.page.locator("canvas.graph-minimap");
      await minimap.waitFor();
      const box = await minimap.boundingBox();
      const before = await h.g("camera");
      await h.page.mouse.click(box.x + 6, box.y + 6);
      const after = await h.g("camera");
      assert.ok(Math.abs(after.x - before.x) > 20 || Math.abs(after.y - before.y) > 20, `camera ${JSON.stringify(before)} → ${JSON.stringify(after)}`);
      // The arrow keys pan as well.
      await minimap.focus();
      await h.page.keyboard.press("ArrowRight");
      assert.notDeepEqual(await h.g("camera"), after);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  test("the camera comes back after a reload, and a stored camera with zoom 7 is ignored", async () => {
    const h = await openHarness(SMALL);
    const stored = () => h.page.evaluate(() => Object.entries(localStorage).find(([key]) => key.startsWith("lumaret.graph.camera.v1:"))?.[1] ?? null);
    try {
      const fitted = await h.g("camera");
      await h.page.mouse.move(300, 250);
      await h.page.mouse.wheel(0, -400);
      await waitFor(async () => {
        const saved = await stored();
        const now = await h.g("camera");
        return saved !== null && Math.abs(JSON.parse(saved).zoom - now.zoom) < 1e-9 && now.zoom > fitted.zoom * 1.2;
      }, { what: "the zoomed camera saved" });
      const zoomed = await h.g("camera");
      await h.reload();
      const restored = await h.g("camera");
      assert.ok(Math.abs(restored.zoom - zoomed.zoom) < 1e-6 && Math.abs(restored.x - zoomed.x) < 0.5 && Math.abs(restored.y - zoomed.y) < 0.5, `${JSON.stringify(zoomed)} came back as ${JSON.stringify(restored)}`);

      await h.page.evaluate(() => {
        const key = Object.keys(localStorage).find((name) => name.startsWith("lumaret.graph.camera.v1:"));
        localStorage.setItem(key, JSON.stringify({ x: 0, y: 0, zoom: 7, aspectX: 1, aspectY: 1 }));
      });
      await h.reload();
      const camera = await h.g("camera");
      assert.ok(Math.abs(camera.zoom - fitted.zoom) < 1e-6, `the fit, not zoom 7: ${JSON.stringify(camera)}`);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  test("the finder focuses a node by typing and Enter, and by the arrow keys", async () => {
    const h = await openHarness(SMALL, { language: "en" });
    try {
      const finder = h.page.getByPlaceholder(TEXTS.en.locate);
      await finder.click();
      const rows = h.page.locator(".graph-finder-results [role=option]");
      assert.equal(await h.page.locator(".graph-finder-results .graph-caption").textContent(), "Most connected");
      assert.equal(await rows.first().locator(".graph-row-title").textContent(), "Hub");
      await finder.fill("gam");
      await h.page.keyboard.press("Enter");
      await waitFor(() => h.page.evaluate(() => window.__graph.focused() === "Gamma.md"), { what: "Gamma focused" });
      // The focus bar replaces the field; clearing it brings the finder back.
      await h.page.getByRole("button", { name: "Clear focus" }).click();
      await finder.click();
      await finder.fill("a");
      await h.page.keyboard.press("ArrowDown");
      await h.page.keyboard.press("ArrowDown");
      const second = await rows.nth(1).locator(".graph-row-title").textContent();
      await h.page.keyboard.press("Enter");
      await waitFor(() => h.page.evaluate((title) => window.__graph.focused()?.startsWith(title), second), { what: `${second} focused` });
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  test("by keyboard: Shift+F10 opens the focused node's menu with its first button focused, and its actions run", async () => {
    const h = await openHarness(SMALL, { language: "en" });
    try {
      await focusByFinder(h, "Gamma");
      await waitFor(() => h.page.evaluate(() => window.__graph.focused() === "Gamma.md"), { what: "Gamma focused" });
      await h.page.locator("canvas.graph-main").focus();
      await h.page.keyboard.press("Shift+F10");
      const menu = h.page.locator(".graph-card[role=menu]");
      await menu.waitFor();
      assert.equal(await menu.locator(".graph-card-title").textContent(), "Gamma");
      assert.equal(await h.page.evaluate(() => document.activeElement?.textContent), "Close");
      assert.match(await menu.locator(".graph-card-line").textContent(), /^Gamma\.md · Links 2$/);
      await menu.locator(".graph-card-excerpt", { hasText: "Delta" }).waitFor();
      // Down to "Open" and Enter opens the note.
      await h.page.keyboard.press("ArrowDown");
      assert.equal(await h.page.evaluate(() => document.activeElement?.textContent), "Open");
      await h.page.keyboard.press("Enter");
      await menu.waitFor({ state: "detached" });
      assert.deepEqual((await h.page.evaluate(() => window.__graph.events)).filter((event) => event.open), [{ open: "Gamma.md" }]);
      // The ContextMenu key opens it again; a press outside dismisses it.
      await h.page.locator("canvas.graph-main").focus();
      await h.page.keyboard.press("ContextMenu");
      await menu.waitFor();
      await h.page.locator(".graph-summary").click();
      await menu.waitFor({ state: "detached" });
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  for (const language of ["ru", "en"]) {
    test(`a shortest path with its route, and no path to an unlinked note (${language})`, async () => {
      const h = await openHarness(SMALL, { language });
      const text = TEXTS[language];
      try {
        await focusByFinder(h, "Alpha");
        await h.page.getByRole("button", { name: text.path, exact: true }).click();
        const destination = h.page.getByPlaceholder(text.destination);
        await destination.waitFor();
        await destination.fill("Delta");
        await h.page.keyboard.press("Enter");
        const route = h.page.locator(".graph-route");
        await route.locator(".graph-route-counter").waitFor();
        assert.equal(await route.locator("h3").textContent(), text.shortest);
        assert.deepEqual(await route.locator(".graph-route-stops li").allTextContents(), ["1Alpha", "2Hub", "3Gamma", "4Delta"]);
        assert.equal(await route.locator(".graph-route-counter").textContent(), "1 / 4");
        // The arrow keys step along the route once the focus is in the graph.
        await h.page.locator("canvas.graph-main").focus();
        await h.page.keyboard.press("ArrowRight");
        await h.page.keyboard.press("ArrowRight");
        assert.equal(await route.locator(".graph-route-counter").textContent(), "3 / 4");
        await h.page.keyboard.press("ArrowLeft");
        assert.equal(await route.locator(".graph-route-counter").textContent(), "2 / 4");

        await route.getByRole("button", { name: language === "ru" ? "Закрыть маршрут" : "Close route" }).click();
        await route.waitFor({ state: "detached" });
        await focusByFinder(h, "Lone");
        await h.page.getByRole("button", { name: text.path, exact: true }).click();
        await h.page.getByPlaceholder(text.destination).fill("Hub");
        await h.page.keyboard.press("Enter");
        await route.locator(".graph-route-none-title").waitFor();
        assert.equal(await route.locator(".graph-route-none-title").textContent(), text.none);
        assert.equal(await route.locator(".graph-route-ends").textContent(), "Lone → Hub");
        assert.deepEqual(h.errors, []);
      } finally {
        await h.close();
      }
    });
  }

  test("explore steps into a neighbour, Back returns, Return closes; Escape closes in order", async () => {
    const h = await openHarness(SMALL);
    const text = TEXTS.ru;
    try {
      await focusByFinder(h, "Hub");
      await h.page.getByRole("button", { name: text.explore }).click();
      const explore = h.page.locator(".graph-explore");
      await explore.locator(".graph-explore-group").first().waitFor();
      assert.equal(await explore.locator("h3").textContent(), text.header);
      assert.equal(await explore.locator(".graph-explore-source strong").textContent(), "Hub");
      await explore.locator(".graph-explore-group").first().click();
      const items = explore.locator(".graph-explore-item-title");
      assert.deepEqual((await items.allTextContents()).sort(), ["Alpha", "Beta", "Gamma"]);
      await explore.locator(".graph-explore-item", { hasText: "Gamma" }).click();
      await waitFor(async () => (await explore.locator(".graph-explore-source strong").textContent()) === "Gamma", { what: "Gamma explored" });
      await explore.getByRole("button", { name: text.back }).click();
      // Back returns to Hub with its group still open.
      assert.equal(await explore.locator(".graph-explore-source strong").textContent(), "Hub");
      await items.first().waitFor();
      await explore.getByRole("button", { name: text.ret }).click();
      await explore.waitFor({ state: "detached" });

      // Escape: the explore view, then the card, the filter panel, the focus, the expanded view.
      await h.page.getByRole("button", { name: text.expand }).click();
      await h.page.locator(".graph-view.graph-expanded").waitFor();
      await h.page.getByRole("button", { name: text.filters }).click();
      await h.page.locator(".graph-panel").waitFor();
      await menuOf(h, "Alpha.md");
      await h.page.keyboard.press("Escape");
      await h.page.locator(".graph-card").waitFor({ state: "detached" });
      assert.equal(await h.page.locator(".graph-panel").count(), 1, "the panel outlasts the card");
      await h.page.keyboard.press("Escape");
      await h.page.locator(".graph-panel").waitFor({ state: "detached" });
      assert.equal(await h.g("focused"), "Hub.md");
      await h.page.keyboard.press("Escape");
      await waitFor(() => h.page.evaluate(() => window.__graph.focused() === null), { what: "the focus cleared" });
      assert.equal(await h.page.locator(".graph-view.graph-expanded").count(), 1);
      await h.page.keyboard.press("Escape");
      await h.page.locator(".graph-view.graph-expanded").waitFor({ state: "detached" });
      // The explore view goes first of all.
      await focusByFinder(h, "Hub");
      await h.page.getByRole("button", { name: text.explore }).click();
      await explore.waitFor();
      await h.page.keyboard.press("Escape");
      await explore.waitFor({ state: "detached" });
      assert.equal(await h.g("focused"), "Hub.md");
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  test("a note titled as markup shows as text in the card, finder, route and explore view", async () => {
    const evil = "<img src=x onerror=window.__xss=1>";
    const h = await openHarness({
      [`${evil}.md`]: `# ${evil}\n\n<b onmouseover=window.__xss=2>bold</b> [[Hub]]\n`,
      "Hub.md": "[[Other]]\n",
      "Other.md": "text\n",
    });
    const id = `${evil}.md`;
    try {
      const card = await menuOf(h, id);
      await card.locator(".graph-card-excerpt", { hasText: "bold" }).waitFor();
      assert.equal(await card.locator(".graph-card-title").textContent(), evil);
      assert.match(await card.locator(".graph-card-excerpt").textContent(), /<b onmouseover=window.__xss=2>bold<\/b> Hub/);
      await h.page.keyboard.press("Escape");

      const finder = h.page.locator(".graph-finder input");
      await finder.click();
      await finder.fill("img");
      assert.equal(await h.page.locator(".graph-finder-results .graph-row-title").first().textContent(), evil);
      await h.page.keyboard.press("Enter");
      assert.equal(await h.page.locator(".graph-focus-title").textContent(), evil);
      await h.page.getByRole("button", { name: TEXTS.ru.path, exact: true }).click();
      await h.page.getByPlaceholder(TEXTS.ru.destination).fill("Other");
      await h.page.keyboard.press("Enter");
      await h.page.locator(".graph-route-counter").waitFor();
      assert.equal(await h.page.locator(".graph-route-stops li").first().textContent(), `1${evil}`);
      await h.page.getByRole("button", { name: "Закрыть маршрут" }).click();

      await focusByFinder(h, "Hub");
      await h.page.getByRole("button", { name: TEXTS.ru.explore }).click();
      await h.page.locator(".graph-explore-group").first().click();
      assert.ok((await h.page.locator(".graph-explore-item-title").allTextContents()).includes(evil));
      assert.equal(await h.page.locator(".graph-view img").count(), 0, "no element was made from a title");
      assert.equal(await h.page.evaluate(() => window.__xss), undefined);
      assert.deepEqual(h.errors, []);
    } finally {
      await h.close();
    }
  });

  for (const language of ["ru", "en"]) {
    test(`the local graph follows the active note, offers depth, has no finder and starts at 180/85 (${language})`, async () => {
      const world = pageFixture(harness.browser, { "A.md": "[[B]]\n", "B.md": "[[C]]\n", "C.md": "[[D]]\n", "D.md": "text\n" });
      const text = TEXTS[language];
      try {
        const own = await world.start();
        const page = await world.page();
        await openVaultInPage(page, own, world.vault.dir);
        if (language === "en") await withSettings(page, { language: "en" });
        await fileRow(page, "A.md").click();
        await page.locator('.note-view[data-path="A.md"]').waitFor();
        await page.locator(`.sidebar-right .view-switch button[aria-label="${text.graph}"]`).click();
        const local = page.locator(".sidebar-right .graph-view");
        await waitFor(async () => (await local.getAttribute("data-center").catch(() => null)) === "A.md", { what: "the local graph of A" });
        await fileRow(page, "B.md").click();
        await waitFor(async () => (await local.getAttribute("data-center")) === "B.md", { what: "the local graph of B" });
        assert.equal(await local.locator(".graph-finder, .graph-summary, .graph-minimap").count(), 0);
        const size = await local.locator("canvas.graph-main").boundingBox();
        assert.ok(size.width > 150 && size.height > 200, `the local graph's canvas: ${JSON.stringify(size)}`);
        await local.getByRole("button", { name: text.filters }).click();
        const panel = local.locator(".graph-panel");
        assert.equal(await panel.getByRole("slider", { name: text.repel }).inputValue(), "180");
        assert.equal(await panel.getByRole("slider", { name: text.distance }).inputValue(), "85");
        const depth = panel.getByRole("slider", { name: text.depth });
        assert.equal(await depth.inputValue(), "1");
        await depth.focus();
        await page.keyboard.press("ArrowRight");
        assert.equal(await depth.inputValue(), "2");
        const stored = await page.evaluate(() => Object.entries(localStorage).find(([key]) => key.startsWith("lumaret.graph.display.v1:local:")));
        assert.equal(JSON.parse(stored[1]).localDepth, 2);
        assert.deepEqual(page.errors, []);
      } finally {
        await world.cleanup();
      }
    });
  }
});
