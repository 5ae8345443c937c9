// Where the graph's labels go: a grid of 4 px cells marks what is taken, and each label takes the
// first free place around its node, tier by tier, within a budget that grows with the canvas. Text
// widths come from the caller, so the placement never depends on one font's metrics.

export interface LabelCandidate {
  id: string;
  x: number;
  y: number;
  r: number;
  text: string;
  tier: number;
  degree: number;
}

export interface PlacedLabel {
  id: string;
  text: string;
  tier: number;
  // The label's box: its centre, width and height.
  cx: number;
  cy: number;
  w: number;
  h: number;
}

export type Measure = (text: string, tier: number) => number;

const CELL = 4;
export const LABEL_HEIGHT = 18;

export function labelBudget(width: number, height: number): number {
  return Math.max(48, Math.ceil((width * height) / 850));
}

export class OccupancyGrid {
  private readonly cols: number;
  private readonly rows: number;
  private readonly taken: Uint8Array;

  constructor(
    readonly width: number,
    readonly height: number,
  ) {
    this.cols = Math.max(1, Math.ceil(width / CELL));
    this.rows = Math.max(1, Math.ceil(height / CELL));
    this.taken = new Uint8Array(this.cols * this.rows);
  }

  private range(left: number, top: number, right: number, bottom: number) {
    return {
      c0: Math.max(0, Math.floor(left / CELL)),
      c1: Math.min(this.cols - 1, Math.floor((right - 0.001) / CELL)),
      r0: Math.max(0, Math.floor(top / CELL)),
      r1: Math.min(this.rows - 1, Math.floor((bottom - 0.001) / CELL)),
    };
  }

  mark(left: number, top: number, right: number, bottom: number): void {
    const { c0, c1, r0, r1 } = this.range(left, top, right, bottom);
    for (let r = r0; r <= r1; r += 1) for (let c = c0; c <= c1; c += 1) this.taken[r * this.cols + c] = 1;
  }

  free(left: number, top: number, right: number, bottom: number): boolean {
    if (left < 0 || top < 0 || right > this.width || bottom > this.height) return false;
    const { c0, c1, r0, r1 } = this.range(left, top, right, bottom);
    for (let r = r0; r <= r1; r += 1) for (let c = c0; c <= c1; c += 1) if (this.taken[r * this.cols + c]) return false;
    return true;
  }

  reserveDisc(x: number, y: number, r: number): void {
    const radius = Math.max(3, r);
    this.mark(x - radius, y - radius, x + radius, y + radius);
  }
}

// Shortens the text in proportion to the excess and adds "…" until it fits in `max` pixels.
export function cutText(text: string, tier: number, max: number, measure: Measure): string {
  let width = measure(text, tier);
  if (width <= max) return text;
  let kept = text;
  for (let guard = 0; guard < 24 && kept.length > 0; guard += 1) {
    const length = Math.max(0, Math.min(kept.length - 1, Math.floor((kept.length * max) / Math.max(1, width)) - 1));
    kept = kept.slice(0, length);
    const candidate = kept.trimEnd() + "…";
    width = measure(candidate, tier);
    if (width <= max) return candidate;
  }
  return "…";
}

export function maxLabelWidth(width: number, tier: number): number {
  return Math.min(width - 12, tier <= 1 ? 320 : 190);
}

export interface PlacementOptions {
  width: number;
  height: number;
  measure: Measure;
  // Discs reserved before any label is placed (the nodes a label must not cover).
  reserved?: ReadonlyArray<{ x: number; y: number; r: number }>;
  // Asked now and then: true ends the placement early with the labels placed so far (those of the
  // first tiers), for a drawing that must leave the rest to its next frame.
  stop?: () => boolean;
}

export function placeLabels(candidates: readonly LabelCandidate[], options: PlacementOptions): PlacedLabel[] {
  const { width, height, measure } = options;
  if (width < 32 || height < 20) return [];
  const grid = new OccupancyGrid(width, height);
  for (const disc of options.reserved ?? []) grid.reserveDisc(disc.x, disc.y, disc.r);
  const budget = labelBudget(width, height);
  const placed: PlacedLabel[] = [];
  let tried = 0;
  const byTier: LabelCandidate[][] = [[], [], [], [], []];
  for (const candidate of candidates) byTier[Math.max(0, Math.min(4, candidate.tier))].push(candidate);
  for (let tier = 0; tier <= 4; tier += 1) {
    if (tier === 2) for (const candidate of candidates) grid.reserveDisc(candidate.x, candidate.y, candidate.r);
    for (const candidate of byTier[tier]) {
      if (placed.length >= budget) return placed;
      tried += 1;
      if (options.stop && tried % 8 === 0 && options.stop()) return placed;
      const text = cutText(candidate.text, tier, maxLabelWidth(width, tier), measure);
      const w = measure(text, tier) + 8;
      const { x, y, r } = candidate;
      const spots: Array<[number, number]> = [
        [x, y + r + 14],
        [x, y - r - 14],
      ];
      if (tier <= 3) spots.push([x + r + w / 2 + 6, y], [x - r - w / 2 - 6, y]);
      for (const [cx, cy] of spots) {
        const left = cx - w / 2;
        const top = cy - LABEL_HEIGHT / 2;
        if (!grid.free(left, top, left + w, top + LABEL_HEIGHT)) continue;
        grid.mark(left, top, left + w, top + LABEL_HEIGHT);
        placed.push({ id: candidate.id, text, tier, cx, cy, w, h: LABEL_HEIGHT });
        break;
      }
    }
  }
  return placed;
}

// Of the hub candidates (tier 3, sorted by degree), those at or above the threshold are promoted to
// tier 1, at most one per screen cell of 120 × 86 px and no more than the canvas can carry.
export function promoteHubs<T extends { x: number; y: number; degree: number; tier: number }>(
  hubs: T[],
  threshold: number,
  width: number,
  height: number,
): T[] {
  const sorted = hubs.slice().sort((a, b) => b.degree - a.degree);
  const most = Math.max(3, (width * height) / 32000);
  const cells = new Set<string>();
  let promoted = 0;
  for (const hub of sorted) {
    if (hub.degree < threshold || promoted >= most) continue;
    const cell = `${Math.floor(hub.x / 120)}:${Math.floor(hub.y / 86)}`;
    if (cells.has(cell)) continue;
    cells.add(cell);
    hub.tier = 1;
    promoted += 1;
  }
  return sorted;
}
