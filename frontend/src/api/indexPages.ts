// The note index read from the back-end in pages of a few megabytes instead of one reply of tens
// of megabytes for a large vault, which the page would have to receive, decode and parse in one
// piece. The first page starts a scan; the following ones are cut from that same scan by the
// back-end, so that together they hold its notes exactly once, in its order, even when the vault
// changes meanwhile (the change shows in the next scan).

import type { IndexPageInfo, IndexPageRequest, IndexScanResult } from "./types";

// The back-end's answer for a page of a scan it no longer keeps (too many scans ran at once).
export const INDEX_SCAN_EXPIRED = "Index scan is no longer available";

export type IndexPageReader = (page: IndexPageRequest) => Promise<IndexScanResult & { page?: IndexPageInfo }>;

async function readPages(read: IndexPageReader): Promise<IndexScanResult> {
  const first = await read({ scan: 0, from: 0 });
  const notes = first.notes;
  // A back-end that answers without pages has answered the whole scan.
  let page = first.page;
  while (page && page.next !== null) {
    const next = await read({ scan: page.scan, from: page.next });
    for (const note of next.notes) notes.push(note);
    page = next.page;
  }
  return { notes, skipped_count: first.skipped_count, skipped_files: first.skipped_files, reused: first.reused };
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
