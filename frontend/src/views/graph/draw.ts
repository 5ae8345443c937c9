// Drawing of the graph on the main canvas. It goes through the narrow `Paint` interface (the subset
// of the 2D context it uses), so that tests can record what is drawn. Titles are only ever drawn as
// canvas text, never put into the page.

import { nodeRadius, toScreen, type Camera } from "./camera";
import { LABEL_HEIGHT, placeLabels, promoteHubs, type LabelCandidate, type Measure, type PlacedLabel } from "./labels";
import type { LabelCache, LayerPhase, LayerView, LinkLayers, PixelSurface, Surface, SurfaceFactory } from "./linkLayer";
import type { GraphLayout, GraphLink, GraphNode, SpatialIndex } from "./model";

export interface GradientLike {
  addColorStop(offset: number, color: string): void;
}

export interface ImageDataLike {
  data: Uint8ClampedArray;
  width: number;
  height: number;
}

export interface Paint {
  fillStyle: string | GradientLike | unknown;
  strokeStyle: string | GradientLike | unknown;
  lineWidth: number;
  globalAlpha: number;
  font: string;
  textAlign: string;
  textBaseline: string;
  lineJoin: string;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  arc(x: number, y: number, r: number, start: number, end: number): void;
  closePath(): void;
  fill(): void;
  stroke(): void;
  setLineDash(segments: number[]): void;
  fillText(text: string, x: number, y: number): void;
  strokeText(text: string, x: number, y: number): void;
  measureText(text: string): { width: number };
  createLinearGradient(x0: number, y0: number, x1: number, y1: number): GradientLike;
  createRadialGradient(x0: number, y0: number, r0: number, x1: number, y1: number, r1: number): GradientLike;
  createImageData(width: number, height: number): ImageDataLike;
  putImageData(data: ImageDataLike, x: number, y: number): void;
}

export interface Palette {
  accent: string;
  text: string;
  muted: string;
  sky: string;
  light: boolean;
}

export interface Look {
  size: number;
  stroke: number;
  motion: number;
}

export const DEFAULT_LOOK: Look = { size: 100, stroke: 100, motion: 100 };

export interface RouteStop {
  id: string;
  number: number;
  hue: number;
}

export interface RouteView {
  stops: RouteStop[];
  current: number;
}

export type DrawStyle = "detailed" | "fast" | "pixel";

export interface Scene {
  layout: GraphLayout;
  camera: Camera;
  width: number;
  height: number;
  dpr: number;
  palette: Palette;
  look: Look;
  focus: string | null;
  hovered: string | null;
  center: string | null;
  active: string | null;
  showLabels: boolean;
  showArrows: boolean;
  colorGroups: boolean;
  tint: ((node: GraphNode) => string | null) | null;
  floating: ReadonlyMap<string, { dx: number; dy: number }>;
  moving: boolean;
  route: RouteView | null;
  spatial: SpatialIndex | null;
  // How far (graph units) nodes may have moved since the spatial index was built.
  spatialSlack?: number;
  // Layers for big graphs (absent in tests, which then see every link drawn directly), and the
  // revision of the node positions they were drawn from.
  layers?: { links: LinkLayers; pixels: PixelSurface; labels: LabelCache; sprite?: SurfaceFactory } | null;
  revision?: number;
  // The clock, and the time by which this drawing's share of the frame is spent: layers and label
  // bitmaps stop there and continue in the next frame. Without them everything is drawn at once.
  now?: () => number;
  deadline?: number;
}

export interface Flight {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  c0: string;
  c1: string;
  offset: number;
  duration: number;
}

export interface DrawResult {
  style: DrawStyle;
  flights: Flight[];
  beacon: { x: number; y: number; r: number } | null;
  labels: PlacedLabel[];
  routeJoints: boolean;
  // A layer is still being drawn: another frame should follow.
  pending?: boolean;
  // Labels are still to be placed or drawn, so the next frame must draw again even when the layer
  // on show stays the same.
  labelsPending?: boolean;
}

export const FONT_FAMILY = '"Segoe UI", sans-serif';
const TIER_FONTS = [`650 14px ${FONT_FAMILY}`, `650 14px ${FONT_FAMILY}`, `600 13px ${FONT_FAMILY}`, `600 13px ${FONT_FAMILY}`, `400 12.5px ${FONT_FAMILY}`];

export function isDetailed(layout: GraphLayout): boolean {
  return layout.nodes.length <= 900 && layout.links.length <= 1800;
}

export function usesPixels(nodes: number, focus: boolean, zoom: number, moving: boolean, devicePixels: number): boolean {
  return nodes >= 8000 && !focus && zoom <= (moving ? 0.15 : 0.077) && devicePixels <= 4500000;
}

export function drawStyle(scene: Pick<Scene, "layout" | "focus" | "camera" | "moving" | "width" | "height" | "dpr">): DrawStyle {
  if (isDetailed(scene.layout)) return "detailed";
  const devicePixels = scene.width * scene.dpr * scene.height * scene.dpr;
  return usesPixels(scene.layout.nodes.length, scene.focus !== null, scene.camera.zoom, scene.moving, devicePixels) ? "pixel" : "fast";
}

const mixDark = (color: string) => `color-mix(in srgb, ${color} 72%, #14204c)`;

function detailedColor(node: GraphNode, scene: Scene): string {
  const { light } = scene.palette;
  if (node.unresolved) return scene.palette.muted;
  const custom = scene.tint?.(node) ?? null;
  const own = custom || (scene.colorGroups ? node.color : "");
  if (own) return light ? mixDark(own) : own;
  if (!scene.colorGroups) return light ? "#7254d8" : "#ac93ff";
  if (node.degree >= 4) return light ? "#5745d5" : "#8dbdff";
  if (node.degree >= 2) return light ? "#7254d8" : "#ac93ff";
  return light ? "#8969c8" : "#cbb5ff";
}

interface Projected {
  sx: Float64Array;
  sy: Float64Array;
  r: Float64Array;
}

function project(scene: Scene): Projected {
  const { nodes } = scene.layout;
  const { camera } = scene;
  const ax = camera.zoom * (camera.aspectX ?? 1);
  const ay = camera.zoom * (camera.aspectY ?? 1);
  const sx = new Float64Array(nodes.length);
  const sy = new Float64Array(nodes.length);
  const r = new Float64Array(nodes.length);
  for (let i = 0; i < nodes.length; i += 1) {
    const node = nodes[i];
    const offset = scene.floating.get(node.id);
    sx[i] = camera.x + node.x * ax + (offset?.dx ?? 0);
    sy[i] = camera.y + node.y * ay + (offset?.dy ?? 0);
    r[i] = nodeRadius(node.degree, camera.zoom, scene.look.size);
  }
  return { sx, sy, r };
}

// The nodes worth looking at for the current view: the spatial index's answer when it has one.
export function visibleNodes(scene: Scene, wanted: number): readonly GraphNode[] {
  if (!scene.spatial) return scene.layout.nodes;
  const { camera } = scene;
  const margin = wanted + (scene.spatialSlack ?? 0) * camera.zoom * Math.max(camera.aspectX ?? 1, camera.aspectY ?? 1);
  const a = { x: (-margin - camera.x) / (camera.zoom * (camera.aspectX ?? 1)), y: (-margin - camera.y) / (camera.zoom * (camera.aspectY ?? 1)) };
  const b = {
    x: (scene.width + margin - camera.x) / (camera.zoom * (camera.aspectX ?? 1)),
    y: (scene.height + margin - camera.y) / (camera.zoom * (camera.aspectY ?? 1)),
  };
  return scene.spatial.query(a.x, a.y, b.x, b.y) ?? scene.layout.nodes;
}

