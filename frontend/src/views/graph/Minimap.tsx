import { useEffect, useRef } from "react";
import { pick } from "../../i18n";
import { fitCamera, fitRegion, toGraph, toScreen, type Camera } from "./camera";
import type { GraphEngine, ViewReport } from "./engine";
import { safeColour } from "./filters";
import type { GraphLayout, GraphNode } from "./model";

const WIDTH = 166;
const HEIGHT = 108;
const SCALE = 2;

function cssColour(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

// The whole graph in small with the current view as a rectangle; a press or a drag in it moves
// the camera there, the arrow keys pan.
export function Minimap({ language, engine, layout, tint }: { language: string; engine: GraphEngine; layout: GraphLayout; tint: ((node: GraphNode) => string | null) | null }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const fit = useRef<Camera>({ x: 0, y: 0, zoom: 1 });
  const drawnRevision = useRef(-1);
  const lastView = useRef<ViewReport | null>(null);

  const draw = (report: ViewReport | null) => {
    const ctx = canvas.current?.getContext("2d");
    if (!ctx) return;
    if (report && report.revision !== drawnRevision.current) drawnRevision.current = report.revision;
    fit.current = fitCamera(layout.nodes, fitRegion(WIDTH, HEIGHT, null), layout.links.length <= 1800);
    const camera = fit.current;
    ctx.setTransform(SCALE, 0, 0, SCALE, 0, 0);
    ctx.clearRect(0, 0, WIDTH, HEIGHT);
    const muted = cssColour("--text-muted", "#bcbcef");
    const accent = cssColour("--accent", "#aa9fff");
    const linkStride = Math.max(1, Math.ceil(layout.links.length / 520));
    ctx.globalAlpha = 0.46;
    ctx.strokeStyle = muted;
    ctx.lineWidth = 0.6;
    ctx.beginPath();
    for (let i = 0; i < layout.links.length; i += linkStride) {
      const { source, target } = layout.links[i];
      const a = toScreen(camera, source.x, source.y);
      const b = toScreen(camera, target.x, target.y);
      ctx.moveTo(a.x, a.y);
      ctx.lineTo(b.x, b.y);
    }
    ctx.stroke();
    ctx.globalAlpha = 1;
    const nodeStride = Math.max(1, Math.ceil(layout.nodes.length / 2700));
    const radius = layout.nodes.length > 1000 ? 0.8 : 1.65;
    for (let i = 0; i < layout.nodes.length; i += nodeStride) {
      const node = layout.nodes[i];
      const p = toScreen(camera, node.x, node.y);
      ctx.fillStyle = safeColour(tint?.(node) ?? null, accent);
      ctx.beginPath();
      ctx.arc(p.x, p.y, radius, 0, Math.PI * 2);
      ctx.fill();
    }
    const view = report ?? lastView.current;
    if (view && view.width > 0) {
      const a = toScreen(camera, ...graphPoint(view.camera, 0, 0));
      const b = toScreen(camera, ...graphPoint(view.camera, view.width, view.height));
      const w = Math.max(5, b.x - a.x);
      const h = Math.max(5, b.y - a.y);
      ctx.strokeStyle = accent;
      ctx.lineWidth = 1;
      ctx.strokeRect(a.x, a.y, w, h);
    }
  };

  useEffect(() => {
    draw(null);
    return engine.watchView((report) => {
      lastView.current = report;
      draw(report);
    });
  }, [engine, layout, tint]);

  const locate = (event: React.PointerEvent<HTMLCanvasElement>) => {
    const rect = event.currentTarget.getBoundingClientRect();
    const x = ((event.clientX - rect.left) / rect.width) * WIDTH;
    const y = ((event.clientY - rect.top) / rect.height) * HEIGHT;
    const point = toGraph(fit.current, x, y);
    engine.locate(point.x, point.y);
  };

  const label = pick(language, "Мини-карта. Перемещайтесь стрелками", "Minimap. Pan with arrow keys");
  return (
    <canvas
      ref={canvas}
      className="graph-minimap"
      width={WIDTH * SCALE}
      height={HEIGHT * SCALE}
      style={{ width: WIDTH, height: HEIGHT }}
      tabIndex={0}
      role="img"
      aria-label={label}
      title={label}
      onPointerDown={(event) => {
        event.currentTarget.setPointerCapture?.(event.pointerId);
        locate(event);
      }}
      onPointerMove={(event) => {
        if (event.buttons & 1) locate(event);
      }}
      onKeyDown={(event) => {
        const moves: Record<string, [number, number]> = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] };
        const move = moves[event.key];
        if (!move) return;
        event.preventDefault();
        engine.pan(move[0], move[1]);
      }}
    />
  );
}

function graphPoint(camera: Camera, sx: number, sy: number): [number, number] {
  const p = toGraph(camera, sx, sy);
  return [p.x, p.y];
}
