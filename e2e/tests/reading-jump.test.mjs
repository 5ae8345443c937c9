// A jump to a line while the pane is in reading mode, in the real page: a backlink opens its
// source at the link's line, and the reading view scrolls to the block holding it.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { worldPerTest } from "../lib/fixture.mjs";
import { fileRow, openVaultInPage, waitFor } from "../lib/vault.mjs";

const worlds = worldPerTest();

// Line 3 + 2 × 60 = 123 holds the link, far below the first screen.
const LONG = ["# Long", "", ...Array.from({ length: 60 }, (_, i) => [`Paragraph ${i + 1} of the long note.`, ""]).flat(), "The link to **[[Target]]** is here.", ""].join("\n");
const LINK_LINE = LONG.split("\n").findIndex((line) => line.includes("[[Target]]")) + 1;

describe("reading mode", () => {
  test("a backlink opens its source at the link's line in reading mode", async () => {
    const current = worlds.make({ "Long.md": LONG, "Target.md": "# Target\n\nBody.\n" });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    await fileRow(page, "Target.md").dblclick();
    await page.locator('.note-view[data-path="Target.md"]').waitFor();
    await page.locator(".pane.focused .mode-button", { hasText: "Чтение" }).click();
    await page.locator('.note-view.mode-reading[data-path="Target.md"]').waitFor();

    const card = page.locator(".links-view .link-card", { hasText: `L${LINK_LINE}` });
    await card.waitFor({ timeout: 20000 });
    // The context line reads as text: no Markdown markers.
    assert.equal((await card.locator(".link-card-context").textContent()).trim(), "The link to Target is here.");
    await card.click();

    const target = page.locator('.note-view.mode-reading[data-path="Long.md"] .lm-jump-target');
    await target.waitFor({ timeout: 20000 });
    assert.equal((await target.textContent()).trim(), "The link to Target is here.");
    // The block is on screen, although it is far below the note's first screen.
    const shown = await waitFor(
      () =>
        target.evaluate((block) => {
          const scroller = block.closest(".note-body, .lm-reading") ?? document.scrollingElement;
          let box = block.parentElement;
          while (box && box.scrollHeight <= box.clientHeight) box = box.parentElement;
          const view = (box ?? scroller).getBoundingClientRect();
          const rect = block.getBoundingClientRect();
          return rect.top >= view.top - 1 && rect.bottom <= view.bottom + 1 && (box?.scrollTop ?? 0) > 0 ? true : undefined;
        }),
      { what: "the link's block on screen" },
    );
    assert.equal(shown, true);
    assert.deepEqual(page.errors, []);
  });
});