interface Priorities {
  focus: string | null;
  of(node: GraphNode): number;
  dimmed(node: GraphNode): boolean;
}

function priorities(scene: Scene): Priorities {
  const focus = scene.focus ?? scene.hovered;
  const near = focus ? scene.layout.neighbours(focus) : null;
  const second = focus === null ? (scene.center ?? scene.active) : null;
  const of = (node: GraphNode) => {
    if (node.id === focus) return 0;
    if (second !== null && node.id === second) return 1;
    if (near?.has(node.id)) return 2;
    return node.degree >= 3 ? 3 : 4;
  };
  return { focus, of, dimmed: (node) => focus !== null && of(node) > 2 };
}

// Widths are kept per context across drawings: the same titles are measured frame after frame.
const widthCaches = new WeakMap<object, Map<string, number>>();

function measureWith(ctx: Paint): Measure {
  let cache = widthCaches.get(ctx);
  if (!cache || cache.size > 20000) {
    cache = new Map();
    widthCaches.set(ctx, cache);
  }
  const widths = cache;
  // Setting a font parses it; one placement measures in one tier after another, so the font is set
  // only when the tier changes (nothing else draws on the context meanwhile).
  let fontTier = -1;
  return (text, tier) => {
    const key = `${tier}\u0000${text}`;
    let width = widths.get(key);
    if (width === undefined) {
      if (fontTier !== tier) ctx.font = TIER_FONTS[tier];
      fontTier = tier;
      width = ctx.measureText(text).width;
      widths.set(key, width);
    }
    return width;
  };
}

// Titles drawn once are kept as small bitmaps: stroking a halo around every glyph in every frame
// is the most expensive part of a drawing with many labels. They share one atlas surface per
// surface factory, packed in rows of the labels' common height: a canvas of its own for each title
// would cost an element, a context and an allocation per title, and leave the collector thousands
// of canvases to trace.
interface Sprite {
  source: unknown;
  // Its place on the atlas, in device pixels, and its size in CSS pixels.
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  width: number;
  height: number;
}

interface Atlas {
  surface: Surface;
  sprites: Map<string, Sprite | null>;
  x: number;
  y: number;
  row: number;
  // No room was left for a bitmap: the atlas starts over before the next labels are drawn.
  full: boolean;
}

export const ATLAS_WIDTH = 2048;
export const ATLAS_HEIGHT = 1536;
const atlases = new WeakMap<SurfaceFactory, Atlas | null>();

// The factory's atlas; undefined while its pixels are still being allocated.
function atlasOf(scene: Scene): Atlas | null | undefined {
  const factory = scene.layers?.sprite;
  if (!factory) return null;
  let atlas = atlases.get(factory);
  if (atlas === undefined) {
    const surface = factory(ATLAS_WIDTH, ATLAS_HEIGHT);
    atlas = surface ? { surface, sprites: new Map(), x: 0, y: 0, row: 0, full: false } : null;
    atlases.set(factory, atlas);
  }
  if (atlas && atlas.surface.ready === false) return undefined;
  return atlas;
}

const spriteKey = (scene: Scene, label: PlacedLabel, colour: string) => `${label.tier}|${colour}|${scene.palette.sky}|${scene.dpr}|${label.text}`;

// Draws a label's bitmap onto the atlas; null when it cannot have one (drawn as text instead), or
// undefined when the atlas has no room left for it now.
function labelSprite(atlas: Atlas, scene: Scene, label: PlacedLabel, colour: string, key: string, measure: Paint): Sprite | null | undefined {
  measure.font = TIER_FONTS[label.tier];
  const width = Math.ceil(measure.measureText(label.text).width) + 8;
  const height = LABEL_HEIGHT + 4;
  const sw = Math.ceil(width * scene.dpr);
  const sh = Math.ceil(height * scene.dpr);
  if (sw > ATLAS_WIDTH || sh > ATLAS_HEIGHT) {
    atlas.sprites.set(key, null);
    return null;
  }
  if (atlas.x + sw > ATLAS_WIDTH) {
    atlas.x = 0;
    atlas.y += atlas.row;
    atlas.row = 0;
  }
  if (atlas.y + sh > ATLAS_HEIGHT) {
    atlas.full = true;
    return undefined;
  }
  const ctx = atlas.surface.ctx;
  ctx.setTransform(scene.dpr, 0, 0, scene.dpr, atlas.x, atlas.y);
  ctx.font = TIER_FONTS[label.tier];
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.lineJoin = "round";
  ctx.lineWidth = 3.5;
  ctx.strokeStyle = scene.palette.sky;
  ctx.globalAlpha = 1;
  ctx.strokeText(label.text, width / 2, height / 2);
  ctx.fillStyle = colour;
  ctx.fillText(label.text, width / 2, height / 2);
  const sprite = { source: atlas.surface.source, sx: atlas.x, sy: atlas.y, sw, sh, width, height };
  // A pixel apart, so that no halo reaches into the next bitmap.
  atlas.x += sw + 1;
  atlas.row = Math.max(atlas.row, sh + 1);
  atlas.sprites.set(key, sprite);
  return sprite;
}

// Clears an atlas that ran out of room. It happens between drawings only: bitmaps made for the
// drawing in progress must stay as they are until it has used them.
function startOver(atlas: Atlas): void {
  const { ctx, canvas } = atlas.surface;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, canvas.width, canvas.height);
  atlas.sprites.clear();
  atlas.x = atlas.y = atlas.row = 0;
  atlas.full = false;
}

// Bitmaps still to be made wait for the next frame once the drawing's share of the frame is spent
// (a view full of new titles would otherwise make a thousand of them at once); at least a few are
// made in every frame. Returns whether every label was drawn.
const SPRITES_PER_FRAME = 4;
// Placing labels may run this far past the frame's share before it stops: the layers may have
// spent all of it, and the placement must still advance.
const LABEL_GRACE_MS = 2;

