import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { NoteMeta } from "../../api/types";
import { pick, translate } from "../../i18n";
import { noteLinkMaps } from "../../lib/links";
import { isAbortError, runSliced } from "../../lib/sliced";
import { graphExpansion } from "../../state/graphExpansion";
import { graphMotionPaused, setGraphMotionPaused, systemReducedMotion, watchGraphMotionHere } from "../../state/graphMotion";
import {
  defaultDisplay,
  DEFAULT_LOOK_SETTINGS,
  readCamera,
  readDisplay,
  readGroupColors,
  readLook,
  readNavigator,
  readPins,
  writeGraphSetting,
  writePins,
  type GraphDisplay,
  type GraphLookSettings,
  type GraphPins,
} from "../../state/graphSettings";
import type { SavedCamera } from "./camera";
import type { RouteView } from "./draw";
import { attachDom, defaultOptions, GraphEngine, type EngineOptions } from "./engine";
import { paintChannel, paintChannelNow, remoteEngineTarget } from "./remotePaint";
import { ExploreView } from "./ExploreView";
import { BASE_COLOUR, customTint, engineTint, filterKey, filtersSet, NO_FILTERS, remembersCamera, safeColour, searchDelay, tagChips, type ViewFilters } from "./filters";
import { FilterPanel } from "./FilterPanel";
import { FinderBar } from "./FinderBar";
import { Minimap } from "./Minimap";
import { cachedVertices, layoutRequestTask, resetSteps, verticesFor, type GraphLayout, type GraphNode, type GraphVertices } from "./model";
import { NodeCard, type CardRequest } from "./NodeCard";
import { RoutePanel } from "./RoutePanel";
import { routeWindow, shortestPathTask, windowStart } from "./route";
import { Icon } from "../common/icons";
import "./graph.css";

export interface GraphCanvasProps {
  notes: readonly NoteMeta[];
  pending: boolean;
  language: string;
  activePath: string | null;
  // The stored settings' scope: the vault path for the graph tab, "local:" and the vault path for
  // the local graph.
  scope?: string;
  // The local graph's note; absent for the global graph.
  center?: string | null;
  readNote?: (path: string) => Promise<string>;
  onOpen: (path: string) => void;
  onCreate: (title: string) => void;
  // Lets a test page look into the engine; the application passes nothing.
  onEngine?: (engine: GraphEngine | null) => void;
}

function useMotion(): { on: boolean; paused: boolean; reduced: boolean } {
  const read = () => ({ paused: graphMotionPaused(), reduced: systemReducedMotion() });
  const [state, setState] = useState(read);
  useEffect(() => watchGraphMotionHere(() => setState(read())), []);
  return { ...state, on: !state.paused && !state.reduced };
}

type Phase = "building" | "updating" | "ready";

// The path between the focused note and a destination: being chosen, searched, found or not.
interface PathState {
  destination: string | null;
  stops: string[] | null;
  searching: boolean;
  step: number;
}

const NO_PATH: PathState = { destination: null, stops: null, searching: false, step: 0 };

// Making a number format loads the locale's data, which costs milliseconds: one per language is
// kept, instead of one for every rendering of the view.
const numberFormats = new Map<string, Intl.NumberFormat>();
function numberFormat(language: string): Intl.NumberFormat {
  const locale = language === "en" ? "en" : "ru";
  let format = numberFormats.get(locale);
  if (!format) {
    format = new Intl.NumberFormat(locale);
    numberFormats.set(locale, format);
  }
  return format;
}

