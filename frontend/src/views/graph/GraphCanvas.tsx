import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { NoteMeta } from "../../api/types";
import { pick, translate } from "../../i18n";
import { noteLinkMaps } from "../../lib/links";
import { isAbortError, runSliced } from "../../lib/sliced";
import { graphMotionOn, watchGraphMotion } from "../../state/graphMotion";
import { attachDom, defaultOptions, GraphEngine, type EngineOptions } from "./engine";
import { cachedVertices, DEFAULT_FILTERS, layoutRequestTask, verticesFor, type GraphLayout, type GraphVertices } from "./model";
import "./graph.css";

export interface GraphCanvasProps {
  notes: readonly NoteMeta[];
  pending: boolean;
  language: string;
  activePath: string | null;
  onOpen: (path: string) => void;
  onCreate: (title: string) => void;
  // Lets a test page look into the engine; the application passes nothing.
  onEngine?: (engine: GraphEngine | null) => void;
}

// The filters of the unfiltered global graph, as the filter key's JSON text.
const GLOBAL_FILTERS = DEFAULT_FILTERS;
const FILTER_KEY = JSON.stringify([null, 1, "", "", true, true]);
const REPEL = 240;
const DISTANCE = 105;

function useMotion(): boolean {
  const [on, setOn] = useState(graphMotionOn);
  useEffect(() => watchGraphMotion(() => setOn(graphMotionOn())), []);
  return on;
}

type Phase = "building" | "updating" | "ready";

export function GraphCanvas(props: GraphCanvasProps) {
  const main = useRef<HTMLCanvasElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const engine = useRef<GraphEngine | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const motion = useMotion();
  const [layout, setLayout] = useState<GraphLayout | null>(null);
  const [phase, setPhase] = useState<Phase>("building");
  const lastVertices = useRef<GraphVertices | null>(null);

  const options = (current: GraphLayout): EngineOptions => ({
    ...defaultOptions(current),
    active: latest.current.activePath,
    filterKey: FILTER_KEY,
    animate: motion,
    overlay: overlay.current,
    repel: REPEL,
    distance: DISTANCE,
    onOpen: (path) => latest.current.onOpen(path),
    onCreate: (title) => latest.current.onCreate(title),
  });

  useLayoutEffect(() => {
    const canvas = main.current!;
    const created = new GraphEngine(canvas, options(defaultOptions().layout));
    attachDom(created, canvas);
    engine.current = created;
    latest.current.onEngine?.(created);
    return () => {
      latest.current.onEngine?.(null);
      created.dispose();
      engine.current = null;
    };
  }, []);

  useEffect(() => {
    const current = engine.current;
    if (current) current.update(options(layout ?? current.currentLayout()));
  }, [layout, motion, props.activePath]);

  // A layout request whenever the index snapshot changes, never while it is still pending. The
  // vertices are shared by every snapshot that changes no link, and an equal set of vertices gives
  // the same graph, so such a snapshot keeps the layout it has.
  useEffect(() => {
    if (props.pending) return;
    const controller = new AbortController();
    const { signal } = controller;
    (async () => {
      const index = await noteLinkMaps.get(props.notes as NoteMeta[]);
      if (signal.aborted) return;
      const vertices = cachedVertices(index) ?? (await runSliced(verticesFor(index), { signal }));
      if (vertices === lastVertices.current) return;
      const shown = engine.current?.currentLayout() ?? null;
      setPhase(shown && shown.nodes.length > 0 ? "updating" : "building");
      engine.current?.setRefreshing(true);
      const result = await runSliced(
        layoutRequestTask({ vertices, filters: GLOBAL_FILTERS, previous: shown, anchors: new Map(), repel: REPEL, distance: DISTANCE }),
        { signal },
      );
      lastVertices.current = vertices;
      engine.current?.setRefreshing(false);
      setLayout(result);
      setPhase("ready");
    })().catch((error) => {
      if (!isAbortError(error)) throw error;
    });
    return () => {
      controller.abort();
      engine.current?.setRefreshing(false);
    };
  }, [props.notes, props.pending]);

  const { language } = props;
  let status: string | null = null;
  let empty: string | null = null;
  if (phase === "updating") status = pick(language, "Обновление графа…", "Updating graph…");
  else if (phase === "building" || props.pending) {
    if (!layout || layout.nodes.length === 0) status = pick(language, "Построение графа…", "Building graph…");
  }
  if (status === null && layout && layout.nodes.length === 0) empty = translate(language, props.notes.length > 0 ? "graphNoMatches" : "graphEmpty");

  return (
    <div className="graph-view" data-phase={phase}>
      <canvas ref={main} className="graph-main" tabIndex={0} aria-label={translate(language, "graphTitle")} />
      <canvas ref={overlay} className="graph-overlay" aria-hidden="true" width={1} height={1} />
      {status && (
        <div className="graph-status" role="status">
          {status}
        </div>
      )}
      {empty && (
        <div className="graph-empty" role="status">
          {empty}
        </div>
      )}
    </div>
  );
}