function drawLabels(ctx: Paint, scene: Scene, placed: PlacedLabel[], colorOf: (label: PlacedLabel) => string): boolean {
  const atlas = atlasOf(scene);
  if (atlas?.full) startOver(atlas);
  // First every missing bitmap this drawing may make, then every label: the atlas is not drawn on
  // once it has been drawn from, which would make the browser copy all of it.
  let made = 0;
  let complete = true;
  const sprites: Array<Sprite | null | undefined> = new Array(placed.length);
  for (let i = 0; i < placed.length; i += 1) {
    const label = placed[i];
    if (atlas === null) {
      sprites[i] = null;
      continue;
    }
    const colour = colorOf(label);
    const key = atlas === undefined ? "" : spriteKey(scene, label, colour);
    let sprite = atlas?.sprites.get(key);
    if (sprite === undefined && atlas !== undefined) {
      const late = scene.now !== undefined && scene.deadline !== undefined && made >= SPRITES_PER_FRAME && scene.now() >= scene.deadline;
      if (!late && !atlas.full) {
        sprite = labelSprite(atlas, scene, label, colour, key, ctx);
        made += 1;
      }
    }
    if (sprite === undefined) complete = false;
    sprites[i] = sprite;
  }
  ctx.textAlign = "center";
  ctx.textBaseline = "middle";
  ctx.lineJoin = "round";
  for (let i = 0; i < placed.length; i += 1) {
    const label = placed[i];
    const sprite = sprites[i];
    // A label whose bitmap waits for a later frame is left out now.
    if (sprite === undefined) continue;
    ctx.globalAlpha = label.tier <= 1 ? 1 : 0.94;
    if (sprite) {
      (ctx as Paint & { drawImage(i: unknown, sx: number, sy: number, sw: number, sh: number, x: number, y: number, w: number, h: number): void }).drawImage(
        sprite.source,
        sprite.sx,
        sprite.sy,
        sprite.sw,
        sprite.sh,
        label.cx - sprite.width / 2,
        label.cy - sprite.height / 2,
        sprite.width,
        sprite.height,
      );
      continue;
    }
    ctx.font = TIER_FONTS[label.tier];
    ctx.lineWidth = 3.5;
    ctx.strokeStyle = scene.palette.sky;
    ctx.strokeText(label.text, label.cx, label.cy);
    ctx.fillStyle = colorOf(label);
    ctx.fillText(label.text, label.cx, label.cy);
  }
  ctx.globalAlpha = 1;
  return complete;
}

function circle(ctx: Paint, x: number, y: number, r: number): void {
  ctx.moveTo(x + r, y);
  ctx.arc(x, y, r, 0, Math.PI * 2);
}

function roundedSquare(ctx: Paint, x: number, y: number, half: number): void {
  const c = Math.min(6, half);
  ctx.beginPath();
  ctx.moveTo(x - half + c, y - half);
  ctx.lineTo(x + half - c, y - half);
  ctx.arc(x + half - c, y - half + c, c, -Math.PI / 2, 0);
  ctx.lineTo(x + half, y + half - c);
  ctx.arc(x + half - c, y + half - c, c, 0, Math.PI / 2);
  ctx.lineTo(x - half + c, y + half);
  ctx.arc(x - half + c, y + half - c, c, Math.PI / 2, Math.PI);
  ctx.lineTo(x - half, y - half + c);
  ctx.arc(x - half + c, y - half + c, c, Math.PI, Math.PI * 1.5);
  ctx.closePath();
  ctx.stroke();
}

function arrowHead(ctx: Paint, x0: number, y0: number, x1: number, y1: number, tipBack: number, head: number): void {
  const dx = x1 - x0;
  const dy = y1 - y0;
  const length = Math.hypot(dx, dy) || 1;
  const ux = dx / length;
  const uy = dy / length;
  const tx = x1 - ux * tipBack;
  const ty = y1 - uy * tipBack;
  ctx.beginPath();
  ctx.moveTo(tx, ty);
  ctx.lineTo(tx - ux * head - uy * head * 0.55, ty - uy * head + ux * head * 0.55);
  ctx.lineTo(tx - ux * head + uy * head * 0.55, ty - uy * head - ux * head * 0.55);
  ctx.closePath();
  ctx.fill();
}

const inView = (scene: Scene, x: number, y: number, margin: number) =>
  x >= -margin && y >= -margin && x <= scene.width + margin && y <= scene.height + margin;

function segmentOutside(scene: Scene, x0: number, y0: number, x1: number, y1: number, margin: number): boolean {
  return (
    (x0 < -margin && x1 < -margin) ||
    (y0 < -margin && y1 < -margin) ||
    (x0 > scene.width + margin && x1 > scene.width + margin) ||
    (y0 > scene.height + margin && y1 > scene.height + margin)
  );
}

// ---- Detailed style ----

function drawDetailed(ctx: Paint, scene: Scene, result: DrawResult, withLabels: boolean, withArrows: boolean): void {
  const { layout, palette, camera } = scene;
  const z = camera.zoom;
  const { sx, sy, r } = project(scene);
  const pr = priorities(scene);
  const colours = layout.nodes.map((node) => detailedColor(node, scene));
  const prio = layout.nodes.map((node) => pr.of(node));
  const dim = layout.nodes.map((node) => pr.dimmed(node));
  const linkCount = layout.links.length;
  const every = Math.ceil(linkCount / 14);
  layout.links.forEach((link, li) => {
    const a = layout.indexOf.get(link.source.id)!;
    const b = layout.indexOf.get(link.target.id)!;
    if (segmentOutside(scene, sx[a], sy[a], sx[b], sy[b], 60)) return;
    const length = Math.hypot(sx[b] - sx[a], sy[b] - sy[a]);
    if (length < r[a] + r[b]) return;
    const dimmed = dim[a] || dim[b];
    const key = prio[a] <= 1 || prio[b] <= 1;
    const hub = link.source.degree >= 4 && link.target.degree >= 4;
    let stroke: unknown = palette.muted;
    if (!dimmed && (key || hub || (linkCount < 500 && z > 0.38))) {
      const gradient = ctx.createLinearGradient(sx[a], sy[a], sx[b], sy[b]);
      gradient.addColorStop(0, colours[a]);
      gradient.addColorStop(1, colours[b]);
      stroke = gradient;
    }
    ctx.globalAlpha = dimmed ? 0.115 : key ? 0.94 : hub ? 0.73 : linkCount > 260 ? 0.31 : palette.light ? 0.6 : 0.56;
    ctx.strokeStyle = stroke;
    ctx.lineWidth = ((key ? 1.95 : hub ? 1.65 : 1.15) * scene.look.stroke) / 100;
    ctx.beginPath();
    ctx.moveTo(sx[a], sy[a]);
    ctx.lineTo(sx[b], sy[b]);
    ctx.stroke();
    if (withArrows && length > 46 && (key || z > 0.47)) {
      ctx.fillStyle = stroke;
      arrowHead(ctx, sx[a], sy[a], sx[b], sy[b], r[b] + 3, key ? 6 : 4.5);
    }
    const endInside = inView(scene, sx[a], sy[a], 0) || inView(scene, sx[b], sy[b], 0);
    if (
      result.flights.length < 22 &&
      !dimmed &&
      length > 44 &&
      endInside &&
      (z > 0.34 || hub) &&
      (key || (hub && z <= 0.34) || li % every === 0)
    ) {
      result.flights.push({
        x0: sx[a],
        y0: sy[a],
        x1: sx[b],
        y1: sy[b],
        c0: colours[a],
        c1: colours[b],
        offset: (li * 0.618) % 1,
        duration: Math.min(6500, 1600 + 10 * length),
      });
    }
  });
  ctx.globalAlpha = 1;

  let emphasised: string | null = pr.focus ?? scene.center ?? scene.active;
  if (emphasised === null || !layout.byId.has(emphasised)) {
    let best: GraphNode | null = null;
    for (const node of layout.nodes) if (!best || node.degree > best.degree) best = node;
    emphasised = best?.id ?? null;
  }
  const glowAll = layout.nodes.length < 240;
  layout.nodes.forEach((node, i) => {
    const special = node.id === emphasised || node.id === pr.focus;
    if (node.unresolved || dim[i] || !(special || glowAll)) return;
    const reach = r[i] + Math.min(special ? 14 : 9, 1.8 * r[i]);
    const glow = ctx.createRadialGradient(sx[i], sy[i], r[i] * 0.5, sx[i], sy[i], reach);
    glow.addColorStop(0, colours[i]);
    glow.addColorStop(1, "rgba(0, 0, 0, 0)");
    ctx.globalAlpha = (special ? 0.46 : 0.32) * (palette.light ? 0.65 : 1);
    ctx.fillStyle = glow;
    ctx.beginPath();
    circle(ctx, sx[i], sy[i], reach);
    ctx.fill();
  });
  layout.nodes.forEach((node, i) => {
    const radius = Math.max(1.8, r[i]);
    ctx.globalAlpha = dim[i] ? 0.24 : 1;
    ctx.fillStyle = palette.sky;
    ctx.beginPath();
    circle(ctx, sx[i], sy[i], radius + 0.6);
    ctx.fill();
    if (node.unresolved) {
      ctx.setLineDash([3, 3]);
      ctx.lineWidth = 1.6;
      ctx.strokeStyle = colours[i];
      ctx.beginPath();
      circle(ctx, sx[i], sy[i], radius);
      ctx.stroke();
      ctx.setLineDash([]);
    } else {
      ctx.fillStyle = colours[i];
      ctx.beginPath();
      circle(ctx, sx[i], sy[i], radius);
      ctx.fill();
    }
    if (node.id === emphasised) {
      ctx.globalAlpha = 0.8;
      ctx.lineWidth = 1.4;
      ctx.strokeStyle = colours[i];
      ctx.beginPath();
      circle(ctx, sx[i], sy[i], radius + 3);
      ctx.stroke();
      result.beacon = { x: sx[i], y: sy[i], r: radius };
    }
  });
  ctx.globalAlpha = 1;

  if (!withLabels) return;
  const n = layout.nodes.length;
  const zoomLabels = z > (n > 180 ? 0.77 : 0.48);
  const candidates: Array<LabelCandidate & { tier: number }> = [];
  const reserved: Array<{ x: number; y: number; r: number }> = [];
  layout.nodes.forEach((node, i) => {
    if (node.degree >= 3) reserved.push({ x: sx[i], y: sy[i], r: r[i] });
    if (dim[i] || !inView(scene, sx[i], sy[i], 0)) return;
    if (!(prio[i] <= 2 || node.degree >= 4 || zoomLabels)) return;
    candidates.push({ id: node.id, x: sx[i], y: sy[i], r: r[i], text: node.title, tier: prio[i], degree: node.degree });
  });
  const ordered = thinTiers(candidates, scene, n > 150 && pr.focus === null);
  const placed = placeLabels(ordered, { width: scene.width, height: scene.height, measure: measureWith(ctx), reserved });
  result.labels = placed;
  if (!drawLabels(ctx, scene, placed, (label) => (label.tier <= 1 ? (palette.light ? "#48318e" : "#f6f2ff") : palette.text))) result.pending = result.labelsPending = true;
}

