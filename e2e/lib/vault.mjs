// Helpers for the tests that drive the interface: a temporary vault folder, opening it through the
// shell's folder dialog, and waiting for files on disk.

import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

export function makeVault(files) {
  const dir = mkdtempSync(path.join(tmpdir(), "lumaret-vault-"));
  for (const [name, text] of Object.entries(files)) {
    const file = path.join(dir, name);
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
  }
  return {
    dir,
    file: (name) => path.join(dir, name),
    read: (name) => (existsSync(path.join(dir, name)) ? readFileSync(path.join(dir, name), "utf8") : null),
    write: (name, text) => writeFileSync(path.join(dir, name), text),
    names: () => readdirSync(dir).filter((name) => !name.startsWith(".")).sort(),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// Polls until `probe` returns a value other than undefined, or fails after `timeout` ms.
// The bound is generous: it only ends a wait that would otherwise hang, and a busy machine may take
// a while to get there.
export async function waitFor(probe, { timeout = 30000, every = 25, what = "condition" } = {}) {
  const start = Date.now();
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false && value !== null) return value;
    if (Date.now() - start > timeout) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, every));
  }
}

// Opens the page and a vault through the chooser's folder dialog, answered by the test.
export async function openVaultInPage(page, serve, dir) {
  await page.goto(serve.url);
  const button = page.locator("button", { hasText: /Открыть папку как хранилище|Open folder as vault/ });
  await button.waitFor();
  const queued = await serve.post("/__host/dialog", { answers: [dir] });
  if (queued.status !== 200) throw new Error(`dialog answer refused: ${queued.status}`);
  await button.click();
  await page.locator(".frame").waitFor();
  await page.locator(".restoring").waitFor({ state: "detached" });
}

// Opens a vault as a user's first start does and waits until its note is shown and the whole index
// applied, so that the next start of the same home restores that note: where every start-up
// measurement begins.
export async function openVaultUntilIndexed(page, serve, dir) {
  await openVaultInPage(page, serve, dir);
  await page.locator(".note-view .cm-content").waitFor({ timeout: 60000 });
  await page.locator(".index-status").waitFor({ state: "detached", timeout: 120000 });
}

// The CodeMirror editor of a note tab: its editable content element.
export function editor(page, relPath) {
  return page.locator(`.note-view[data-path="${relPath}"] .cm-content`);
}

// The note's whole text as the editor holds it. Live preview hides Markdown markers on screen, so the
// text is read from the editor's own state rather than from what it draws.
export async function editorText(page, relPath) {
  return editor(page, relPath).evaluate((content) => {
    const view = content.cmTile?.root?.view;
    if (view) return view.state.doc.toString();
    return [...content.querySelectorAll(".cm-line")].map((line) => line.textContent).join("\n");
  });
}

// Puts the cursor at the end of the note, ready for page.keyboard.type.
export async function focusEditorEnd(page, relPath) {
  await editor(page, relPath).click();
  await page.keyboard.press("Control+End");
}

// A file's row in the file tree.
export function fileRow(page, relPath) {
  return page.locator(`.file-tree [role=treeitem][data-path="${relPath}"]`);
}

// Makes the page run one 80 ms task of its own (a timer, as the application's work runs in), so a
// test can first show that its long-task observer sees such a task at all. The 80 ms are timed
// from the task's own start: on a busy machine the timer fires late, and a task timed from the
// moment it was queued would come out shorter than a long task. Answers the page's time before.
export function runDeliberateLongTask(page) {
  return page.evaluate(() => {
    const from = performance.now();
    setTimeout(() => {
      const end = performance.now() + 80;
      while (performance.now() < end) {
        // Keep the main thread busy on purpose.
      }
    }, 0);
    return from;
  });
}

