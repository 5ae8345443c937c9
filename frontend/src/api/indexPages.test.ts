import { describe, expect, it } from "vitest";
import { INDEX_SCAN_EXPIRED, PAGES_IN_FLIGHT, scanIndexInPages, type IndexPageReader } from "./indexPages";
import type { IndexPageRequest, NoteMeta } from "./types";

function note(path: string): NoteMeta {
  return { path, title: path, headings: [], wikilinks: [], tags: [], aliases: [], frontmatter: [], modified_ms: 0, word_count: 0 };
}

// A back-end of `count` notes answered `size` at a time; a new scan gets the next number, and the
// scans listed in `lose` are forgotten before their second page. Later pages answer sooner than
// earlier ones, and the most pages ever asked for at once is noted. Without `starts` the replies
// name only the next page.
function pagedBackend(count: number, size: number, lose: number[] = [], withStarts = true) {
  const requests: IndexPageRequest[] = [];
  const inFlight = { now: 0, most: 0 };
  let scans = 0;
  const starts = Array.from({ length: Math.max(1, Math.ceil(count / size)) }, (_, i) => i * size);
  const read: IndexPageReader = async (page) => {
    requests.push(page);
    inFlight.now += 1;
    inFlight.most = Math.max(inFlight.most, inFlight.now);
    for (let turn = 0; turn < count - page.from; turn += 1) await Promise.resolve();
    inFlight.now -= 1;
    const scan = page.scan === 0 ? ++scans : page.scan;
    if (page.scan !== 0 && lose.includes(scan)) throw INDEX_SCAN_EXPIRED;
    const notes = Array.from({ length: Math.max(0, Math.min(size, count - page.from)) }, (_, i) => note(`n${page.from + i}.md`));
    const next = page.from + notes.length < count ? page.from + notes.length : null;
    return {
      notes,
      skipped_count: 1,
      skipped_files: page.from === 0 ? ["big.md"] : [],
      reused: 3,
      page: { scan, from: page.from, next, total: count, ...(withStarts ? { starts } : {}) },
    };
  };
  return { read, requests, inFlight };
}

describe("reading the index in pages", () => {
  it.each([
    ["an empty vault", 0, 4, 1, true],
    ["one page", 3, 4, 1, true],
    ["first, middle and last pages", 10, 4, 3, true],
    ["more pages than are asked for at once, answered out of order", 120, 4, 30, true],
    ["pages that name only the next one", 10, 4, 3, false],
  ])("%s: every note once, in order, with the first page's skipped files", async (_what, count, size, pages, withStarts) => {
    const { read, requests, inFlight } = pagedBackend(count, size, [], withStarts);
    const result = await scanIndexInPages(read);
    expect(result.notes.map((n) => n.path)).toEqual(Array.from({ length: count }, (_, i) => `n${i}.md`));
    expect(result).toMatchObject({ skipped_count: 1, skipped_files: ["big.md"], reused: 3 });
    expect(requests).toHaveLength(pages);
    expect(requests.slice(1).every((r) => r.scan === 1)).toBe(true);
    expect(inFlight.most).toBeLessThanOrEqual(withStarts ? PAGES_IN_FLIGHT : 1);
    if (withStarts && pages > 1) expect(inFlight.most).toBe(Math.min(PAGES_IN_FLIGHT, pages - 1));
  });

  it("starts a new scan once when the back-end forgot the first between two pages", async () => {
    const { read, requests } = pagedBackend(10, 4, [1]);
    const result = await scanIndexInPages(read);
    expect(result.notes).toHaveLength(10);
    expect(requests.map((r) => [r.scan, r.from])).toEqual([[0, 0], [1, 4], [1, 8], [0, 0], [2, 4], [2, 8]]);
  });

  it.each([
    ["a scan lost twice", pagedBackend(10, 4, [1, 2]).read, INDEX_SCAN_EXPIRED],
    [
      "any other failure, at once",
      (async () => {
        throw "Cannot access note index";
      }) as IndexPageReader,
      "Cannot access note index",
    ],
  ])("fails with %s", async (_what, read, error) => {
    await expect(scanIndexInPages(read)).rejects.toBe(error);
  });

  it("takes an answer without pages as the whole scan", async () => {
    const notes = [note("a.md")];
    const result = await scanIndexInPages(async () => ({ notes, skipped_count: 0, skipped_files: [], reused: 0 }));
    expect(result.notes).toEqual(notes);
  });
});