// The nodes of a layout at or above the hub threshold, found once per layout: a big graph has few
// of them, and the overview's labels are looked for among them in every drawing.
const hubsOf = new WeakMap<GraphLayout, { threshold: number; nodes: GraphNode[] }>();
function hubNodes(layout: GraphLayout, threshold: number): readonly GraphNode[] {
  const known = hubsOf.get(layout);
  if (known && known.threshold === threshold) return known.nodes;
  const nodes = layout.nodes.filter((node) => node.degree >= threshold);
  hubsOf.set(layout, { threshold, nodes });
  return nodes;
}

function hubThreshold(layout: GraphLayout): number {
  return Math.max(4, Math.ceil((3.2 * layout.links.length) / Math.max(1, layout.nodes.length)));
}

// Orders candidates by tier and, within a tier, by degree; thins tier 3 into hub labels when asked.
function thinTiers(candidates: LabelCandidate[], scene: Scene, thin: boolean): LabelCandidate[] {
  const tier3 = candidates.filter((c) => c.tier === 3);
  if (thin) promoteHubs(tier3, hubThreshold(scene.layout), scene.width, scene.height);
  return candidates.slice().sort((a, b) => a.tier - b.tier || b.degree - a.degree);
}

// ---- Fast style ----

const colourCache = new Map<string, [number, number, number]>();
let probe: { fillStyle: string } | null = null;

// Turns a CSS colour into RGB once; the cache is emptied when it grows past 96 colours.
export function colourBytes(color: string): [number, number, number] {
  const known = colourCache.get(color);
  if (known) return known;
  if (colourCache.size > 96) colourCache.clear();
  let hex = color.trim();
  if (!/^#[0-9a-f]{6}$/i.test(hex) && typeof document !== "undefined") {
    probe ??= document.createElement("canvas").getContext("2d") as unknown as { fillStyle: string } | null;
    if (probe) {
      probe.fillStyle = "#000000";
      probe.fillStyle = hex;
      hex = String(probe.fillStyle);
    }
  }
  const value: [number, number, number] = /^#[0-9a-f]{6}$/i.test(hex)
    ? [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)]
    : [160, 160, 200];
  colourCache.set(color, value);
  return value;
}

function fastColour(node: GraphNode, scene: Scene): string {
  const custom = scene.tint?.(node) ?? null;
  if (custom) return custom;
  if (!scene.colorGroups) return scene.palette.text;
  return node.color || scene.palette.accent;
}

const pixelBuffers = new WeakMap<object, ImageDataLike>();

function drawPixels(ctx: Paint, scene: Scene, nodes: readonly GraphNode[]): void {
  const width = Math.max(1, Math.round(scene.width * scene.dpr));
  const height = Math.max(1, Math.round(scene.height * scene.dpr));
  // One buffer per canvas and size: allocating several megabytes every frame would feed the
  // collector while the user pans.
  const owner = (scene.layers?.pixels ?? ctx) as object;
  let image = pixelBuffers.get(owner);
  if (!image || image.width !== width || image.height !== height) {
    image = ctx.createImageData(width, height);
    pixelBuffers.set(owner, image);
  } else image.data.fill(0);
  const data = image.data;
  const a = Math.max(1, Math.round((scene.dpr * scene.look.size) / 100));
  const { camera } = scene;
  const ax = camera.zoom * (camera.aspectX ?? 1) * scene.dpr;
  const ay = camera.zoom * (camera.aspectY ?? 1) * scene.dpr;
  const ox = camera.x * scene.dpr;
  const oy = camera.y * scene.dpr;
  const muted = colourBytes(scene.palette.muted);
  for (const node of nodes) {
    const px = Math.round(ox + node.x * ax);
    const py = Math.round(oy + node.y * ay);
    if (px < -a || py < -a || px >= width + a || py >= height + a) continue;
    const [cr, cg, cb] = node.unresolved ? muted : colourBytes(fastColour(node, scene));
    const alpha = node.unresolved ? 153 : 255;
    for (let y = Math.max(0, py - a); y < Math.min(height, py + a); y += 1) {
      let at = (y * width + Math.max(0, px - a)) * 4;
      for (let x = Math.max(0, px - a); x < Math.min(width, px + a); x += 1) {
        data[at] = cr;
        data[at + 1] = cg;
        data[at + 2] = cb;
        data[at + 3] = alpha;
        at += 4;
      }
    }
  }
  const surface = scene.layers?.pixels.get(width, height) ?? null;
  if (surface) {
    surface.ctx.putImageData(image, 0, 0);
    (ctx as Paint & { drawImage(image: unknown, x: number, y: number, w: number, h: number): void }).drawImage(surface.source, 0, 0, scene.width, scene.height);
    return;
  }
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.putImageData(image, 0, 0);
  ctx.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);
}

