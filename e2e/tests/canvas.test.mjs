// The canvas editor in the real page: a board opened from the tree, edited with the mouse, the
// keyboard and two fingers, every change reaching the file on disk through the write queue with
// the keys the editor does not use intact; files it must not accept opening read-only and staying
// byte for byte as they were, hostile contents drawn as inert text; the recovery page's buttons.

import { after, afterEach, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { pageFixture } from "../lib/fixture.mjs";
import { launchBrowser } from "../lib/serve.mjs";
import { fileRow, openVaultInPage, waitFor } from "../lib/vault.mjs";

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

let current = null;
afterEach(async () => {
  await current?.cleanup();
  current = null;
});

const BOARD = `{
  "nodes": [
    {"id": "a", "type": "text", "x": -400, "y": -200, "width": 240, "height": 130, "text": "Alpha", "keepMe": {"n": 12345678901234567890}},
    {"id": "b", "type": "file", "file": "Note.md", "x": 100, "y": -200, "width": 250, "height": 130, "color": "#3b82f6"}
  ],
  "edges": [],
  "custom": 1.0
}`;

// Opens the page on a vault, watching for what a hostile file could make the page do: dialogs,
// navigation away, requests to another origin.
async function openPage(files, { viewport, touch = false, permissions = [] } = {}) {
  current = pageFixture(browser, files, viewport ? { viewport } : undefined);
  const serve = await current.start();
  const context = await browser.newContext({ viewport: viewport ?? { width: 1400, height: 860 }, hasTouch: touch });
  current.contexts.push(context);
  if (permissions.length > 0) await context.grantPermissions(permissions, { origin: serve.base });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (error) => page.errors.push(String(error)));
  page.dialogs = [];
  page.on("dialog", (dialog) => {
    page.dialogs.push(dialog.message());
    void dialog.dismiss();
  });
  page.foreign = [];
  page.on("request", (request) => {
    const url = request.url();
    if (!url.startsWith(serve.base) && !url.startsWith("data:") && !url.startsWith("blob:")) page.foreign.push(url);
  });
  page.navigations = [];
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) page.navigations.push(frame.url());
  });
  await openVaultInPage(page, serve, current.vault.dir);
  page.serve = serve;
  return page;
}

async function openBoard(page, name) {
  await fileRow(page, name).click();
  await page.locator(`.canvas-view[data-path="${name}"], .canvas-recovery`).first().waitFor();
}

const card = (page, id) => page.locator(`.canvas-card[data-card-id="${id}"]`);
const onDisk = (name) => JSON.parse(current.vault.read(name));
const nodeOnDisk = (name, id) => onDisk(name).nodes.find((node) => node.id === id);

