// Daily notes, the calendar and templates in the real page: Alt+D by physical key (also under a
// Russian layout) creates today's note once and opens it again afterwards, the calendar shows its
// dot, a daily template shapes the new note, and Alt+T appends a template to the open note.

import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, utimesSync } from "node:fs";
import { withSettings, worldPerTest } from "../lib/fixture.mjs";
import { editor, fileRow, openVaultInPage, waitFor } from "../lib/vault.mjs";

const worlds = worldPerTest();

// The page's own local date, as the daily-note step computes it.
const todayIn = (page) =>
  page.evaluate(() => {
    const d = new Date();
    const two = (n) => String(n).padStart(2, "0");
    return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  });

// Alt+D as a Russian layout sends it: the character is "в", the physical key is still D.
const pressRussianAltD = (page) =>
  page.evaluate(() => {
    const target = document.activeElement ?? document.body;
    target.dispatchEvent(new KeyboardEvent("keydown", { key: "в", code: "KeyD", altKey: true, bubbles: true, cancelable: true }));
  });

const errorNotices = (page) => page.locator('.notice[data-tone="error"]').count();

async function expectDailyRoad(page, vault, folder, { content, calendarLabel }) {
  const today = await todayIn(page);
  const path = `${folder}/${today}.md`;
  await page.keyboard.press("Alt+KeyD");
  await editor(page, path).waitFor();
  await waitFor(() => vault.read(path) !== null, { what: "today's note on disk" });
  content(vault.read(path), today);

  // The second press, here under a Russian layout, opens the same note: no second file, no error.
  await page.locator(".note-view .cm-content").first().click();
  await pressRussianAltD(page);
  await editor(page, path).waitFor();
  await fileRow(page, path).waitFor();
  assert.equal(existsSync(vault.file(`${folder}/${today} 1.md`)), false);
  assert.equal(await errorNotices(page), 0);

  await page.getByRole("tab", { name: calendarLabel }).click();
  await page.locator(`.calendar-day.has-note[data-date="${today}"]`).waitFor();
  await page.locator(`.calendar-day.today[data-date="${today}"]`).waitFor();
  assert.deepEqual(page.errors, []);
}

describe("daily notes", () => {
  test("Alt+D creates today's note with the default content and opens it again; the calendar shows its dot", async () => {
    const current = worlds.make({ "Note.md": "# Note\n" });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    await expectDailyRoad(page, current.vault, "Ежедневник", {
      calendarLabel: "Календарь",
      content: (text, today) => assert.equal(text, `# ${today}\n\n## План на день\n\n- [ ] \n`),
    });
  });

  test("with the daily folder Journal/ and a daily template, in English, the template shapes the note", async () => {
    const current = worlds.make({
      "Note.md": "# Note\n",
      "Шаблоны/Ежедневная заметка.md": "# {{title}}\n\nWritten at {{time}} on {{date}} $& $1\n",
    });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    await withSettings(page, { daily_notes_folder: "Journal/", language: "en" });
    await expectDailyRoad(page, current.vault, "Journal", {
      calendarLabel: "Calendar",
      content: (text, today) => assert.match(text, new RegExp(`^# ${today}\\n\\nWritten at \\d\\d:\\d\\d on ${today} \\$& \\$1\\n$`)),
    });
  });

  test("Alt+T appends a chosen template to the open note and the file on disk gets it", async () => {
    const current = worlds.make({ "Plan.md": "body\r\n", "Шаблоны/Meeting.md": "{{title}} {{date}}\n" });
    const serve = await current.start();
    const page = await current.page();
    await openVaultInPage(page, serve, current.vault.dir);
    await fileRow(page, "Plan.md").click();
    await editor(page, "Plan.md").waitFor();
    const today = await todayIn(page);

    await page.keyboard.press("Alt+KeyT");
    const dialog = page.getByRole("dialog", { name: "Шаблоны" });
    await dialog.waitFor();
    await dialog.getByRole("button", { name: /Meeting/ }).click();
    await dialog.waitFor({ state: "detached" });
    await waitFor(() => current.vault.read("Plan.md") === `body\r\n\r\nPlan ${today}\r\n`, { what: "the template on disk" });

    // Escape closes the picker without inserting anything.
    await page.keyboard.press("Alt+KeyT");
    await dialog.waitFor();
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(current.vault.read("Plan.md"), `body\r\n\r\nPlan ${today}\r\n`);
    assert.deepEqual(page.errors, []);
  });
});