// Functions get a number of their own for the keys of kept layers: a new tint is a new drawing.
const functionIds = new WeakMap<object, number>();
let nextFunctionId = 1;
function functionId(value: object | null): number {
  if (value === null) return 0;
  let id = functionIds.get(value);
  if (id === undefined) {
    id = nextFunctionId++;
    functionIds.set(value, id);
  }
  return id;
}

// Everything a big graph's layer depends on apart from the node positions.
function layerBase(scene: Scene, focus: string | null, strideOnly: boolean, pixel: boolean, arrows: boolean, withArrows: boolean): string {
  const { camera, palette, look } = scene;
  // The zoom is not part of it (the key has it): see LinkPass.base.
  return [
    camera.aspectX ?? 1,
    camera.aspectY ?? 1,
    focus,
    look.stroke,
    look.size,
    palette.muted,
    palette.accent,
    palette.text,
    scene.colorGroups,
    functionId(scene.tint),
    strideOnly,
    pixel,
    arrows,
    withArrows,
    scene.layout.links.length,
    scene.layout.nodes.length,
    scene.width,
    scene.height,
    scene.dpr,
  ].join("|");
}

const layerX = (view: LayerView, node: GraphNode) => view.ox + node.x * view.ax;
const layerY = (view: LayerView, node: GraphNode) => view.oy + node.y * view.ay;
const inLayer = (view: LayerView, x: number, y: number, margin: number) =>
  x >= -margin && y >= -margin && x <= view.width + 2 * view.margin + margin && y <= view.height + 2 * view.margin + margin;

// The arrow heads of every `step`-th link, in the links' colour and alpha.
function arrowPhase(scene: Scene, links: readonly GraphLink[], step: number, alpha: number): LayerPhase {
  const z = scene.camera.zoom;
  const head = Math.min(8, Math.max(3, 6 * z));
  return {
    count: Math.ceil(links.length / step),
    chunk: 256,
    draw(ctx, from, to, view) {
      ctx.fillStyle = scene.palette.muted;
      ctx.globalAlpha = alpha;
      for (let k = from; k < to; k += 1) {
        const link = links[k * step];
        const x1 = layerX(view, link.target);
        const y1 = layerY(view, link.target);
        if (!inLayer(view, x1, y1, 36)) continue;
        const x0 = layerX(view, link.source);
        const y0 = layerY(view, link.source);
        const rs = nodeRadius(link.source.degree, z, scene.look.size);
        const rt = nodeRadius(link.target.degree, z, scene.look.size);
        if (Math.hypot(x1 - x0, y1 - y0) <= rs + rt + 4 + head) continue;
        arrowHead(ctx, x0, y0, x1, y1, rt + 2, head);
      }
    },
  };
}

// The focused node's links in accent, with their arrows.
function focusPhase(scene: Scene, links: readonly GraphLink[], withArrows: boolean): LayerPhase {
  const z = scene.camera.zoom;
  const head = Math.min(8, Math.max(3, 6 * z));
  return {
    count: links.length,
    chunk: 512,
    draw(ctx, from, to, view) {
      ctx.strokeStyle = scene.palette.accent;
      ctx.lineWidth = (1.8 * scene.look.stroke) / 100;
      ctx.globalAlpha = 0.98;
      ctx.beginPath();
      for (let k = from; k < to; k += 1) {
        ctx.moveTo(layerX(view, links[k].source), layerY(view, links[k].source));
        ctx.lineTo(layerX(view, links[k].target), layerY(view, links[k].target));
      }
      ctx.stroke();
      if (!withArrows) return;
      ctx.fillStyle = scene.palette.accent;
      for (let k = from; k < to; k += 1) {
        const { source, target } = links[k];
        const x0 = layerX(view, source);
        const y0 = layerY(view, source);
        const x1 = layerX(view, target);
        const y1 = layerY(view, target);
        const rt = nodeRadius(target.degree, z, scene.look.size);
        if (Math.hypot(x1 - x0, y1 - y0) <= nodeRadius(source.degree, z, scene.look.size) + rt + 4 + head) continue;
        arrowHead(ctx, x0, y0, x1, y1, rt + 2, head);
      }
    },
  };
}

// The nodes, grouped by colour and alpha within each chunk. In pixel mode each node is a square of
// 2a × 2a device pixels on the device pixel grid, as the pixel buffer would hold it.
function nodePhase(scene: Scene, pr: Priorities, pixel: boolean): LayerPhase {
  const { layout, palette } = scene;
  const nodes = layout.nodes;
  const n = nodes.length;
  const z = scene.camera.zoom;
  const dpr = scene.dpr;
  const a = Math.max(1, Math.round((dpr * scene.look.size) / 100));
  return {
    count: n,
    chunk: 512,
    draw(ctx, from, to, view) {
      const groups = new Map<string, number[]>();
      for (let i = from; i < to; i += 1) {
        const node = nodes[i];
        const x = layerX(view, node);
        const y = layerY(view, node);
        if (!inLayer(view, x, y, 8)) continue;
        let key: string;
        if (pixel) key = node.unresolved ? `0.6|${palette.muted}` : `1|${fastColour(node, scene)}`;
        else {
          const colour = node.unresolved ? palette.muted : fastColour(node, scene);
          key = `${pr.dimmed(node) ? 0.2 : node.unresolved ? 0.6 : 1}|${colour}`;
        }
        const list = groups.get(key);
        if (list) list.push(i);
        else groups.set(key, [i]);
      }
      for (const [key, list] of groups) {
        const split = key.indexOf("|");
        ctx.globalAlpha = Number(key.slice(0, split));
        ctx.fillStyle = key.slice(split + 1);
        ctx.beginPath();
        for (const i of list) {
          const node = nodes[i];
          const x = layerX(view, node);
          const y = layerY(view, node);
          if (pixel) {
            const px = Math.round(x * dpr);
            const py = Math.round(y * dpr);
            ctx.rect((px - a) / dpr, (py - a) / dpr, (2 * a) / dpr, (2 * a) / dpr);
            continue;
          }
          const rr = nodeRadius(node.degree, z, scene.look.size);
          if (rr <= 1 && n > 1000) ctx.rect(x - 1, y - 1, 2, 2);
          else circle(ctx, x, y, rr);
        }
        ctx.fill();
      }
    },
  };
}