export function GraphCanvas(props: GraphCanvasProps) {
  const { language } = props;
  const local = props.center !== undefined;
  const scope = props.scope ?? "";
  const center = local ? (props.center ?? null) : null;
  const main = useRef<HTMLCanvasElement>(null);
  const overlay = useRef<HTMLCanvasElement>(null);
  const root = useRef<HTMLDivElement>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const engine = useRef<GraphEngine | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const motion = useMotion();
  const [layout, setLayout] = useState<GraphLayout | null>(null);
  const [phase, setPhase] = useState<Phase>("building");
  // The filter key of the layout on screen: the engine re-fits (or restores the saved camera) when
  // the layout for new filters arrives, not when the filters are changed over the old one.
  const [shownKey, setShownKey] = useState("");
  const lastRequest = useRef<{ vertices: GraphVertices; key: string } | null>(null);

  // Stored settings of this scope.
  const [display, setDisplay] = useState<GraphDisplay>(() => readDisplay(scope));
  const [look, setLook] = useState<GraphLookSettings>(() => readLook(scope));
  const [groupColors, setGroupColors] = useState(() => readGroupColors(scope));
  const [navigator, setNavigator] = useState(() => !local && readNavigator(scope));
  const [pins, setPins] = useState<GraphPins>(() => (local ? [] : readPins(scope)));
  const savedCamera = useRef<SavedCamera | null>(local ? null : readCamera(scope));

  // Filters, not stored.
  const [searchInput, setSearchInput] = useState("");
  const [filters, setFilters] = useState<ViewFilters>(NO_FILTERS);
  const [panelOpen, setPanelOpen] = useState(false);
  const [focused, setFocused] = useState<string | null>(null);
  const [picking, setPicking] = useState(false);
  const [path, setPath] = useState<PathState>(NO_PATH);
  const [exploring, setExploring] = useState<string | null>(null);
  const [card, setCard] = useState<CardRequest | null>(null);
  const expanded = useSyncExternalStore(graphExpansion.subscribe, () => graphExpansion.value.expanded) && !local;

  const depth = local ? display.localDepth : 1;
  const key = filterKey(center, depth, filters);
  const remember = remembersCamera(local, filters);

  // Closing the graph tab leaves no expanded view behind; the local graph never expands.
  useEffect(() => (local ? undefined : () => graphExpansion.setExpanded(false)), []);

  const changeDisplay = (change: Partial<GraphDisplay>) => {
    setDisplay((current) => {
      const next = { ...current, ...change };
      writeGraphSetting("display", scope, next);
      return next;
    });
  };
  const changeLook = (next: GraphLookSettings) => {
    setLook(next);
    writeGraphSetting("look", scope, next);
  };
  const changeGroupColors = (on: boolean) => {
    setGroupColors(on);
    writeGraphSetting("groupColors", scope, on);
  };
  const changeNavigator = (on: boolean) => {
    setNavigator(on);
    writeGraphSetting("navigator", scope, on);
  };
  const resetAppearance = () => {
    changeLook({ ...DEFAULT_LOOK_SETTINGS, colors: {} });
    const base = defaultDisplay(scope);
    setDisplay(base);
    writeGraphSetting("display", scope, base);
    changeGroupColors(true);
  };

  // The search takes effect at once in small vaults, after a pause in big ones.
  useEffect(() => {
    const delay = searchDelay(props.notes.length);
    if (delay === 0) {
      setFilters((current) => (current.search === searchInput ? current : { ...current, search: searchInput }));
      return;
    }
    const timer = setTimeout(() => setFilters((current) => ({ ...current, search: searchInput })), delay);
    return () => clearTimeout(timer);
  }, [searchInput]);

  const changeFilters = (change: Partial<ViewFilters>) => setFilters((current) => ({ ...current, ...change }));
  const resetFilters = () => {
    setSearchInput("");
    setFilters(NO_FILTERS);
  };

  const tint = useMemo(() => engineTint(look.colors, groupColors), [look.colors, groupColors]);
  // The panels always show the custom tint, stored colours or not.
  const dot = (node: GraphNode) => (node.unresolved ? "" : (customTint(node.tags, node.color, look.colors, groupColors) ?? ""));

  const endPath = () => {
    setPicking(false);
    setPath(NO_PATH);
  };

  const onFocus = (id: string | null) => {
    setFocused(id);
    // Clearing the focus, or focusing anew while a destination is set, ends the path.
    setPath((current) => (current.destination !== null || id === null ? NO_PATH : current));
    setPicking((current) => (id === null ? false : current));
  };

  const onPick = (id: string) => {
    setPicking(false);
    setPath({ destination: id, stops: null, searching: true, step: 0 });
  };

  const pinsRef = useRef(pins);
  pinsRef.current = pins;
  const storePins = (next: GraphPins) => {
    setPins(next);
    writePins(scope, next);
  };
  const pin = (node: GraphNode) => {
    const current = engine.current?.currentLayout();
    current?.anchors.set(node.id, { x: node.x, y: node.y });
    storePins([...pinsRef.current.filter(([id]) => id !== node.id), [node.id, node.x, node.y]]);
    engine.current?.invalidate();
  };
  const unpin = (id: string) => {
    engine.current?.currentLayout().anchors.delete(id);
    storePins(pinsRef.current.filter(([pinned]) => pinned !== id));
    engine.current?.invalidate();
  };
  const movePinned = (id: string, x: number, y: number) => {
    storePins(pinsRef.current.map((entry) => (entry[0] === id ? [id, x, y] : entry)));
  };

  const routeView: RouteView | null = useMemo(() => {
    if (!path.stops || !focused) return null;
    const start = windowStart(path.stops.length, path.step);
    return { stops: routeWindow(path.stops, path.step), current: path.step - start };
  }, [path.stops, path.step, focused]);

  const options = (current: GraphLayout): EngineOptions => ({
    ...defaultOptions(current),
    center,
    active: latest.current.activePath,
    showLabels: display.showLabels,
    showArrows: display.showArrows,
    colorGroups: groupColors,
    look: { size: look.size, stroke: look.stroke, motion: look.motion },
    tint,
    repel: display.repelForce,
    distance: display.linkDistance,
    panel: panelOpen ? panelRef.current : null,
    filterKey: shownKey,
    animate: motion.on,
    overlay: overlay.current,
    suspended: exploring !== null,
    savedCamera: remember ? savedCamera.current : null,
    onSaveCamera: remember
      ? (camera) => {
          savedCamera.current = camera;
          writeGraphSetting("camera", scope, camera);
        }
      : undefined,
    route: routeView,
    picking,
    onOpen: (notePath) => latest.current.onOpen(notePath),
    onCreate: (title) => latest.current.onCreate(title),
    onFocus,
    onPick,
    // An open menu stays until it is used, dismissed or pressed outside of: the hover that
    // follows the right click must not replace it with a tooltip or hide it.
    onInspect: (node, menu, at) => setCard((current) => (current?.menu && !menu ? current : node ? { node, menu, at } : null)),
    onMovePinned: local ? undefined : movePinned,
  });

  // The worker that draws the canvas, when the browser has one: the engine is made once it is
  // known whether the worker started, which takes a moment at the first graph only.
  const [painting, setPainting] = useState(paintChannelNow);
  useEffect(() => {
    if (painting !== undefined) return;
    let live = true;
    void paintChannel().then((known) => live && setPainting(known));
    return () => {
      live = false;
    };
  }, [painting]);

  // Whether the engine has drawn the view once: until then a layout is not on show.
  const [drawnOnce, setDrawnOnce] = useState(false);

  useLayoutEffect(() => {
    if (painting === undefined) return;
    const canvas = main.current!;
    const remote = painting ? remoteEngineTarget(canvas, painting) : null;
    // A layout that arrived while the worker started is shown at once.
    const created = new GraphEngine(remote?.canvas ?? canvas, options(layout ?? defaultOptions().layout), remote?.host);
    attachDom(created, canvas);
    const unwatch = created.watchView(() => {
      unwatch();
      setDrawnOnce(true);
    });
    engine.current = created;
    latest.current.onEngine?.(created);
    return () => {
      latest.current.onEngine?.(null);
      created.dispose();
      engine.current = null;
    };
  }, [painting]);

  // Only what the engine uses: a keystroke in a field must not redraw a big graph.
  useEffect(() => {
    const current = engine.current;
    if (current) current.update(options(layout ?? current.currentLayout()));
  }, [layout, shownKey, motion.on, props.activePath, display, look, groupColors, tint, panelOpen, exploring, routeView, picking, remember, center]);

  // A new force lets the simulation run on from where the nodes are.
  const forces = `${display.repelForce}|${display.linkDistance}`;
  const lastForces = useRef(forces);
  useEffect(() => {
    if (lastForces.current === forces) return;
    lastForces.current = forces;
    const current = engine.current;
    if (!current) return;
    resetSteps(current.currentLayout());
    current.invalidate();
  }, [forces]);

  // A layout request whenever the index snapshot or the filters change, never while the index is
  // still pending. Vertices are shared by every snapshot that changes no link; an equal set of
  // vertices under the same filters gives the same graph, so such a snapshot keeps its layout.
  useEffect(() => {
    if (props.pending) return;
    const controller = new AbortController();
    const { signal } = controller;
    (async () => {
      const index = await noteLinkMaps.get(props.notes as NoteMeta[]);
      if (signal.aborted) return;
      const vertices = cachedVertices(index) ?? (await runSliced(verticesFor(index), { signal }));
      if (lastRequest.current?.vertices === vertices && lastRequest.current.key === key) return;
      setCard(null);
      const shown = engine.current?.currentLayout() ?? null;
      setPhase(shown && shown.nodes.length > 0 ? "updating" : "building");
      engine.current?.setRefreshing(true);
      const anchors = new Map(local ? [] : pinsRef.current.map(([id, x, y]) => [id, { x, y }] as const));
      const result = await runSliced(
        layoutRequestTask({
          vertices,
          filters: { search: filters.search, tag: filters.tag, showOrphans: filters.showOrphans, showUnresolved: filters.showUnresolved, center, depth },
          previous: shown,
          anchors,
          repel: display.repelForce,
          distance: display.linkDistance,
        }),
        { signal },
      );
      lastRequest.current = { vertices, key };
      engine.current?.setRefreshing(false);
      setLayout(result);
      setShownKey(key);
      setPhase("ready");
    })().catch((error) => {
      if (!isAbortError(error)) throw error;
    });
    return () => {
      controller.abort();
      engine.current?.setRefreshing(false);
    };
  }, [props.notes, props.pending, key]);

  // The route search runs in the background and is dropped when the focus or the destination changes.
  useEffect(() => {
    if (!focused || path.destination === null || !path.searching) return;
    const controller = new AbortController();
    const current = engine.current?.currentLayout();
    if (!current) return;
    runSliced(shortestPathTask(current, focused, path.destination), { signal: controller.signal }).then(
      (stops) => setPath((state) => (state.destination === path.destination ? { ...state, stops, searching: false, step: 0 } : state)),
      (error) => {
        if (!isAbortError(error)) throw error;
      },
    );
    return () => controller.abort();
  }, [focused, path.destination, path.searching]);

  const startPath = () => {
    setPath(NO_PATH);
    setPicking(true);
  };
  const pathFrom = (node: GraphNode) => {
    engine.current?.focus(node.id);
    setFocused(node.id);
    setPath(NO_PATH);
    setPicking(true);
  };
  const explore = (id: string) => {
    setCard(null);
    setExploring(id);
  };
  const fitView = () => {
    const width = root.current?.clientWidth ?? 0;
    if (panelOpen && panelRef.current && width - panelRef.current.offsetWidth <= 200) setPanelOpen(false);
    engine.current?.fit();
  };

  // Narrowing the view below 470 px closes the filter panel, which would then cover the graph.
  useEffect(() => {
    const element = root.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    // The observer's first report gives the starting width: reading it here would make the page
    // lay itself out in the middle of mounting the view.
    let width: number | null = null;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (!box) return;
      const next = Math.round(box.width);
      if (width !== null && width >= 470 && next < 470) setPanelOpen(false);
      width = next;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Escape closes the nearest thing first: explore, card, panel, focus or path, expanded view.
  const escape = (): boolean => {
    if (exploring !== null) return (setExploring(null), true);
    if (card) return (setCard(null), true);
    if (panelOpen) return (setPanelOpen(false), true);
    if (focused || picking) {
      endPath();
      engine.current?.fit();
      return true;
    }
    if (expanded) return graphExpansion.collapse();
    return false;
  };
  const escapeRef = useRef(escape);
  escapeRef.current = escape;
  useEffect(() => {
    // While expanded, Escape anywhere in the window reaches the graph first.
    if (!expanded) return;
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented || document.querySelector("[role=dialog][aria-modal=true]")) return;
      if (root.current?.contains(event.target as Node)) return;
      if (escapeRef.current()) event.preventDefault();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [expanded]);

  const stepRoute = (delta: number) =>
    setPath((state) => (state.stops ? { ...state, step: Math.max(0, Math.min(state.stops.length - 1, state.step + delta)) } : state));

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Escape") {
      if (escape()) {
        event.preventDefault();
        event.stopPropagation();
      }
      return;
    }
    const target = event.target as HTMLElement;
    const typing = target.tagName === "INPUT" || target.tagName === "SELECT" || target.tagName === "TEXTAREA";
    if (!typing && path.stops && path.stops.length > 1 && (event.key === "ArrowLeft" || event.key === "ArrowRight")) {
      event.preventDefault();
      stepRoute(event.key === "ArrowLeft" ? -1 : 1);
    }
  };

  // A layout is not on show until the engine that draws it has drawn the view: until then (the
  // painter not yet known, the view not yet sized) the view still reports that it is building.
  const viewPhase: Phase = !drawnOnce && phase === "ready" ? "building" : phase;
  let status: string | null = null;
  let empty: string | null = null;
  if (phase === "updating") status = pick(language, "Обновление графа…", "Updating graph…");
  else if (phase === "building" || props.pending) {
    if (!layout || layout.nodes.length === 0) status = pick(language, "Построение графа…", "Building graph…");
  }
  if (status === null && layout && layout.nodes.length === 0) empty = translate(language, props.notes.length > 0 ? "graphNoMatches" : "graphEmpty");
  const shown = layout ?? engine.current?.currentLayout() ?? null;
  const anyFilter = filtersSet(filters) || (searchInput.trim() !== "" && filters.search !== searchInput);
  const numbers = numberFormat(language);
  const chips = !local && groupColors ? tagChips(props.notes, look.colors) : [];
  const toggleTag = (tag: string) => changeFilters({ tag: filters.tag === tag ? "" : tag });
  const pinned = new Set(pins.map(([id]) => id));
  const linkHint = !local && !anyFilter && !picking && shown !== null && shown.nodes.length > 0 && shown.links.length === 0 && status === null;

  return (
    <div ref={root} className={`graph-view${expanded ? " graph-expanded" : ""}${local ? " graph-local" : ""}`} data-phase={viewPhase} data-center={center ?? undefined} onKeyDown={onKeyDown}>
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
      {linkHint && <div className="graph-hint">{pick(language, "Свяжите заметки через [[Название заметки]]", "Link notes using [[Note title]]")}</div>}
      {!local && !panelOpen && shown && exploring === null && (
        <FinderBar
          language={language}
          layout={shown}
          focused={focused}
          picking={picking}
          onChoose={(id) => {
            if (picking && focused) onPick(id);
            else engine.current?.focus(id);
          }}
          onClearFocus={() => {
            endPath();
            engine.current?.fit();
          }}
          onOpen={(node) => (node.path !== null ? props.onOpen(node.path) : props.onCreate(node.title))}
          onExplore={explore}
          onStartPath={startPath}
          dot={dot}
          onCancelPick={() => {
            setPicking(false);
            if (focused) engine.current?.fit();
          }}
        />
      )}
      {!local && focused && (picking || path.destination !== null) && shown && (
        <RoutePanel
          language={language}
          layout={shown}
          start={focused}
          destination={path.destination}
          stops={path.stops}
          searching={path.searching}
          step={path.step}
          picking={picking}
          onStep={(step) => setPath((state) => ({ ...state, step }))}
          onOpen={props.onOpen}
          onClose={() => {
            endPath();
            engine.current?.fit();
          }}
          onChange={startPath}
        />
      )}
      {!local && shown && (
        <div className="graph-summary">
          <span>
            {pick(language, "Узлы", "Nodes")} {numbers.format(shown.nodes.length)}
          </span>
          <span>
            {pick(language, "Связи", "Links")} {numbers.format(shown.links.length)}
          </span>
          {chips.map((chip) => (
            <button
              key={chip.group}
              type="button"
              className="graph-chip"
              aria-pressed={filters.tag === chip.group}
              onClick={() => toggleTag(chip.group)}
            >
              <span className="graph-dot" style={{ background: safeColour(chip.colour, BASE_COLOUR) }} />
              {`#${chip.group}`}
            </button>
          ))}
        </div>
      )}
      <div className="graph-tools">
        {!local && (
          <button type="button" onClick={() => graphExpansion.setExpanded(!expanded)}>
            {expanded ? pick(language, "Свернуть граф", "Exit expanded view") : pick(language, "Развернуть граф", "Expand graph")}
          </button>
        )}
        {anyFilter && (
          <button type="button" title={pick(language, "Сбросить фильтры", "Reset filters")} onClick={resetFilters}>
            {pick(language, "Сбросить", "Reset")}
          </button>
        )}
        <button type="button" aria-expanded={panelOpen} onClick={() => setPanelOpen(!panelOpen)}>
          {translate(language, "graphFilters")}
        </button>
      </div>
      {panelOpen && (
        <FilterPanel
          ref={panelRef}
          language={language}
          local={local}
          notes={props.notes}
          searchInput={searchInput}
          onSearch={setSearchInput}
          filters={filters}
          onFilters={changeFilters}
          anyFilter={anyFilter}
          onResetFilters={resetFilters}
          display={display}
          onDisplay={changeDisplay}
          groupColors={groupColors}
          onGroupColors={changeGroupColors}
          look={look}
          onLook={changeLook}
          onResetAppearance={resetAppearance}
          chips={chips}
          onChip={toggleTag}
          onFit={fitView}
          onClose={() => setPanelOpen(false)}
        />
      )}
      <div className="graph-dock">
        <button type="button" title={pick(language, "Уменьшить", "Zoom out")} aria-label={pick(language, "Уменьшить", "Zoom out")} onClick={() => engine.current?.zoomBy(1 / 1.35)}>
          −
        </button>
        <button type="button" title={pick(language, "Увеличить", "Zoom in")} aria-label={pick(language, "Увеличить", "Zoom in")} onClick={() => engine.current?.zoomBy(1.35)}>
          +
        </button>
        <button type="button" title={translate(language, "fitView")} aria-label={translate(language, "fitView")} onClick={fitView}>
          ⤢
        </button>
        {!local && (
          <button
            type="button"
            title={pick(language, "Мини-карта", "Minimap")}
            aria-label={pick(language, "Мини-карта", "Minimap")}
            aria-pressed={navigator}
            onClick={() => changeNavigator(!navigator)}
          >
            ▦
          </button>
        )}
        <MotionButton language={language} motion={motion} />
      </div>
      {!local && navigator && engine.current && shown && (
        <Minimap language={language} engine={engine.current} layout={shown} tint={tint} />
      )}
      {card && (
        <NodeCard
          request={card}
          language={language}
          global={!local}
          pinned={pinned.has(card.node.id)}
          view={{ width: engine.current?.width ?? 0, height: engine.current?.height ?? 0 }}
          tint={dot}
          readNote={props.readNote}
          onClose={() => setCard(null)}
          onOpen={(node) => {
            setCard(null);
            if (node.path !== null) props.onOpen(node.path);
            else props.onCreate(node.title);
          }}
          onFocus={(node) => {
            setCard(null);
            engine.current?.focus(node.id);
          }}
          onExplore={(node) => explore(node.id)}
          onPathFrom={(node) => {
            setCard(null);
            pathFrom(node);
          }}
          onPin={(node) => {
            setCard(null);
            if (pinned.has(node.id)) unpin(node.id);
            else pin(node);
          }}
        />
      )}
      {exploring !== null && shown && (
        <ExploreView
          language={language}
          layout={shown}
          start={exploring}
          motion={motion.on ? look.motion : 0}
          onOpen={props.onOpen}
          onClose={() => {
            setExploring(null);
            main.current?.focus();
          }}
        />
      )}
    </div>
  );
}

function MotionButton({ language, motion }: { language: string; motion: { paused: boolean; reduced: boolean } }) {
  if (motion.reduced) {
    const text = pick(language, "Движение отключено в системе", "Reduced motion enabled");
    return (
      <button type="button" disabled title={text} aria-label={text}>
        <Icon name="pauseMotion" size={16} />
      </button>
    );
  }
  const text = motion.paused ? pick(language, "Включить анимацию", "Enable motion") : pick(language, "Остановить анимацию", "Pause motion");
  return (
    <button type="button" title={text} aria-label={text} onClick={() => setGraphMotionPaused(!motion.paused)}>
      <Icon name={motion.paused ? "resumeMotion" : "pauseMotion"} size={16} />
    </button>
  );
}
