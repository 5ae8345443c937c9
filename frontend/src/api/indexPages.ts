// The note index read from the back-end in pages of a few megabytes instead of one reply of tens
// of megabytes for a large vault, which the page would have to receive, decode and parse in one
// piece. The first page starts a scan; the following ones are cut from that same scan by the
// back-end, so that together they hold its notes exactly once, in its order, even when the vault
// changes meanwhile (the change shows in the next scan).

import type { IndexPageInfo, IndexPageRequest, IndexScanResult, NoteMeta } from "./types";

// The back-end's answer for a page of a scan it no longer keeps (too many scans ran at once).
export const INDEX_SCAN_EXPIRED = "Index scan is no longer available";
// Pages asked for before the earlier ones have arrived. The page parses the replies in slices,
// several at a time, so that one reply is complete only when most of those in flight are; asking
// for few at a time would leave the main thread idle while each batch travels. This many is a
// large vault's whole index at once (about 32 MB), the same as a single reply held before. The
// first page is a small one, so that the others are asked for as soon as the scan is done.
export const PAGES_IN_FLIGHT = 16;

export type IndexPageReader = (page: IndexPageRequest) => Promise<IndexScanResult & { page?: IndexPageInfo }>;

async function readPages(read: IndexPageReader): Promise<IndexScanResult> {
  const first = await read({ scan: 0, from: 0 });
  const notes = first.notes;
  const whole = { notes, skipped_count: first.skipped_count, skipped_files: first.skipped_files, reused: first.reused };
  // A back-end that answers without pages has answered the whole scan.
  const info = first.page;
  if (!info || info.next === null) return whole;
  const append = (page: readonly NoteMeta[]) => {
    for (const note of page) notes.push(note);
  };
  if (!info.starts) {
    // Without the starts known, one page after the other.
    let next: number | null = info.next;
    while (next !== null) {
      const page = await read({ scan: info.scan, from: next });
      append(page.notes);
      next = page.page?.next ?? null;
    }
    return whole;
  }
  const starts = info.starts.filter((start) => start >= info.next!);
  const asked: Array<Promise<IndexScanResult>> = [];
  const ask = () => {
    const from = starts[asked.length];
    if (from === undefined) return;
    const page = read({ scan: info.scan, from });
    // A page after one that failed is never waited for; its failure is not the caller's.
    page.catch(() => undefined);
    asked.push(page);
  };
  for (let i = 0; i < PAGES_IN_FLIGHT; i += 1) ask();
  for (let at = 0; at < asked.length; at += 1) {
    const page = await asked[at];
    ask();
    append(page.notes);
  }
  return whole;
}

// The whole scan, page after page. A scan forgotten between two of its pages is started again
// once; any other failure (and a second such loss) is the caller's.
export async function scanIndexInPages(read: IndexPageReader): Promise<IndexScanResult> {
  try {
    return await readPages(read);
  } catch (error) {
    if (error !== INDEX_SCAN_EXPIRED) throw error;
    return readPages(read);
  }
}