// The first link pass straight onto the canvas, for drawings without layers; the links' alpha stays
// set for the arrows that follow.
function drawLinksAtOnce(
  ctx: Paint,
  scene: Scene,
  links: readonly GraphLink[],
  pass: { focus: string | null; strideOnly: boolean; stride: number; alpha: number },
): void {
  const { camera } = scene;
  const ax = camera.zoom * (camera.aspectX ?? 1);
  const ay = camera.zoom * (camera.aspectY ?? 1);
  const { focus, strideOnly, stride } = pass;
  ctx.strokeStyle = scene.palette.muted;
  ctx.globalAlpha = pass.alpha;
  ctx.lineWidth = scene.look.stroke / 100;
  let batch = 0;
  ctx.beginPath();
  for (let i = 0; i < links.length; i += 1) {
    const link = links[i];
    if (focus !== null && (link.source.id === focus || link.target.id === focus)) continue;
    if (strideOnly && i % stride !== 0) continue;
    const x0 = camera.x + link.source.x * ax;
    const y0 = camera.y + link.source.y * ay;
    const x1 = camera.x + link.target.x * ax;
    const y1 = camera.y + link.target.y * ay;
    if (segmentOutside(scene, x0, y0, x1, y1, 5)) continue;
    if (!strideOnly && stride > 1 && i % stride !== 0 && !inView(scene, x0, y0, 0) && !inView(scene, x1, y1, 0)) continue;
    ctx.moveTo(x0, y0);
    ctx.lineTo(x1, y1);
    batch += 1;
    if (batch === 512) {
      ctx.stroke();
      ctx.beginPath();
      batch = 0;
    }
  }
  if (batch > 0) ctx.stroke();
}

// The nodes straight onto the canvas, grouped by colour and alpha, circles filled in batches of 256.
function drawNodeGroups(
  ctx: Paint,
  scene: Scene,
  pr: Priorities,
  visible: readonly GraphNode[],
  screenX: (node: GraphNode) => number,
  screenY: (node: GraphNode) => number,
  radius: (node: GraphNode) => number,
): void {
  const { palette } = scene;
  const n = scene.layout.nodes.length;
  const groups = new Map<string, GraphNode[]>();
  for (const node of visible) {
    const x = screenX(node);
    const y = screenY(node);
    if (!inView(scene, x, y, 8)) continue;
    const dimmed = pr.dimmed(node);
    const colour = node.unresolved ? palette.muted : fastColour(node, scene);
    const alpha = dimmed ? 0.2 : node.unresolved ? 0.6 : 1;
    const key = `${alpha}|${colour}`;
    const list = groups.get(key);
    if (list) list.push(node);
    else groups.set(key, [node]);
  }
  for (const [key, list] of groups) {
    const split = key.indexOf("|");
    ctx.globalAlpha = Number(key.slice(0, split));
    ctx.fillStyle = key.slice(split + 1);
    let count = 0;
    ctx.beginPath();
    for (const node of list) {
      const x = screenX(node);
      const y = screenY(node);
      const rr = radius(node);
      if (rr <= 1 && n > 1000) ctx.fillRect(x - 1, y - 1, 2, 2);
      else {
        circle(ctx, x, y, rr);
        count += 1;
        if (count === 256) {
          ctx.fill();
          ctx.beginPath();
          count = 0;
        }
      }
    }
    if (count > 0) ctx.fill();
  }
  ctx.globalAlpha = 1;
}