// The machine's pace, taken in the page: how long sorting `count` titles with the Russian collator
// at once takes (the middle of three rounds), with when the measurement ran so that a test can
// leave its own task out of the long tasks it counts. A loaded machine stretches every task alike.
export function sortAtOnce(page, count = 20000) {
  return page.evaluate((count) => {
    const collator = new Intl.Collator("ru", { sensitivity: "accent" });
    const rows = Array.from({ length: count }, (_, i) => ({ title: `n${String((i * 7919) % count).padStart(5, "0")}` }));
    const times = [];
    const start = performance.now();
    for (let round = 0; round < 3; round += 1) {
      const started = performance.now();
      rows.slice().sort((a, b) => collator.compare(a.title, b.title));
      times.push(performance.now() - started);
    }
    return { ms: times.sort((a, b) => a - b)[1], start, end: performance.now() };
  }, count);
}

// Switches the interface to English through the More panel, as a user would, and waits until the
// settings are saved.
export async function chooseEnglish(page) {
  await page.locator('.rail button[aria-label="Ещё"]').click();
  await page.locator(".more-panel button", { hasText: "English" }).click();
  await page.locator(".save-state", { hasText: "Saved" }).waitFor();
}

// Lets what the page has set off run its course before a test looks for what must not have
// happened: every image has loaded or failed (where an error handler would run), and the page has
// drawn two frames and run a task since.
export async function pageSettled(page) {
  await page.waitForFunction(() => [...document.images].every((image) => image.complete), null, { timeout: 20000 });
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))));
}

// Writes `count` generated notes below `root`, note i as `f<i mod folders>/n<i>.md` (both numbers
// zero-padded) with the text `body(i)`, and answers their paths relative to `root`. The suites and
// benchmarks of large vaults build their notes with it.
export function writeNumberedNotes(root, { count, folders, digits = 5, body }) {
  const folderDigits = String(folders - 1).length;
  const paths = [];
  for (let i = 0; i < count; i += 1) {
    const folder = `f${String(i % folders).padStart(folderDigits, "0")}`;
    if (i < folders) mkdirSync(path.join(root, folder), { recursive: true });
    const rel = `${folder}/n${String(i).padStart(digits, "0")}.md`;
    writeFileSync(path.join(root, rel), body(i));
    paths.push(rel);
  }
  return paths;
}

// The notes table's vault of `count` notes in 40 folders: key k<j> with a value in every
// (j+1)-th note (k0 in every note, k9 in every tenth) and a tag with a "/" prefix. Answers each
// note's title, folder and values, for a benchmark to check the table against.
export function writeTableVault(root, count) {
  const notes = [];
  writeNumberedNotes(root, {
    count,
    folders: 40,
    body: (i) => {
      const values = {};
      for (let k = 0; k < 10; k += 1) if (i % (k + 1) === 0) values[`k${k}`] = `v${(i * 31 + k) % 997}`;
      const fields = [...Object.entries(values).map(([key, value]) => `${key}: ${value}`), `tags: [t${i % 20}/s${i % 5}]`];
      notes.push({ title: `n${String(i).padStart(5, "0")}`, folder: `f${String(i % 40).padStart(2, "0")}`, values });
      return `---\n${fields.join("\n")}\n---\n# Note ${i}\n`;
    },
  });
  return notes;
}

// The start-up vault: `count` notes of about 1.3 KB each in 100 folders below `dir`, each with a
// tag, two links to other notes and an inline tag. The start-up test and its two diagnostics use
// it, so that their figures are of one vault.
export function writeStartupVault(dir, count) {
  const filler = "Строка текста заметки, в которой есть несколько слов для поиска и индекса. ".repeat(14);
  for (let folder = 0; folder < 100; folder += 1) mkdirSync(path.join(dir, `папка-${folder}`), { recursive: true });
  for (let i = 0; i < count; i += 1) {
    const text = [
      "---",
      `tags: [тема-${i % 50}]`,
      "---",
      `# Заметка ${i}`,
      "",
      `Связана с [[Заметка ${(i * 7 + 1) % count}]] и [[Заметка ${(i * 13 + 5) % count}]], тег #группа-${i % 200}.`,
      "",
      filler,
      "",
    ].join("\n");
    writeFileSync(path.join(dir, `папка-${i % 100}`, `Заметка ${i}.md`), text);
  }
}
