// The line comparison of two versions of a file, as the conflict comparison shows it side by side.
//
// Both texts are split at LF. Lines common to both starts and both ends pair as unchanged; the part
// between is aligned by a longest-common-subsequence table while that table stays small enough to
// build at once (about a million cells, a few milliseconds), and paired line by line otherwise, with
// a tip that says so. Inside a changed run the k-th removed and the k-th added line share a row, so
// that an edited line sits beside its new form.

export const LCS_CELL_LIMIT = 1_048_576;
export const ROWS_PER_PAGE = 80;
const CONTEXT_ROWS = 2;

export interface DiffRow {
  // Zero-based line numbers; null where the row has no line on that side.
  a: number | null;
  b: number | null;
  changed: boolean;
}

export interface LineDiff {
  aLines: string[];
  bLines: string[];
  rows: DiffRow[];
  changedRows: number;
  // The middle part was too large for the table and is paired by position.
  large: boolean;
}

export type DiffView = "changes" | "context" | "full";

// An empty text has no lines; otherwise every LF ends one (a final LF leaves an empty last line, as
// the file really has one).
export function splitLines(text: string): string[] {
  return text === "" ? [] : text.split("\n");
}

export function lineDiff(aText: string, bText: string): LineDiff {
  const aLines = splitLines(aText);
  const bLines = splitLines(bText);
  const rows: DiffRow[] = [];
  let prefix = 0;
  const shorter = Math.min(aLines.length, bLines.length);
  while (prefix < shorter && aLines[prefix] === bLines[prefix]) prefix += 1;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    aLines[aLines.length - 1 - suffix] === bLines[bLines.length - 1 - suffix]
  ) {
    suffix += 1;
  }
  for (let i = 0; i < prefix; i += 1) rows.push({ a: i, b: i, changed: false });

  const m = aLines.length - prefix - suffix;
  const n = bLines.length - prefix - suffix;
  const large = (m + 1) * (n + 1) > LCS_CELL_LIMIT;
  if (large) pairByPosition(aLines, bLines, prefix, m, n, rows);
  else alignByTable(aLines, bLines, prefix, m, n, rows);

  for (let k = suffix; k > 0; k -= 1) rows.push({ a: aLines.length - k, b: bLines.length - k, changed: false });
  let changedRows = 0;
  for (const row of rows) if (row.changed) changedRows += 1;
  return { aLines, bLines, rows, changedRows, large };
}

function pairByPosition(a: string[], b: string[], start: number, m: number, n: number, rows: DiffRow[]): void {
  for (let k = 0; k < Math.max(m, n); k += 1) {
    const ai = k < m ? start + k : null;
    const bi = k < n ? start + k : null;
    rows.push({ a: ai, b: bi, changed: ai === null || bi === null || a[ai] !== b[bi] });
  }
}

// The table holds, for each pair of positions, the length of the longest common subsequence of the
// rest of both middles. Its values never exceed the shorter middle, which the cell limit keeps below
// 1,024, so 16 bits suffice. Lines are compared as small integers.
function alignByTable(a: string[], b: string[], start: number, m: number, n: number, rows: DiffRow[]): void {
  if (m === 0 && n === 0) return;
  const ids = new Map<string, number>();
  const idOf = (line: string) => {
    let id = ids.get(line);
    if (id === undefined) {
      id = ids.size;
      ids.set(line, id);
    }
    return id;
  };
  const av = new Int32Array(m);
  const bv = new Int32Array(n);
  for (let i = 0; i < m; i += 1) av[i] = idOf(a[start + i]);
  for (let j = 0; j < n; j += 1) bv[j] = idOf(b[start + j]);
  const width = n + 1;
  const table = new Uint16Array((m + 1) * width);
  for (let i = m - 1; i >= 0; i -= 1) {
    const row = i * width;
    const below = row + width;
    const ai = av[i];
    for (let j = n - 1; j >= 0; j -= 1) {
      if (ai === bv[j]) table[row + j] = table[below + j + 1] + 1;
      else {
        const down = table[below + j];
        const right = table[row + j + 1];
        table[row + j] = down >= right ? down : right;
      }
    }
  }
  // Walk the table; each changed run collects its removed and added lines and pairs them in order.
  let removed: number[] = [];
  let added: number[] = [];
  const flush = () => {
    for (let k = 0; k < Math.max(removed.length, added.length); k += 1) {
      rows.push({ a: removed[k] ?? null, b: added[k] ?? null, changed: true });
    }
    removed = [];
    added = [];
  };
  let i = 0;
  let j = 0;
  while (i < m || j < n) {
    if (i < m && j < n && av[i] === bv[j]) {
      flush();
      rows.push({ a: start + i, b: start + j, changed: false });
      i += 1;
      j += 1;
    } else if (j >= n || (i < m && table[(i + 1) * width + j] >= table[i * width + j + 1])) {
      removed.push(start + i);
      i += 1;
    } else {
      added.push(start + j);
      j += 1;
    }
  }
  flush();
}

// The rows a view shows: the changed ones, the changed ones with two rows either side, or all.
export function visibleRows(diff: LineDiff, view: DiffView): DiffRow[] {
  if (view === "full") return diff.rows;
  if (view === "changes") return diff.rows.filter((row) => row.changed);
  const keep = new Uint8Array(diff.rows.length);
  diff.rows.forEach((row, at) => {
    if (!row.changed) return;
    for (let k = Math.max(0, at - CONTEXT_ROWS); k <= Math.min(diff.rows.length - 1, at + CONTEXT_ROWS); k += 1) keep[k] = 1;
  });
  return diff.rows.filter((_, at) => keep[at] === 1);
}

export function pageCount(rows: number): number {
  return Math.max(1, Math.ceil(rows / ROWS_PER_PAGE));
}

export function pageOf<T>(rows: T[], page: number): T[] {
  return rows.slice(page * ROWS_PER_PAGE, (page + 1) * ROWS_PER_PAGE);
}

// How one line is drawn: carriage returns visible, an empty line named.
export function shownLine(line: string, blank: string): string {
  return line === "" ? blank : line.replace(/\r/g, "␍");
}