function drawFast(ctx: Paint, scene: Scene, result: DrawResult, pixel: boolean, withLabels: boolean, withArrows: boolean): void {
  const { layout, palette, camera } = scene;
  const z = camera.zoom;
  const W = scene.width;
  const H = scene.height;
  // The big graph's focus is the focused node alone: hovering must not redraw every link.
  const pr = priorities({ ...scene, hovered: null });
  const focus = pr.focus;
  const ax = z * (camera.aspectX ?? 1);
  const ay = z * (camera.aspectY ?? 1);
  const screenX = (node: GraphNode) => camera.x + node.x * ax;
  const screenY = (node: GraphNode) => camera.y + node.y * ay;
  const radius = (node: GraphNode) => nodeRadius(node.degree, z, scene.look.size);

  // Links.
  const links = layout.links;
  const density = Math.max(1, links.length / (3 * Math.sqrt(W * H)));
  const stride = Math.max(1, Math.ceil(density / 3));
  const strideOnly = z < 0.3 || (scene.moving && links.length >= 24000 && z < 0.7);
  const alpha = (focus ? 0.1 : 0.4) / Math.min(density, 6);
  const arrowsOnPass = withArrows && (stride === 1 || z >= 0.3);
  const focusLinks: GraphLink[] = [];
  if (focus !== null) for (const link of links) if (link.source.id === focus || link.target.id === focus) focusLinks.push(link);
  // A big graph's links, arrows, focus links and nodes go into the layer, drawn over frames; the
  // frame itself only shows the layer and what lies on top of it.
  const phases: LayerPhase[] = [];
  if (arrowsOnPass) phases.push(arrowPhase(scene, links, strideOnly ? stride : 1, alpha));
  if (focusLinks.length > 0) phases.push(focusPhase(scene, focusLinks, withArrows));
  phases.push(nodePhase(scene, pr, pixel));
  const base = layerBase(scene, focus, strideOnly, pixel, arrowsOnPass, withArrows);
  const layered =
    scene.layers?.links.render(
      ctx as never,
      camera,
      W,
      H,
      {
        key: `${scene.revision ?? 0}|${z}|${base}`,
        base,
        links,
        alpha,
        width: scene.look.stroke / 100,
        colour: palette.muted,
        skip: (link) => focus !== null && (link.source.id === focus || link.target.id === focus),
        accept: (i, _link, x0, y0, x1, y1, extent) => {
          if (strideOnly && i % stride !== 0) return false;
          const right = extent.width + 2 * extent.margin + 5;
          const bottom = extent.height + 2 * extent.margin + 5;
          if ((x0 < -5 && x1 < -5) || (y0 < -5 && y1 < -5) || (x0 > right && x1 > right) || (y0 > bottom && y1 > bottom)) return false;
          if (!strideOnly && stride > 1 && i % stride !== 0) {
            const m = extent.margin;
            const inside = (x: number, y: number) => x >= m && y >= m && x <= m + extent.width && y <= m + extent.height;
            if (!inside(x0, y0) && !inside(x1, y1)) return false;
          }
          return true;
        },
        phases,
      },
      // Labels that found no time in the last frame get this one: the layer draws a chunk only.
      scene.layers?.labels.starved && scene.now ? scene.now() : scene.deadline,
    ) ?? false;
  // The nodes in view, asked for only by the drawings that need them: a layered frame that shows
  // kept labels needs none.
  let inViewNodes: readonly GraphNode[] | null = null;
  const visible = () => (inViewNodes ??= visibleNodes(scene, 10));
  if (layered) result.pending = scene.layers!.links.pending;
  else {
    drawLinksAtOnce(ctx, scene, links, { focus, strideOnly, stride, alpha });
    if (arrowsOnPass) {
      ctx.fillStyle = palette.muted;
      for (let i = 0; i < links.length; i += strideOnly ? stride : 1) drawFastArrow(ctx, scene, links[i], screenX, screenY, radius);
    }
    if (focusLinks.length > 0) {
      ctx.strokeStyle = palette.accent;
      ctx.lineWidth = (1.8 * scene.look.stroke) / 100;
      ctx.globalAlpha = 0.98;
      ctx.beginPath();
      for (const link of focusLinks) {
        ctx.moveTo(screenX(link.source), screenY(link.source));
        ctx.lineTo(screenX(link.target), screenY(link.target));
      }
      ctx.stroke();
      if (withArrows) {
        ctx.fillStyle = palette.accent;
        for (const link of focusLinks) drawFastArrow(ctx, scene, link, screenX, screenY, radius);
      }
    }
    ctx.globalAlpha = 1;
    if (pixel) drawPixels(ctx, scene, visible());
    else drawNodeGroups(ctx, scene, pr, visible(), screenX, screenY, radius);
  }
  const special = [focus, scene.center ?? scene.active].filter((id): id is string => id !== null && layout.byId.has(id));
  for (const id of new Set(special)) {
    const node = layout.byId.get(id)!;
    const x = screenX(node);
    const y = screenY(node);
    const rr = Math.max(4, radius(node) + 1);
    ctx.fillStyle = palette.accent;
    ctx.beginPath();
    circle(ctx, x, y, rr);
    ctx.fill();
    ctx.strokeStyle = palette.sky;
    ctx.lineWidth = 2;
    ctx.stroke();
  }

  // Labels.
  if (pixel && special.length === 0 && !(withLabels && !scene.moving)) return;
  // The labels of a big graph change only with the camera, the positions and the focus; frames
  // that change nothing else (hovering) show the labels drawn before.
  const cache = scene.layers?.labels ?? null;
  const labelBase = [
    z,
    camera.aspectX ?? 1,
    camera.aspectY ?? 1,
    scene.revision ?? 0,
    focus,
    scene.center,
    scene.active,
    withLabels,
    pixel,
    W,
    H,
    scene.dpr,
    palette.text,
    palette.accent,
    palette.sky,
  ].join("|");
  const labelKey = `${camera.x}|${camera.y}|${scene.moving}|${labelBase}`;
  if (cache && cache.show(ctx as never, labelKey, W, H)) {
    result.labels = cache.placed;
    return;
  }
  // While the view is dragged the labels move with it; they are placed anew once it rests.
  if (cache && scene.moving && cache.showMoved(ctx as never, labelBase, camera, W, H)) {
    result.labels = cache.placed;
    return;
  }
  // The labels' surface is being allocated in a task of its own: they follow in a later frame.
  if (cache && !cache.ready(W, H, scene.dpr)) {
    result.pending = result.labelsPending = true;
    return;
  }
  // A frame whose share the layers have spent places no labels: the next frame does.
  if (cache && scene.now && scene.deadline !== undefined && scene.now() >= scene.deadline) {
    cache.starved = true;
    result.pending = result.labelsPending = true;
    return;
  }
  const candidates: LabelCandidate[] = [];
  const add = (node: GraphNode, tier: number) => {
    const x = screenX(node);
    const y = screenY(node);
    if (!inView(scene, x, y, 0)) return;
    candidates.push({ id: node.id, x, y, r: radius(node), text: node.title, tier, degree: node.degree });
  };
  const taken = new Set<string>();
  for (const id of special) {
    taken.add(id);
    add(layout.byId.get(id)!, pr.of(layout.byId.get(id)!));
  }
  if (withLabels && focus === null && z <= 0.55 && !scene.moving) {
    const threshold = hubThreshold(layout);
    const most = Math.max(40, Math.ceil((W * H) / 1800));
    const hubs: LabelCandidate[] = [];
    for (const node of hubNodes(layout, threshold)) {
      if (taken.has(node.id)) continue;
      const x = screenX(node);
      const y = screenY(node);
      if (!inView(scene, x, y, 0)) continue;
      hubs.push({ id: node.id, x, y, r: radius(node), text: node.title, tier: 3, degree: node.degree });
    }
    hubs.sort((a, b) => b.degree - a.degree);
    const chosen = hubs.slice(0, most);
    promoteHubs(chosen, threshold, W, H);
    for (const hub of chosen) {
      taken.add(hub.id);
      candidates.push(hub);
    }
  }
  if (withLabels && !pixel) {
    const near = focus ? layout.neighbours(focus) : null;
    for (const node of visible()) {
      if (taken.has(node.id) || pr.dimmed(node)) continue;
      if (near?.has(node.id)) add(node, 2);
      else if (z > 0.55) add(node, pr.of(node));
    }
  }
  candidates.sort((a, b) => a.tier - b.tier || b.degree - a.degree);
  const target = cache?.begin(labelKey, W, H, scene.dpr, labelBase, camera) ?? null;
  const labelCtx = target ?? ctx;
  // Placement stops once the frame's share is spent; the next frame places them all again, with
  // the widths measured so far at hand.
  let cut = false;
  const stop = scene.now && scene.deadline !== undefined ? () => (cut = scene.now!() >= scene.deadline! + LABEL_GRACE_MS) : undefined;
  const placed = placeLabels(candidates, { width: W, height: H, measure: measureWith(labelCtx), stop });
  result.labels = placed;
  const complete = drawLabels(labelCtx, scene, placed, (label) => (label.tier <= 1 ? palette.accent : palette.text)) && !cut;
  if (cache && target) {
    cache.setPlaced(placed);
    cache.show(ctx as never, labelKey, W, H);
    if (!complete) {
      cache.unfinished();
      result.pending = result.labelsPending = true;
    }
  }
}

function drawFastArrow(
  ctx: Paint,
  scene: Scene,
  link: GraphLink,
  sxOf: (node: GraphNode) => number,
  syOf: (node: GraphNode) => number,
  radius: (node: GraphNode) => number,
): void {
  const x1 = sxOf(link.target);
  const y1 = syOf(link.target);
  if (!inView(scene, x1, y1, 36)) return;
  const x0 = sxOf(link.source);
  const y0 = syOf(link.source);
  const head = Math.min(8, Math.max(3, 6 * scene.camera.zoom));
  const rs = radius(link.source);
  const rt = radius(link.target);
  if (Math.hypot(x1 - x0, y1 - y0) <= rs + rt + 4 + head) return;
  arrowHead(ctx, x0, y0, x1, y1, rt + 2, head);
}

// ---- Pins and routes ----

function drawPins(ctx: Paint, scene: Scene): void {
  const { layout, camera, palette } = scene;
  ctx.strokeStyle = palette.text;
  ctx.lineWidth = 1.6;
  ctx.globalAlpha = 1;
  for (const id of layout.anchors.keys()) {
    const node = layout.byId.get(id);
    if (!node) continue;
    const p = toScreen(camera, node.x, node.y);
    roundedSquare(ctx, p.x, p.y, nodeRadius(node.degree, camera.zoom, scene.look.size) + 5);
  }
}

export function stopRadius(number: number, current: boolean): number {
  const digits = String(number).length;
  return (current ? 15 : 12) + 2 * Math.max(0, digits - 2);
}

export function stopColour(hue: number, light: boolean): string {
  return light ? `hsl(${hue} 72% 39%)` : `hsl(${hue} 90% 72%)`;
}

