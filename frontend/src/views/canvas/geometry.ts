// The board's geometry: the camera (pan in screen pixels, zoom), the mapping between the view and
// the board whose origin sits at the view's centre, zooming about a point, resizing, hit testing
// and the arrows' curves. Pure, so that the view only applies what these answer.

import type { CanvasNode } from "./model";
import { cardSize } from "./model";

export interface Point {
  x: number;
  y: number;
}

export interface Camera {
  panX: number;
  panY: number;
  zoom: number;
}

// Where the view lies on the screen.
export interface ViewBox {
  left: number;
  top: number;
  width: number;
  height: number;
}

export const MIN_ZOOM = 0.3;
export const MAX_ZOOM = 2.5;
export const MIN_CARD = { width: 150, height: 85 } as const;
export const HOME: Camera = { panX: 0, panY: 0, zoom: 1 };

export function clampZoom(zoom: number): number {
  return Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, zoom));
}

export function screenToBoard(p: Point, view: ViewBox, camera: Camera): Point {
  return {
    x: (p.x - view.left - view.width / 2 - camera.panX) / camera.zoom,
    y: (p.y - view.top - view.height / 2 - camera.panY) / camera.zoom,
  };
}

export function boardToScreen(p: Point, view: ViewBox, camera: Camera): Point {
  return {
    x: p.x * camera.zoom + camera.panX + view.left + view.width / 2,
    y: p.y * camera.zoom + camera.panY + view.top + view.height / 2,
  };
}

// The camera at `zoom` (held to its range) that keeps the board point under `screen` in place.
export function zoomAbout(camera: Camera, zoom: number, screen: Point, view: ViewBox): Camera {
  const next = clampZoom(zoom);
  const board = screenToBoard(screen, view, camera);
  return {
    zoom: next,
    panX: screen.x - view.left - view.width / 2 - board.x * next,
    panY: screen.y - view.top - view.height / 2 - board.y * next,
  };
}

// One wheel step: in by 1.1 for the wheel turned up, out by 0.9 for down.
export function wheelZoom(camera: Camera, deltaY: number, screen: Point, view: ViewBox): Camera {
  if (deltaY === 0) return camera;
  return zoomAbout(camera, camera.zoom * (deltaY < 0 ? 1.1 : 0.9), screen, view);
}

// A pinch: the zoom follows the fingers' distance against its start, about their starting midpoint.
export function pinch(start: { distance: number; camera: Camera; midpoint: Point }, distance: number, view: ViewBox): Camera {
  if (!(start.distance > 0) || !Number.isFinite(distance)) return start.camera;
  return zoomAbout(start.camera, start.camera.zoom * (distance / start.distance), start.midpoint, view);
}

export function moved(start: Point, dx: number, dy: number, zoom: number): Point {
  return { x: Math.round(start.x + dx / zoom), y: Math.round(start.y + dy / zoom) };
}

export function resized(start: { width: number | undefined; height: number | undefined }, dx: number, dy: number, zoom: number) {
  const width = start.width ?? 220;
  const height = start.height ?? 120;
  return {
    width: Math.max(MIN_CARD.width, Math.round(width + dx / zoom)),
    height: Math.max(MIN_CARD.height, Math.round(height + dy / zoom)),
  };
}

// The first card in node order whose box holds the board point.
export function cardAt(nodes: readonly CanvasNode[], p: Point): CanvasNode | undefined {
  return nodes.find((node) => {
    const { width, height } = cardSize(node);
    return p.x >= node.x && p.x <= node.x + width && p.y >= node.y && p.y <= node.y + height;
  });
}

// The arrow from the middle of the source's right side to the middle of the target's left side as
// an SVG path with its 8 × 8 arrowhead, or null when its numbers do not fit a drawing.
export function edgeGeometry(from: CanvasNode, to: CanvasNode): { curve: string; head: string } | null {
  const fromSize = cardSize(from);
  const toSize = cardSize(to);
  const sx = from.x + fromSize.width;
  const sy = from.y + fromSize.height / 2;
  const tx = to.x;
  const ty = to.y + toSize.height / 2;
  const k = Math.max(50, 0.45 * Math.abs(tx - sx));
  const numbers = [sx, sy, tx, ty, sx + k, tx - k, tx - 8, ty - 4, ty + 4];
  if (!numbers.every(Number.isFinite)) return null;
  return {
    curve: `M ${sx} ${sy} C ${sx + k} ${sy} ${tx - k} ${ty} ${tx} ${ty}`,
    head: `M ${tx} ${ty} L ${tx - 8} ${ty - 4} L ${tx - 8} ${ty + 4} Z`,
  };
}

// The board point under the view's centre.
export function centreOfView(camera: Camera): Point {
  return { x: -camera.panX / camera.zoom, y: -camera.panY / camera.zoom };
}

// A rectangle of the board, in board units.
export interface BoardRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// The part of the board the view shows, widened on every side by `margin` times the view's own
// width and height.
export function viewRect(camera: Camera, size: { width: number; height: number }, margin = 0): BoardRect {
  const width = size.width / camera.zoom;
  const height = size.height / camera.zoom;
  const left = (-size.width / 2 - camera.panX) / camera.zoom - margin * width;
  const top = (-size.height / 2 - camera.panY) / camera.zoom - margin * height;
  return { left, top, right: left + width * (1 + 2 * margin), bottom: top + height * (1 + 2 * margin) };
}

export function rectWithin(inner: BoardRect, outer: BoardRect): boolean {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right && inner.bottom <= outer.bottom;
}

// Whether a card's box meets the rectangle (touching counts).
export function cardMeets(node: CanvasNode, rect: BoardRect): boolean {
  const { width, height } = cardSize(node);
  return node.x <= rect.right && node.x + width >= rect.left && node.y <= rect.bottom && node.y + height >= rect.top;
}
