// The bridge's answers as the page receives them: large answers are parsed in slices (other tasks
// run while one is parsed) and come out exactly as the native parser makes them; a malformed large
// answer fails as the native parser fails. The answers are the test's own, put in the place of the
// back-end's through the page's network layer, so that every corner of the format can be tried.
// A large answer of the server itself comes in parts, which the bridge joins into the same text.

import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { launchBrowser, startServe } from "../lib/serve.mjs";

// A value of about `notes` index entries with the awkward parts of JSON: escapes, surrogate pairs,
// numbers in every form, empty and deep containers, a "__proto__" key, spaces between tokens.
function awkwardAnswer(notes) {
  const entries = [];
  for (let i = 0; i < notes; i += 1) {
    entries.push({
      path: `папка/Заметка ${i} "кавычки" \\ обратная\u0001.md`,
      title: `Заметка ${i} 😀 \u2028`,
      headings: i % 7 === 0 ? [] : [{ level: 1, text: `# ${i}` }],
      numbers: [-i, i * 1.5e-3, 1e21, 0],
      flags: [true, false, null],
      nested: { a: { b: { c: [[], {}, [[[i]]]] } } },
    });
  }
  // One member larger than the natively parsed pieces, so that deep members are walked as well.
  const huge = { big: Array.from({ length: 3000 }, (_, i) => ({ n: i, s: "x".repeat(20) })) };
  const value = { notes: entries, huge, __proto__proof: 1, skipped_count: 3, skipped_files: [] };
  const text = JSON.stringify({ ok: value }, null, 1).replace('"__proto__proof"', '"__proto__"');
  return text;
}

let browser;
let serve;
before(async () => {
  browser = await launchBrowser();
  serve = await startServe();
});
after(async () => {
  await browser?.close();
  await serve?.stop();
});

describe("large answers of the bridge", () => {
  test("come out as the native parser makes them, and other tasks run while they are parsed", async () => {
    const page = await browser.newPage();
    try {
      const bodies = new Map([
        ["probe_awkward", awkwardAnswer(8000)],
        ["probe_error", JSON.stringify({ err: "x".repeat(400000) })],
        ["probe_truncated", awkwardAnswer(2000).slice(0, -40)],
        ["probe_small", JSON.stringify({ ok: { a: [1, 2, 3] } })],
      ]);
      await page.route("**/__host/invoke", async (route) => {
        const { cmd } = JSON.parse(route.request().postData() ?? "{}");
        if (!bodies.has(cmd)) return route.continue();
        await route.fulfill({ status: 200, contentType: "application/json", body: bodies.get(cmd) });
      });
      await page.goto(serve.url);
      await page.waitForFunction(() => window.lumaretHost !== undefined);
      assert.ok(bodies.get("probe_awkward").length > 2_000_000);

      const awkward = await page.evaluate(async (text) => {
        // Timer tasks count up meanwhile; the native parser is watched to see the pieces it is given
        // and how many timer tasks ran between the first piece and the last.
        let ticks = 0;
        let done = false;
        const tick = () => {
          ticks += 1;
          if (!done) setTimeout(tick, 0);
        };
        setTimeout(tick, 0);
        const pieces = [];
        const native = JSON.parse;
        JSON.parse = (piece, ...rest) => {
          pieces.push({ length: piece.length, ticks });
          return native(piece, ...rest);
        };
        let value;
        try {
          value = await window.lumaretHost.invoke("probe_awkward");
        } finally {
          JSON.parse = native;
          done = true;
        }
        const expected = JSON.parse(text).ok;
        return {
          same: JSON.stringify(value) === JSON.stringify(expected),
          ownProto: Object.prototype.hasOwnProperty.call(value, "__proto__") && Object.getPrototypeOf(value) === Object.prototype,
          pieces: pieces.length,
          longest: Math.max(...pieces.map((piece) => piece.length)),
          ticksBetween: pieces.length > 0 ? pieces[pieces.length - 1].ticks - pieces[0].ticks : 0,
        };
      }, bodies.get("probe_awkward"));
      assert.equal(awkward.same, true);
      assert.equal(awkward.ownProto, true);
      assert.ok(awkward.pieces > 50 && awkward.longest <= 40000, JSON.stringify(awkward));
      assert.ok(awkward.ticksBetween > 0, `timer tasks while parsing: ${awkward.ticksBetween}`);

      const outcomes = await page.evaluate(async () => {
        const settle = (cmd) =>
          window.lumaretHost.invoke(cmd).then(
            (value) => ({ ok: JSON.stringify(value) }),
            (error) => ({ failed: error instanceof Error ? error.name : typeof error === "string" ? `text of ${error.length}` : String(error) }),
          );
        return {
          error: await settle("probe_error"),
          truncated: await settle("probe_truncated"),
          small: await settle("probe_small"),
        };
      });
      assert.deepEqual(outcomes, {
        error: { failed: "text of 400000" },
        truncated: { failed: "SyntaxError" },
        small: { ok: '{"a":[1,2,3]}' },
      });
    } finally {
      await page.close();
    }
  });

  test("an answer the server sends in parts comes out whole, with the characters cut between parts", async () => {
    // A note of about 5 MB of two- and four-byte characters after one ASCII byte, so that the part
    // boundaries (every 2 MiB of the answer) fall inside characters.
    const vault = mkdtempSync(path.join(tmpdir(), "lumaret-parts-"));
    const text = "x" + "яё😀".repeat(650000);
    writeFileSync(path.join(vault, "big.md"), text);
    const page = await browser.newPage();
    try {
      const parts = [];
      page.on("response", (response) => {
        if (response.url().endsWith("/__host/invoke/part")) parts.push(response.status());
      });
      await page.goto(serve.url);
      await page.waitForFunction(() => window.lumaretHost !== undefined);
      const read = await page.evaluate(async (vaultPath) => {
        const note = await window.lumaretHost.invoke("read_note", { vaultPath, relPath: "big.md" });
        return { length: note.content.length, head: note.content.slice(0, 8), sum: [...note.content].reduce((n, c) => (n + c.codePointAt(0)) % 1000003, 0) };
      }, vault);
      const expected = { length: text.length, head: text.slice(0, 8), sum: [...text].reduce((n, c) => (n + c.codePointAt(0)) % 1000003, 0) };
      assert.deepEqual(read, expected);
      assert.ok(parts.length >= 2 && parts.every((status) => status === 200), JSON.stringify(parts));
    } finally {
      await page.close();
      rmSync(vault, { recursive: true, force: true });
    }
  });
});
