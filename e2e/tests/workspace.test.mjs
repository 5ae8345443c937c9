// What a user does with notes in the real page: open a vault, type, see the text on disk; changes
// made outside the application; a crash while typing; a restart; the interface language.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { worldPerTest } from "../lib/fixture.mjs";
import { chooseEnglish, editor, editorText, fileRow, focusEditorEnd, openVaultInPage, waitFor } from "../lib/vault.mjs";

const worlds = worldPerTest();

describe("notes in the page", () => {
  test("a vault opens through the folder dialog and typing reaches the disk within the save timing", async () => {
    const current = worlds.make({ "Note.md": "# Note\n", "Other.md": "other\n" });
    const { vault } = current;
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, vault.dir);

    const note = editor(page, "Note.md");
    await note.waitFor();
    assert.equal(await editorText(page, "Note.md"), "# Note\n");
    await focusEditorEnd(page, "Note.md");

    // A pause of 380 ms writes at once.
    await page.keyboard.type("quick");
    const typedAt = Date.now();
    await waitFor(() => vault.read("Note.md") === "# Note\nquick", { what: "the first write" });
    const firstWrite = Date.now() - typedAt;
    assert.ok(firstWrite < 1500, `written ${firstWrite} ms after the pause`);

    // Typing on without a pause is written at the latest 2 s after its first unsaved edit.
    const seen = new Set();
    const started = Date.now();
    const typing = page.keyboard.type(" and then a long sentence typed without any pause at all", { delay: 60 });
    const watcher = (async () => {
      while (Date.now() - started < 3200) {
        seen.add(vault.read("Note.md"));
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    })();
    await typing;
    const typingTook = Date.now() - started;
    await watcher;
    const partial = [...seen].filter((text) => text !== "# Note\nquick" && text.length < "# Note\nquick and then a long sentence typed without any pause at all".length);
    assert.ok(typingTook > 2600, `typing took ${typingTook} ms`);
    assert.ok(partial.length > 0, "a write happened while the typing went on");
    await waitFor(() => vault.read("Note.md") === "# Note\nquick and then a long sentence typed without any pause at all", {
      what: "the last write",
    });
    await waitFor(async () => (await page.locator(".save-state").textContent()) === "Сохранено", { what: "saved state" });
    assert.deepEqual(page.errors, []);
  });

  test("a change made outside arrives through vault-changed, and a new file shows in the list", async () => {
    const current = worlds.make({ "Note.md": "before\n" });
    const { vault } = current;
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, vault.dir);
    const note = editor(page, "Note.md");
    await note.waitFor();

    vault.write("Note.md", "after, from another program\n");
    vault.write("Added.md", "new\n");
    await waitFor(async () => (await editorText(page, "Note.md")) === "after, from another program\n", {
      timeout: 20000,
      what: "the outside change in the editor",
    });
    await fileRow(page, "Added.md").waitFor({ timeout: 20000 });
  });

  test("an outside edit during typing is kept as a conflict copy and the typed text is not lost", async () => {
    const current = worlds.make({ "Note.md": "start\n" });
    const { vault } = current;
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, vault.dir);
    const note = editor(page, "Note.md");
    await note.waitFor();
    await focusEditorEnd(page, "Note.md");

    await page.keyboard.type("mine");
    vault.write("Note.md", "theirs\n");
    await page.keyboard.type(" too", { delay: 30 });

    await waitFor(() => vault.read("Note.md") === "start\nmine too", { what: "the typed text on disk" });
    const copy = await waitFor(() => vault.names().find((name) => name.startsWith("Note (")), { what: "a conflict copy" });
    assert.equal(vault.read(copy), "theirs\n");
    const notice = page.locator(".notice", { hasText: "Сохранена копия внешней версии · " });
    await notice.waitFor();
    assert.match(await notice.textContent(), new RegExp(copy.replace(/[()]/g, "\\$&")));
    assert.equal(await editorText(page, "Note.md"), "start\nmine too");
  });

  test("after a crash during typing the next start offers the draft, and saving a copy keeps it", async () => {
    const current = worlds.make({ "Note.md": "saved\n" });
    const { vault } = current;
    const serve = await current.start({ keepHome: true });
    const page = await current.page();
    await openVaultInPage(page, serve, vault.dir);
    const note = editor(page, "Note.md");
    await note.waitFor();
    await focusEditorEnd(page, "Note.md");

    // The crash must come after the draft journal stored the typed text and before the note was
    // written. Rather than hoping a busy machine keeps to the timers, the test holds back every
    // write the page sends (they never reach lumaret-serve) and crashes once the put of the whole
    // text has been answered.
    const isCommand = (request, name) =>
      request.url().endsWith("/__host/invoke") && request.method() === "POST" && request.postDataJSON()?.cmd === name;
    await page.route("**/__host/invoke", (route) => {
      const request = route.request();
      if (isCommand(request, "write_checked") || isCommand(request, "write_note")) return; // held until the crash
      return route.continue();
    });
    const drafted = page.waitForResponse(
      (response) =>
        isCommand(response.request(), "put_draft") &&
        response.request().postDataJSON().args?.content === "saved\nunsaved words" &&
        response.ok(),
      { timeout: 30000 },
    );
    await page.keyboard.type("unsaved words", { delay: 40 });
    await drafted;
    await serve.kill();
    assert.equal(vault.read("Note.md"), "saved\n", "the crash came before the write");

    const again = await current.start({ home: serve.home });
    const second = await current.page();
    await second.goto(again.url);
    const prompt = second.locator(".draft-prompt");
    await prompt.waitFor({ timeout: 20000 });
    assert.match(await prompt.textContent(), /Остался черновик · 1/);
    assert.match(await prompt.textContent(), /Note\.md/);
    await prompt.locator("button", { hasText: "Сохранить копию" }).click();

    const recovered = await waitFor(() => vault.names().find((name) => name !== "Note.md"), { what: "the recovered file" });
    assert.equal(vault.read(recovered), "saved\nunsaved words");
    assert.equal(vault.read("Note.md"), "saved\n");
    await second.locator(".notice", { hasText: "Черновик сохранён · " }).waitFor();
    await editor(second, recovered).waitFor();
  });

  test("tabs, panes and sidebars survive a restart", async () => {
    const current = worlds.make({ "A.md": "a\n", "B.md": "b\n", "C.md": "c\n" });
    const { vault } = current;
    const serve = await current.start({ keepHome: true });
    const page = await current.page();
    // The settings saves the page has had answered, to see when the final layout is stored.
    const storedSettings = [];
    page.on("response", (response) => {
      const request = response.request();
      if (request.url().endsWith("/__host/invoke") && request.postDataJSON()?.cmd === "save_app_settings" && response.ok()) {
        storedSettings.push(request.postData());
      }
    });
    await openVaultInPage(page, serve, vault.dir);
    await editor(page, "A.md").waitFor();

    await fileRow(page, "B.md").dblclick();
    await editor(page, "B.md").waitFor();
    await page.locator('.pane[data-pane-id="pane-1"] button[aria-label="Действия с вкладкой"]').click();
    await page.locator("[role=menuitem]", { hasText: "Разделить вниз" }).click();
    await page.locator('.pane[data-pane-id="pane-2"]').waitFor();
    await fileRow(page, "C.md").dblclick();
    await editor(page, "C.md").waitFor();
    const handle = page.locator(".resize-left");
    await handle.focus();
    for (let i = 0; i < 5; i += 1) await page.keyboard.press("ArrowRight");
    assert.equal(await handle.getAttribute("aria-valuenow"), "290");
    await page.locator('.rail button[aria-label="Правая панель"]').click();
    await page.locator(".sidebar-right").waitFor({ state: "detached" });

    const tabsOf = (p) =>
      p.locator(".pane").evaluateAll((panes) =>
        panes.map((pane) => [...pane.querySelectorAll("[role=tab]")].map((tab) => tab.getAttribute("data-tab-id"))),
      );
    const before = await tabsOf(page);
    assert.deepEqual(before, [["note:A.md", "note:B.md"], ["note:B.md", "note:C.md"]]);
    // The workspace is stored 300 ms after the last change; the test waits until that save of the
    // final layout has been answered, however late a busy machine runs the timer.
    await waitFor(
      () =>
        storedSettings.some(
          (body) => body.includes('"right_sidebar_open":false') && body.includes('"left_width":290') && body.includes("C.md"),
        ),
      { what: "the final layout stored" },
    );
    await serve.stop();

    const again = await current.start({ home: serve.home });
    const second = await current.page();
    await second.goto(again.url);
    await second.locator(".frame").waitFor();
    await second.locator(".restoring").waitFor({ state: "detached" });
    await editor(second, "C.md").waitFor();
    assert.deepEqual(await tabsOf(second), before);
    assert.equal(await second.locator(".pane.focused").getAttribute("data-pane-id"), "pane-2");
    assert.equal(await second.locator(".workspace").getAttribute("class"), "workspace panes stacked");
    assert.equal(await second.locator(".resize-left").getAttribute("aria-valuenow"), "290");
    assert.equal(await second.locator(".sidebar-right").count(), 0);
  });

  test("the interface switches to English and stays so after a reload", async () => {
    const current = worlds.make({ "A.md": "a\n" });
    const { vault } = current;
    const serve = await current.start();
    const page = await current.page();
    const storedSettings = [];
    page.on("response", (response) => {
      const request = response.request();
      if (request.url().endsWith("/__host/invoke") && request.postDataJSON()?.cmd === "save_app_settings" && response.ok()) {
        storedSettings.push(request.postData());
      }
    });
    await openVaultInPage(page, serve, vault.dir);
    await editor(page, "A.md").waitFor();
    assert.equal(await page.locator(".save-state").textContent(), "Сохранено");

    await chooseEnglish(page);
    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await page.locator('.rail button[aria-label="More"]').count(), 1);

    await waitFor(() => storedSettings.some((body) => body.includes('"language":"en"')), { what: "the language stored" });
    await page.reload();
    await page.locator(".save-state", { hasText: "Saved" }).waitFor();
    assert.equal(await page.locator(".mode-buttons button.active").textContent(), "Live Preview");
  });
});