function drawRoute(ctx: Paint, scene: Scene, result: DrawResult, route: RouteView): void {
  const { layout, camera, palette } = scene;
  const stops = route.stops
    .map((stop, k) => ({ stop, k, node: layout.byId.get(stop.id) }))
    .filter((entry): entry is { stop: RouteStop; k: number; node: GraphNode } => entry.node !== undefined)
    .map((entry) => ({ ...entry, p: toScreen(camera, entry.node.x, entry.node.y), colour: stopColour(entry.stop.hue, palette.light) }));
  for (let i = 0; i + 1 < stops.length; i += 1) {
    const a = stops[i];
    const b = stops[i + 1];
    const gradient = ctx.createLinearGradient(a.p.x, a.p.y, b.p.x, b.p.y);
    gradient.addColorStop(0, a.colour);
    gradient.addColorStop(1, b.colour);
    ctx.strokeStyle = gradient;
    for (const [width, alpha] of [
      [17, 0.055],
      [8, 0.14],
      [2.5, 1],
    ]) {
      ctx.lineWidth = width;
      ctx.globalAlpha = alpha;
      ctx.beginPath();
      ctx.moveTo(a.p.x, a.p.y);
      ctx.lineTo(b.p.x, b.p.y);
      ctx.stroke();
    }
    const length = Math.hypot(b.p.x - a.p.x, b.p.y - a.p.y);
    result.flights.push({ x0: a.p.x, y0: a.p.y, x1: b.p.x, y1: b.p.y, c0: "#ffffff", c1: "#ffffff", offset: 0, duration: Math.min(1350, 660 + 1.6 * length) });
  }
  result.routeJoints = true;
  const order = stops.slice().sort((a, b) => Number(a.k === route.current) - Number(b.k === route.current));
  for (const entry of order) {
    const current = entry.k === route.current;
    const r = stopRadius(entry.stop.number, current);
    const glow = ctx.createRadialGradient(entry.p.x, entry.p.y, r * 0.5, entry.p.x, entry.p.y, r + (current ? 18 : 10));
    glow.addColorStop(0, entry.colour);
    glow.addColorStop(1, "rgba(0, 0, 0, 0)");
    ctx.globalAlpha = 0.5;
    ctx.fillStyle = glow;
    ctx.beginPath();
    circle(ctx, entry.p.x, entry.p.y, r + (current ? 18 : 10));
    ctx.fill();
    ctx.globalAlpha = 1;
    ctx.fillStyle = current ? entry.colour : palette.sky;
    ctx.beginPath();
    circle(ctx, entry.p.x, entry.p.y, r);
    ctx.fill();
    ctx.strokeStyle = entry.colour;
    ctx.lineWidth = 2;
    ctx.stroke();
    if (current) {
      ctx.lineWidth = 1.3;
      ctx.beginPath();
      circle(ctx, entry.p.x, entry.p.y, r + 5);
      ctx.stroke();
      result.beacon = { x: entry.p.x, y: entry.p.y, r };
    }
    ctx.font = `700 ${entry.stop.number > 999 ? 10 : 12}px ${FONT_FAMILY}`;
    ctx.textAlign = "center";
    ctx.textBaseline = "middle";
    ctx.fillStyle = current ? palette.sky : entry.colour;
    ctx.fillText(String(entry.stop.number), entry.p.x, entry.p.y);
  }
  if (scene.showLabels) {
    const candidates = stops
      .filter((entry) => inView(scene, entry.p.x, entry.p.y, 0))
      .map((entry) => ({ id: entry.stop.id, x: entry.p.x, y: entry.p.y, r: stopRadius(entry.stop.number, entry.k === route.current), text: entry.node.title, tier: 2, degree: entry.node.degree }));
    const placed = placeLabels(candidates, { width: scene.width, height: scene.height, measure: measureWith(ctx) });
    result.labels = placed;
    if (!drawLabels(ctx, scene, placed, () => (palette.light ? "#1a2141" : "#f6f7ff"))) result.pending = result.labelsPending = true;
  }
}

// Draws the whole scene in CSS pixels on a canvas already sized to the device pixel ratio.
export function drawScene(ctx: Paint, scene: Scene): DrawResult {
  const style = drawStyle(scene);
  const result: DrawResult = { style, flights: [], beacon: null, labels: [], routeJoints: false };
  ctx.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);
  ctx.clearRect(0, 0, scene.width, scene.height);
  const route = scene.route && scene.route.stops.length > 0 ? scene.route : null;
  const base = route ? { ...scene, active: null } : scene;
  const labels = scene.showLabels && !route;
  const arrows = scene.showArrows && !route;
  // Under a route the graph stays faded: every alpha it sets is scaled by the route's fade.
  const graphCtx = route ? fadedPaint(ctx, scene.palette.light ? 0.34 : 0.29) : ctx;
  const graphResult: DrawResult = route ? { ...result, flights: [] } : result;
  if (style === "detailed") drawDetailed(graphCtx, base, graphResult, labels, arrows);
  else drawFast(graphCtx, base, graphResult, style === "pixel", labels, arrows);
  // The graph under a route is drawn into a result of its own; what it leaves to the next frame
  // still counts.
  if (graphResult !== result) {
    result.pending = graphResult.pending;
    result.labelsPending = graphResult.labelsPending;
  }
  if (route) drawRoute(ctx, scene, result, route);
  else if (scene.layout.anchors.size > 0) drawPins(ctx, scene);
  ctx.globalAlpha = 1;
  return result;
}

function fadedPaint(ctx: Paint, factor: number): Paint {
  return new Proxy(ctx, {
    get(target, key) {
      const value = Reflect.get(target, key);
      return typeof value === "function" ? value.bind(target) : value;
    },
    set(target, key, value) {
      return Reflect.set(target, key, key === "globalAlpha" ? Number(value) * factor : value);
    },
  });
}

// ---- Overlay ----

export function drawOverlay(
  ctx: Paint,
  width: number,
  height: number,
  dpr: number,
  result: DrawResult,
  time: number,
  motion: number,
  sky: string,
): void {
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, width, height);
  const clock = time * motion;
  const strength = Math.min(1, 0.3 + 0.7 * motion);
  if (result.routeJoints) {
    const cycle = result.flights.reduce((sum, f) => sum + f.duration, 0) + 420;
    let at = clock % cycle;
    for (const flight of result.flights) {
      if (at < flight.duration) {
        const p = at / flight.duration;
        const fade = Math.min(1, 5 * p, 5 * (1 - p)) * strength;
        dot(ctx, flight.x0 + (flight.x1 - flight.x0) * p, flight.y0 + (flight.y1 - flight.y0) * p, "#ffffff", fade, 8, 3.5);
        break;
      }
      at -= flight.duration;
    }
  } else {
    for (const flight of result.flights) {
      const p = (clock / flight.duration + flight.offset) % 1;
      const fade = Math.min(1, 5 * p, 5 * (1 - p)) * strength;
      dot(ctx, flight.x0 + (flight.x1 - flight.x0) * p, flight.y0 + (flight.y1 - flight.y0) * p, p < 0.5 ? flight.c0 : flight.c1, fade, 4.2, 1.8);
    }
  }
  if (result.beacon) {
    const phase = (clock % 2600) / 2600;
    ctx.globalAlpha = 0.36 * (1 - phase) * (1 - phase);
    ctx.strokeStyle = sky === "#1c1d20" ? "#ffffff" : "#6d5bd0";
    ctx.lineWidth = 1.4;
    ctx.beginPath();
    circle(ctx, result.beacon.x, result.beacon.y, result.beacon.r + 3 + 8 * phase * motion);
    ctx.stroke();
  }
  ctx.globalAlpha = 1;
}

function dot(ctx: Paint, x: number, y: number, colour: string, fade: number, outer: number, inner: number): void {
  ctx.fillStyle = colour;
  ctx.globalAlpha = 0.15 * fade;
  ctx.beginPath();
  circle(ctx, x, y, outer);
  ctx.fill();
  ctx.globalAlpha = 0.94 * fade;
  ctx.beginPath();
  circle(ctx, x, y, inner);
  ctx.fill();
}