describe("the Today tab", () => {
  // Modification times one minute apart, so that "newest first" is the order of this list.
  async function todayFixture(files, beforeOpen = async () => {}) {
    const current = worlds.make(Object.fromEntries(files));
    const base = Date.now() / 1000 - 3600;
    files.forEach(([name], at) => utimesSync(current.vault.file(name), base + at * 60, base + at * 60));
    const serve = await current.start();
    const page = await current.page();
    await beforeOpen(page);
    await openVaultInPage(page, serve, current.vault.dir);
    await page.locator(".rail-button[aria-label=\"Сегодня\"]").click();
    await page.locator(".today-view").waitFor();
    return page;
  }
  const rows = (page) => page.locator(".today-task button > span").allTextContents();

  test("lists tasks newest first, leaves fenced ones out, and ticks one off keeping every other byte", async () => {
    const page = await todayFixture([
      ["Old.md", "- [ ] old task\n"],
      ["Work.md", "# Work\r\n\r\n- [ ] first\r\n```\r\n- [ ] fenced\r\n```\r\n- [ ] second\r\n"],
    ]);
    await waitFor(async () => (await rows(page)).length === 3, { what: "three tasks" });
    assert.deepEqual(await rows(page), ["first", "second", "old task"]);

    await page.getByRole("checkbox", { name: "Выполнить задачу second, Work.md, строка 7" }).click();
    await waitFor(() => worlds.current.vault.read("Work.md").includes("[x] second"), { what: "the tick on disk" });
    assert.equal(worlds.current.vault.read("Work.md"), "# Work\r\n\r\n- [ ] first\r\n```\r\n- [ ] fenced\r\n```\r\n- [x] second\r\n");
    await page.locator(".notice", { hasText: "Задача выполнена" }).waitFor();
    await waitFor(async () => JSON.stringify(await rows(page)) === JSON.stringify(["first", "old task"]), { what: "the refreshed list" });
    assert.deepEqual(page.errors, []);
  });

  test("after an outside edit of the note it reports the change and changes nothing", async () => {
    const page = await todayFixture([["Work.md", "- [ ] one\n- [ ] two\n"]]);
    await waitFor(async () => (await rows(page)).length === 2, { what: "two tasks" });
    const outside = "- [ ] one\n- [ ] two\nadded elsewhere\n";
    worlds.current.vault.write("Work.md", outside);
    await page.getByRole("checkbox", { name: "Выполнить задачу one, Work.md, строка 1" }).click();
    await page.locator(".notice", { hasText: "Заметка изменилась. Проверьте обновлённый список." }).waitFor();
    assert.equal(worlds.current.vault.read("Work.md"), outside);
    assert.deepEqual(page.errors, []);
  });

  test("the heading's date rolls over at midnight", async () => {
    // 31 January 2027, an hour before midnight on the page's clock.
    const page = await todayFixture([["Work.md", "- [ ] one\n"]], (p) => p.clock.install({ time: new Date(2027, 0, 31, 23, 0, 0) }));
    const date = page.locator(".today-date");
    await waitFor(async () => (await date.textContent()) === "Воскресенье, 31 января", { what: "the evening's date" });
    await page.clock.fastForward("01:00:30");
    await waitFor(async () => (await date.textContent()) === "Понедельник, 1 февраля", { what: "the next day's date" });
  });
});
