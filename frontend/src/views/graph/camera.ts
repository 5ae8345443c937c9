// The graph canvas's camera: where graph units land on the screen, fitting a set of points into the
// view, zooming about a point and the easing of camera moves. Pure functions over plain numbers.

import type { Point } from "./model";

export interface Camera {
  // Screen offset (CSS pixels) of the graph point (0, 0).
  x: number;
  y: number;
  zoom: number;
  aspectX?: number;
  aspectY?: number;
}

export const MAX_ZOOM = 6;
export const MIN_ZOOM_FLOOR = 0.025;

export function toScreen(camera: Camera, gx: number, gy: number): Point {
  return { x: camera.x + gx * camera.zoom * (camera.aspectX ?? 1), y: camera.y + gy * camera.zoom * (camera.aspectY ?? 1) };
}

export function toGraph(camera: Camera, sx: number, sy: number): Point {
  return { x: (sx - camera.x) / (camera.zoom * (camera.aspectX ?? 1)), y: (sy - camera.y) / (camera.zoom * (camera.aspectY ?? 1)) };
}

export interface FitRegion {
  left: number;
  top: number;
  width: number;
  height: number;
}

// The region a fit may use: the filter panel's width (plus a gap) is left free when the view is
// wide enough to spare it.
export function fitRegion(width: number, height: number, panelWidth: number | null): FitRegion {
  const usable = panelWidth !== null && width - panelWidth > 200 ? width - (panelWidth + 18) : width;
  return { left: 0, top: 0, width: usable, height };
}

// While a route is shown a band is left for its panel: on the left in wide views, else at the top.
export function routeRegion(width: number, height: number): FitRegion {
  if (width > 740) return { left: 280, top: 0, width: width - 280, height };
  const band = Math.min(0.42 * height, 182);
  return { left: 0, top: band, width, height: height - band };
}

export function fitCamera(points: readonly Point[], region: FitRegion, aspectAllowed: boolean): Camera {
  const A = region.width;
  const H = region.height;
  if (points.length === 0) return { x: region.left + A / 2, y: region.top + H / 2, zoom: 1 };
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const p of points) {
    minX = Math.min(minX, p.x);
    maxX = Math.max(maxX, p.x);
    minY = Math.min(minY, p.y);
    maxY = Math.max(maxY, p.y);
  }
  return fitBounds({ minX, minY, maxX, maxY }, points.length, region, aspectAllowed);
}

export interface Bounds {
  minX: number;
  minY: number;
  maxX: number;
  maxY: number;
}

// The fit of `count` points whose bounds are known, as fitCamera gives it.
export function fitBounds(bounds: Bounds, count: number, region: FitRegion, aspectAllowed: boolean): Camera {
  const A = region.width;
  const H = region.height;
  if (count === 0) return { x: region.left + A / 2, y: region.top + H / 2, zoom: 1 };
  const { minX, minY, maxX, maxY } = bounds;
  const bw = maxX - minX;
  const bh = maxY - minY;
  const M = Math.max(1, A - Math.min(160, 0.23 * A));
  const N = Math.max(1, H - Math.min(184, 0.34 * H));
  const Z = Math.min(count === 1 ? 1.25 : 1.8, M / (bw || 1), N / (bh || 1));
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  let aspectX = 1;
  let aspectY = 1;
  if (aspectAllowed && count >= 8 && count <= 720 && bw > 0 && bh > 0) {
    aspectX = Math.min(1.48, M / bw / Z);
    aspectY = Math.min(1.85, N / bh / Z);
  }
  const camera: Camera = { x: region.left + A / 2 - cx * Z * aspectX, y: region.top + H / 2 - cy * Z * aspectY, zoom: Z };
  if (aspectX !== 1 || aspectY !== 1) {
    camera.aspectX = aspectX;
    camera.aspectY = aspectY;
  }
  return camera;
}

export function clampZoom(current: number, wanted: number): number {
  return Math.min(MAX_ZOOM, Math.max(Math.min(MIN_ZOOM_FLOOR, current), wanted));
}

// Zooms by `factor` keeping the graph point under (sx, sy) where it is.
export function zoomAbout(camera: Camera, sx: number, sy: number, factor: number): Camera {
  const zoom = clampZoom(camera.zoom, camera.zoom * factor);
  const g = toGraph(camera, sx, sy);
  return { ...camera, zoom, x: sx - g.x * zoom * (camera.aspectX ?? 1), y: sy - g.y * zoom * (camera.aspectY ?? 1) };
}

// The zoom factor of one wheel event; the delta is converted to pixels first.
export function wheelFactor(delta: number, deltaMode: number, viewHeight: number): number {
  const pixels = deltaMode === 1 ? delta * 16 : deltaMode === 2 ? delta * viewHeight : delta;
  return Math.exp(-Math.max(-0.45, Math.min(0.45, pixels * 0.0016)));
}

export const ease = (t: number): number => 1 - Math.pow(1 - Math.max(0, Math.min(1, t)), 4);

export function blendCamera(from: Camera, to: Camera, t: number): Camera {
  const e = ease(t);
  const mix = (a: number, b: number) => a + (b - a) * e;
  return {
    x: mix(from.x, to.x),
    y: mix(from.y, to.y),
    zoom: mix(from.zoom, to.zoom),
    aspectX: mix(from.aspectX ?? 1, to.aspectX ?? 1),
    aspectY: mix(from.aspectY ?? 1, to.aspectY ?? 1),
  };
}

export function nodeRadius(degree: number, zoom: number, sizePercent: number): number {
  const base = Math.min(6.5, 2.4 + 0.95 * Math.sqrt(degree));
  const scale = zoom < 1 ? zoom : Math.min(1.5, Math.sqrt(zoom));
  return Math.max(1, (base * scale * sizePercent) / 100);
}

// The camera stored between sessions: the graph point at the view's centre with zoom and aspects.
export interface SavedCamera {
  x: number;
  y: number;
  zoom: number;
  aspectX: number;
  aspectY: number;
}

export function savedFromCamera(camera: Camera, width: number, height: number): SavedCamera {
  const centre = toGraph(camera, width / 2, height / 2);
  return { x: centre.x, y: centre.y, zoom: camera.zoom, aspectX: camera.aspectX ?? 1, aspectY: camera.aspectY ?? 1 };
}

export function cameraFromSaved(saved: SavedCamera, width: number, height: number): Camera {
  return {
    zoom: saved.zoom,
    aspectX: saved.aspectX,
    aspectY: saved.aspectY,
    x: width / 2 - saved.x * saved.zoom * saved.aspectX,
    y: height / 2 - saved.y * saved.zoom * saved.aspectY,
  };
}