async function centreOf(locator) {
  const box = await locator.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

async function dragBy(page, locator, dx, dy) {
  const from = await centreOf(locator);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move(from.x + dx / 2, from.y + dy / 2, { steps: 3 });
  await page.mouse.move(from.x + dx, from.y + dy, { steps: 3 });
  await page.mouse.up();
}

async function dragTo(page, locator, target) {
  const from = await centreOf(locator);
  const to = await centreOf(target);
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  await page.mouse.move((from.x + to.x) / 2, (from.y + to.y) / 2, { steps: 4 });
  await page.mouse.move(to.x, to.y, { steps: 4 });
  await page.mouse.up();
}

const zoomOf = async (page) => Number(await page.locator(".canvas-viewport").getAttribute("data-zoom"));

async function switchToEnglish(page) {
  await page.locator('.rail button[aria-label="Ещё"]').click();
  await page.locator(".more-panel button", { hasText: "English" }).click();
  await page.locator('.rail button[aria-label="More"]').waitFor();
  await page.keyboard.press("Escape");
}

function assertInert(page) {
  assert.deepEqual(page.dialogs, [], "no dialog");
  assert.deepEqual(page.foreign, [], "no request to another origin");
  assert.ok(
    page.navigations.every((url) => new URL(url).origin === page.serve.base),
    `no navigation away: ${page.navigations.join(", ")}`,
  );
  assert.deepEqual(page.errors, []);
}

describe("the canvas editor", () => {
  test("a board from the tree: add, type, move, resize, connect, colour, delete and zoom, each on disk", async () => {
    const page = await openPage({ "Board.canvas": BOARD, "Note.md": "---\ntags: x\n---\nNote body here\n" });
    await openBoard(page, "Board.canvas");
    await card(page, "a").waitFor();
    assert.equal(await card(page, "a").locator("textarea").inputValue(), "Alpha");
    // The note card shows the note's text without its front matter, and its name in the header.
    await waitFor(async () => (await card(page, "b").locator(".canvas-card-note").textContent()) === "Note body here", { what: "the note card's text" });
    assert.equal(await card(page, "b").locator(".canvas-card-title").textContent(), "Note");
    assert.equal(await page.locator(".canvas-hint").textContent(), "Двойной щелчок по холсту добавит карточку");

    // A double click on the empty board adds a card there; what is typed into it reaches the disk.
    const viewport = page.locator(".canvas-viewport");
    const vbox = await viewport.boundingBox();
    await page.mouse.dblclick(vbox.x + vbox.width / 2, vbox.y + vbox.height - 150);
    const added = page.locator(".canvas-card.selected");
    await added.waitFor();
    const addedId = await added.getAttribute("data-card-id");
    assert.match(addedId, /^n-\d+$/);
    await added.locator("textarea").click();
    await page.keyboard.type("Привет, холст");
    await waitFor(() => nodeOnDisk("Board.canvas", addedId)?.text === "Привет, холст", { what: "the typed text on disk" });
    const made = nodeOnDisk("Board.canvas", addedId);
    assert.deepEqual([made.type, made.width, made.height, made.color], ["text", 240, 130, "#8b5cf6"]);
    // Untouched numbers and unknown keys are written as they were read.
    const text = current.vault.read("Board.canvas");
    assert.ok(text.includes('"n": 12345678901234567890'), text);
    assert.ok(text.includes('"custom": 1.0'), text);
    assert.ok(!text.endsWith("\n"));

    // Moving by the header, at zoom 1, by the pointer's offset.
    await dragBy(page, card(page, "a").locator(".canvas-card-header"), 60, 40);
    await waitFor(() => nodeOnDisk("Board.canvas", "a").x === -340 && nodeOnDisk("Board.canvas", "a").y === -160, { what: "the moved card on disk" });
    // Resizing stops at the minimum size.
    await dragBy(page, card(page, "a").locator(".canvas-resize"), -400, -400);
    await waitFor(() => nodeOnDisk("Board.canvas", "a").width === 150 && nodeOnDisk("Board.canvas", "a").height === 85, { what: "the minimum size" });

    // Connecting from the port to the note card; a second time, and onto itself, adds nothing.
    await dragTo(page, card(page, "a").locator(".canvas-port"), card(page, "b"));
    await waitFor(() => onDisk("Board.canvas").edges.length === 1, { what: "the edge on disk" });
    assert.deepEqual(
      (({ fromNode, toNode }) => ({ fromNode, toNode }))(onDisk("Board.canvas").edges[0]),
      { fromNode: "a", toNode: "b" },
    );
    await page.locator(".canvas-edge").waitFor();
    await dragTo(page, card(page, "a").locator(".canvas-port"), card(page, "b"));
    await dragTo(page, card(page, "a").locator(".canvas-port"), card(page, "a").locator(".canvas-card-header"));
    // One more change that must land, so the two refused drops had their chance to write.
    await card(page, "a").locator(".canvas-card-header").click();
    await page.locator('.canvas-colour[data-color="#10b981"]').click();
    await waitFor(() => nodeOnDisk("Board.canvas", "a").color === "#10b981", { what: "the colour on disk" });
    assert.equal(onDisk("Board.canvas").edges.length, 1);

    // The keyboard: arrows move, Shift+arrows resize, C then Enter on another card connects.
    await card(page, "b").locator(".canvas-card-header").click();
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+ArrowDown");
    await waitFor(() => nodeOnDisk("Board.canvas", "b").x === 110 && nodeOnDisk("Board.canvas", "b").height === 140, { what: "the keyboard move and resize" });
    await page.keyboard.press("c");
    await card(page, addedId).locator(".canvas-card-header").focus();
    await page.keyboard.press("Enter");
    await waitFor(() => onDisk("Board.canvas").edges.some((edge) => edge.fromNode === "b" && edge.toNode === addedId), { what: "the keyboard edge" });

    // A press on an arrow selects it; Delete removes that arrow alone.
    const firstEdge = onDisk("Board.canvas").edges.find((edge) => edge.fromNode === "a").id;
    const onCurve = await page.locator(`.canvas-edge[data-edge-id="${firstEdge}"] .canvas-edge-line`).evaluate((path) => {
      const point = path.getPointAtLength(path.getTotalLength() / 2).matrixTransform(path.getScreenCTM());
      return { x: point.x, y: point.y };
    });
    await page.mouse.click(onCurve.x, onCurve.y);
    await page.locator(`.canvas-edge.selected[data-edge-id="${firstEdge}"]`).waitFor();
    await page.keyboard.press("Delete");
    await waitFor(() => onDisk("Board.canvas").edges.length === 1 && onDisk("Board.canvas").nodes.length === 3, { what: "the arrow alone deleted" });

    // Deleting a card takes its edges with it, from the toolbar and from the keyboard.
    await card(page, "b").locator(".canvas-card-header").click();
    await page.locator(".canvas-delete").click();
    await waitFor(() => !nodeOnDisk("Board.canvas", "b") && onDisk("Board.canvas").edges.length === 0, { what: "the card and its edges gone" });
    await card(page, addedId).locator(".canvas-card-header").click();
    await page.keyboard.press("Delete");
    await waitFor(() => onDisk("Board.canvas").nodes.length === 1, { what: "the keyboard delete" });
    assert.deepEqual(nodeOnDisk("Board.canvas", "a").keepMe, JSON.parse('{"n": 12345678901234567890}'));

    // The wheel zooms within 0.3 and 2.5; fit returns to 1.
    const at = { x: vbox.x + 200, y: vbox.y + vbox.height - 100 };
    await page.mouse.move(at.x, at.y);
    for (let i = 0; i < 20; i += 1) await page.mouse.wheel(0, -100);
    await waitFor(async () => (await zoomOf(page)) === 2.5, { what: "zoom 2.5" });
    for (let i = 0; i < 40; i += 1) await page.mouse.wheel(0, 100);
    await waitFor(async () => (await zoomOf(page)) === 0.3, { what: "zoom 0.3" });
    await page.locator(".canvas-fit").click();
    assert.equal(await zoomOf(page), 1);
    assert.equal(await viewport.getAttribute("data-pan"), "0,0");
    assertInert(page);
  });

  test("two fingers pinch-zoom, one finger pans", async () => {
    const page = await openPage({ "Board.canvas": BOARD, "Note.md": "x" }, { touch: true });
    await openBoard(page, "Board.canvas");
    const vbox = await page.locator(".canvas-viewport").boundingBox();
    const cdp = await page.context().newCDPSession(page);
    const touch = (type, points) =>
      cdp.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x: vbox.x + x, y: vbox.y + y, id })) });
    const cy = vbox.height - 120;
    await touch("touchStart", [[300, cy]]);
    await touch("touchMove", [[340, cy - 20]]);
    await touch("touchEnd", []);
    await waitFor(async () => (await page.locator(".canvas-viewport").getAttribute("data-pan")) === "40,-20", { what: "a one-finger pan" });
    await touch("touchStart", [[300, cy], [400, cy]]);
    await touch("touchMove", [[250, cy], [450, cy]]);
    await touch("touchMove", [[200, cy], [500, cy]]);
    await touch("touchEnd", []);
    await waitFor(async () => Math.abs((await zoomOf(page)) - 2.5) < 1e-9, { what: "the pinch zoomed to its limit" });
    await touch("touchStart", [[200, cy], [500, cy]]);
    await touch("touchMove", [[340, cy], [360, cy]]);
    await touch("touchEnd", []);
    await waitFor(async () => Math.abs((await zoomOf(page)) - 0.3) < 1e-9, { what: "the pinch out to 0.3" });
    assert.equal(current.vault.read("Board.canvas"), BOARD);
    assertInert(page);
  });

  test("an outside edit while the board is open is kept, as the note or as a conflict copy", async () => {
    const page = await openPage({ "Board.canvas": BOARD, "Note.md": "x" });
    await openBoard(page, "Board.canvas");
    const outside = BOARD.replace('"custom": 1.0', '"custom": "outside"');
    await card(page, "a").locator("textarea").click();
    await page.keyboard.type("!");
    current.vault.write("Board.canvas", outside);
    await waitFor(() => current.vault.read("Board.canvas").includes("Alpha!") || current.vault.names().some((n) => n.startsWith("Board (")), {
      what: "the edit written",
    });
    const kept = await waitFor(
      () => {
        if (current.vault.read("Board.canvas").includes('"outside"')) return "board";
        const copy = current.vault.names().find((name) => name.startsWith("Board ("));
        return copy && current.vault.read(copy).includes('"outside"') ? "copy" : undefined;
      },
      { what: "the outside edit kept" },
    );
    assert.ok(kept === "board" || kept === "copy");
    assert.deepEqual(page.errors, []);
  });
});

describe("files the editor must not accept, and hostile contents", () => {
  const deep = "[".repeat(200000) + "]".repeat(200000);
  const refused = {
    "Bad.canvas": ['{"nodes": [', "Не удалось разобрать JSON."],
    "Group.canvas": ['{"nodes": [{"id": "g", "type": "group", "x": 0, "y": 0, "width": 10, "height": 10}]}', "неподдерживаемые типы"],
    "Twice.canvas": ['{"nodes": [{"id": "a", "type": "text", "x": 0, "y": 0, "width": 9, "height": 9}, {"id": "a", "type": "text", "x": 1, "y": 0, "width": 9, "height": 9}]}', "идентификаторы"],
    "Far.canvas": ['{"nodes": [{"id": "a", "type": "text", "x": 1e999, "y": 0, "width": 9, "height": 9}]}', "идентификаторы"],
    "Deep.canvas": [`{"nodes": [], "deep": ${deep}}`, "Неверная структура"],
    "Link.canvas": ['{"nodes": [{"id": "l", "type": "link", "url": "javascript:window.__owned=1", "x": 0, "y": 0, "width": 9, "height": 9}]}', "неподдерживаемые типы"],
  };
  const inert = {
    "Html.canvas": JSON.stringify({
      nodes: [
        { id: "h", type: "text", x: -300, y: -100, width: 240, height: 130, text: "<img src=x onerror=window.__owned=1><script>window.__owned=2</script>" },
        { id: "j", type: "file", file: "javascript:window.__owned=3", x: 0, y: -100, width: 250, height: 130 },
        { id: "c", type: "text", x: 300, y: -100, width: 240, height: 130, text: "c", color: "red;background:url(http://evil.invalid/x)" },
        { id: "far", type: "text", x: 1.5e308, y: -1e300, width: 1e308, height: 1e300, text: "far away" },
      ],
      edges: [
        { id: "to-far", fromNode: "h", toNode: "far" },
        { id: "from-far", fromNode: "far", toNode: "c" },
      ],
    }),
  };

  test("each refused file opens read-only with its reason and stays byte for byte; hostile cards are inert", async () => {
    const files = { ...Object.fromEntries(Object.entries(refused).map(([name, [text]]) => [name, text])), ...inert, "Note.md": "x" };
    const page = await openPage(files);
    const before = Object.fromEntries(Object.keys(files).map((name) => [name, readFileSync(current.vault.file(name))]));
    for (const [name, [, message]] of Object.entries(refused)) {
      await fileRow(page, name).click();
      const recovery = page.locator(".canvas-recovery");
      await recovery.waitFor();
      await waitFor(async () => (await page.locator(".pane.focused .canvas-recovery code.path").textContent()) === name, { what: `${name} shown` });
      assert.equal(await recovery.locator("h2").textContent(), "Холст открыт только для чтения");
      assert.ok((await recovery.locator("[role=alert]").textContent()).includes(message), name);
      // The raw text, as read, in a read-only box.
      const box = recovery.locator("textarea");
      assert.equal(await box.getAttribute("readonly"), "");
      assert.equal((await box.inputValue()).length, files[name].length);
      // Typing into the page changes nothing.
      await box.click();
      await page.keyboard.type("zz");
    }

    await fileRow(page, "Html.canvas").click();
    await card(page, "h").waitFor();
    assert.equal(await card(page, "h").locator("textarea").inputValue(), "<img src=x onerror=window.__owned=1><script>window.__owned=2</script>");
    assert.equal(await page.locator(".canvas-view img, .canvas-view script").count(), 0);
    // A file card's `file` is only ever a vault path: opening it reads a note that does not exist.
    assert.equal(await card(page, "j").locator(".canvas-card-title").textContent(), "javascript:window.__owned=3");
    assert.equal(await card(page, "j").locator("a").count(), 0);
    await card(page, "j").locator(".canvas-card-open").click();
    await waitFor(async () => (await card(page, "j").locator(".canvas-card-note").textContent()) === "javascript:window.__owned=3", { what: "the failed read shows the path" });
    // The colour that is not a colour is not applied.
    const style = await card(page, "c").getAttribute("style");
    assert.ok(!style.includes("url"), style);
    assert.equal(await card(page, "c").evaluate((el) => getComputedStyle(el).backgroundImage), "none");

    // Huge but finite numbers draw off screen; an arrow whose numbers overflow is not drawn.
    assert.equal(await card(page, "far").count(), 1);
    assert.equal(await page.locator('.canvas-edge[data-edge-id="from-far"]').count(), 0);

    // Nothing was written: every file is as it was.
    await page.keyboard.press("Control+s");
    for (const [name, bytes] of Object.entries(before)) assert.ok(readFileSync(current.vault.file(name)).equals(bytes), `${name} unchanged`);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    assertInert(page);
  });

  test("in English: save a copy, copy the source with and without the clipboard, restore a version", async () => {
    const raw = '{"nodes": [{"id": "g", "type": "group"}], "extra": "\\u00e9"}';
    const page = await openPage({ "boards/Broken.CANVAS": raw, "Note.md": "x" }, { permissions: ["clipboard-read", "clipboard-write"] });
    await switchToEnglish(page);
    await page.locator('.file-tree [role=treeitem][data-path="boards"]').click();
    await openBoard(page, "boards/Broken.CANVAS");
    const recovery = page.locator(".canvas-recovery");
    assert.equal(await recovery.locator("h2").textContent(), "Read-only canvas");
    assert.equal(
      await recovery.locator("[role=alert]").textContent(),
      "This canvas contains unsupported card types. The original is unchanged. Save a separate copy beside it or choose a version from history.",
    );

    await recovery.locator("button", { hasText: "Save a copy" }).click();
    const copy = await waitFor(() => readdirSync(current.vault.file("boards")).find((name) => /^Broken \(copy \d+\)\.canvas$/.test(name)), {
      what: "the copy",
    });
    assert.equal(current.vault.read(`boards/${copy}`), raw);
    await page.locator(".notice", { hasText: `Copy saved · boards/${copy}` }).waitFor();
    assert.equal(current.vault.read("boards/Broken.CANVAS"), raw);

    await recovery.locator("button", { hasText: "Copy source" }).click();
    await page.locator(".notice", { hasText: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), raw);

    await page.context().clearPermissions();
    await page.evaluate(() => {
      // A clipboard that refuses, as without the permission outside a user's gesture.
      navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
    });
    await recovery.locator("button", { hasText: "Copy source" }).click();
    await page.locator(".notice", { hasText: "Source selected. Copy it manually." }).waitFor();
    const selected = await recovery.locator("textarea").evaluate((box) => box.selectionEnd - box.selectionStart);
    assert.equal(selected, raw.length);

    await recovery.locator("button", { hasText: "Restore a version" }).click();
    await page.locator(".history-trash").waitFor();
    assert.equal(await page.locator('.history-trash [role=tab][aria-selected="true"]').textContent(), "History");
    assertInert(page);
  });
});
