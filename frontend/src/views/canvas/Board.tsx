// The board of a valid canvas: cards and arrows on a dot grid that pans and zooms. The camera lives
// outside React and moves one transformed layer, so panning and zooming draw no card again; a drag
// turns into at most one change (one whole file) per animation frame.

import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent } from "react";
import { useController, useView } from "../app/context";
import { Icon } from "../common/icons";
import type { CardActions, CardLabels } from "./Card";
import { CardGroup, EdgeGroup, inGroups } from "./Groups";
import {
  cardAt,
  centreOfView,
  clampZoom,
  cardMeets,
  HOME,
  moved,
  pinch,
  rectWithin,
  resized,
  screenToBoard,
  viewRect,
  wheelZoom,
  zoomAbout,
  type BoardRect,
  type Camera,
  type Point,
  type ViewBox,
} from "./geometry";
import {
  addEdge,
  addNoteCard,
  addTextCard,
  canConnect,
  CARD_COLORS,
  cardSize,
  removeEdge,
  removeNode,
  updateNode,
  type CanvasDoc,
  type CanvasNode,
} from "./model";
import { NoteCardTexts } from "./noteCards";
import { canvasText } from "./texts";

type Drag =
  | { kind: "pan"; start: Point; from: Camera }
  | { kind: "move"; id: string; start: Point; from: Point }
  | { kind: "resize"; id: string; start: Point; from: { width: number | undefined; height: number | undefined } }
  | { kind: "connect"; id: string; from: Point };

interface Pinch {
  distance: number;
  camera: Camera;
  midpoint: Point;
}

// Where a new card goes relative to the point it is made at: its top-left corner, so that the
// card's middle lands near the point.
const NEW_CARD_OFFSET = { x: 120, y: 60 };
const KEY_STEP = 10;
const GRID = 24;
// The drawn region around the view, and how close the view may come to its edge, in views.
const REGION_MARGIN = 0.5;
const REGION_SLACK = 0.25;
// How many cards coming into the drawn region are drawn in one frame.
const REVEAL_PER_FRAME = 24;

export interface BoardProps {
  path: string;
  doc: CanvasDoc;
  commit: (doc: CanvasDoc) => boolean;
}

const mod = (n: number, m: number) => (m > 0 && Number.isFinite(n) ? ((n % m) + m) % m : 0);
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

export function Board({ path, doc, commit }: BoardProps) {
  const controller = useController();
  const view = useView();
  const language = view.language;
  const [selectedCard, setSelectedCard] = useState<string | null>(null);
  const [selectedEdge, setSelectedEdge] = useState<string | null>(null);
  const [listOpen, setListOpen] = useState(false);
  const [linkFrom, setLinkFrom] = useState<string | null>(null);

  const viewport = useRef<HTMLDivElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const line = useRef<SVGLineElement>(null);
  const cover = useRef<HTMLDivElement>(null);
  const camera = useRef<Camera>(HOME);
  const drag = useRef<Drag | null>(null);
  const pointer = useRef<Point | null>(null);
  const frame = useRef(0);
  const touches = useRef(new Map<number, Point>());
  const pinching = useRef<Pinch | null>(null);
  const size = useRef({ width: 0, height: 0 });

  // The latest document, for changes made between two renderings (two frames of one drag).
  const current = useRef(doc);
  current.current = doc;
  const change = (next: CanvasDoc) => {
    if (next === current.current) return;
    if (commit(next)) current.current = next;
  };

  const box = (): ViewBox => {
    const rect = viewport.current?.getBoundingClientRect();
    return rect ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height } : { left: 0, top: 0, width: 0, height: 0 };
  };
  const boardPoint = (p: Point) => screenToBoard(p, box(), camera.current);

  // The camera moves two composited layers and repaints nothing while panning: the cards' layer,
  // and the dot grid, which is shifted by less than one tile so that it always covers the view.
  const applyCamera = () => {
    const { panX, panY, zoom } = camera.current;
    if (layer.current) layer.current.style.transform = `translate(${panX}px, ${panY}px) scale(${zoom})`;
    const tile = GRID * zoom;
    if (grid.current) {
      const size = `${tile}px ${tile}px`;
      if (grid.current.style.backgroundSize !== size) grid.current.style.backgroundSize = size;
      grid.current.style.transform = `translate(${mod(panX, tile)}px, ${mod(panY, tile)}px)`;
    }
    const el = viewport.current;
    if (!el) return;
    el.dataset.zoom = String(zoom);
    el.dataset.pan = `${panX},${panY}`;
    if (!region.current || !rectWithin(viewRect(camera.current, size.current, REGION_SLACK), region.current)) markFar(true);
    else if (reveals.current.length > 0) revealInView();
  };

  // Cards far outside the view are not drawn: they are neither laid out, painted nor hit-tested.
  // With a thousand cards, every frame of a gesture would otherwise rebuild the layers of all their
  // boxes, text boxes, titles and handles. The card holding the focus is always drawn, so that
  // zooming away from a card being typed in does not take its focus. The drawn region is the view
  // widened by half a view on every side, and it moves only once the view comes within a quarter
  // of a view of its edge, so that a pan or a zoom reveals a few cards now and then instead of
  // changing every frame.
  const region = useRef<BoardRect | null>(null);
  // The cards as last drawn, and which of them are marked far.
  const marked = useRef<{ nodes: readonly CanvasNode[]; far: Set<string> } | null>(null);
  const rendered = useRef<readonly CanvasNode[]>([]);
  const markFar = (moveRegion: boolean) => {
    const el = layer.current;
    const nodes = rendered.current;
    if (!el || size.current.width === 0) return;
    const before = marked.current;
    if (!moveRegion && region.current && before) {
      if (before.nodes === nodes) return;
      // Only the cards that changed since the last marking can have crossed the region's edge.
      if (before.nodes.length === nodes.length && nodes.every((node, i) => node === before.nodes[i] || node.id === before.nodes[i].id)) {
        for (let i = 0; i < nodes.length; i += 1) if (nodes[i] !== before.nodes[i]) markCard(el, nodes[i], before.far);
        marked.current = { nodes, far: before.far };
        return;
      }
    }
    if (moveRegion || !region.current) region.current = viewRect(camera.current, size.current, REGION_MARGIN);
    const drawn = region.current;
    const byId = new Map(nodes.map((node) => [node.id, node]));
    const far = new Set<string>();
    const focused = document.activeElement?.closest(".canvas-card");
    const shown = viewRect(camera.current, size.current, 0.1);
    reveals.current = [];
    for (const child of el.querySelectorAll<HTMLElement>(":scope > .canvas-card-group > .canvas-card")) {
      const id = child.dataset.cardId;
      const node = id === undefined ? undefined : byId.get(id);
      if (!node) continue;
      const isFar = child !== focused && !cardMeets(node, drawn);
      const wasFar = child.hasAttribute("data-far");
      if (isFar) {
        far.add(node.id);
        if (!wasFar) child.setAttribute("data-far", "");
      } else if (wasFar) {
        // A card coming into the view itself is drawn at once; one coming into the margin around
        // it is drawn a few at a time over the next frames, so that moving the region never draws
        // hundreds of cards within one frame.
        if (cardMeets(node, shown)) child.removeAttribute("data-far");
        else {
          far.add(node.id);
          reveals.current.push({ id: node.id, element: child, node });
        }
      }
    }
    marked.current = { nodes, far };
    if (reveals.current.length > 0 && revealFrame.current === 0) revealFrame.current = requestAnimationFrame(revealSome);
  };
  const reveals = useRef<{ id: string; element: HTMLElement; node: CanvasNode }[]>([]);
  // Cards still waiting to be drawn that the view has reached are drawn now.
  const revealInView = () => {
    const shown = viewRect(camera.current, size.current, 0.1);
    const far = marked.current?.far;
    reveals.current = reveals.current.filter(({ id, element, node }) => {
      if (!cardMeets(node, shown)) return true;
      far?.delete(id);
      element.removeAttribute("data-far");
      return false;
    });
  };
  const revealFrame = useRef(0);
  const revealSome = () => {
    revealFrame.current = 0;
    const far = marked.current?.far;
    for (const { id, element } of reveals.current.splice(0, REVEAL_PER_FRAME)) {
      far?.delete(id);
      element.removeAttribute("data-far");
    }
    if (reveals.current.length > 0) revealFrame.current = requestAnimationFrame(revealSome);
  };
  useEffect(
    () => () => {
      if (revealFrame.current !== 0) cancelAnimationFrame(revealFrame.current);
    },
    [],
  );
  const markCard = (el: HTMLElement, node: CanvasNode, far: Set<string>) => {
    const child = el.querySelector(`:scope > .canvas-card-group > [data-card-id="${CSS.escape(node.id)}"]`);
    const isFar = region.current !== null && !cardMeets(node, region.current) && !child?.contains(document.activeElement);
    if (isFar === far.has(node.id)) return;
    if (isFar) far.add(node.id);
    else far.delete(node.id);
    child?.toggleAttribute("data-far", isFar);
  };
  const setCamera = (next: Camera) => {
    camera.current = next;
    applyCamera();
  };

  // Note cards read their notes without opening them; the cards in view go first.
  const notesByPath = useRef(new Map<string, CanvasNode[]>());
  notesByPath.current = useMemo(() => {
    const map = new Map<string, CanvasNode[]>();
    for (const node of doc.nodes) if (node.type === "file") map.set(node.file!, [...(map.get(node.file!) ?? []), node]);
    return map;
  }, [doc.nodes]);
  const stamps = useMemo(() => new Map(view.index.notes.map((note) => [note.path, note.modified_ms])), [view.index.notes]);
  const stampsRef = useRef(stamps);
  stampsRef.current = stamps;
  const [texts] = useState(
    () =>
      new NoteCardTexts(
        (file) => controller.readNoteText(file),
        (file) => stampsRef.current.get(file),
        () => {
          // The view's size as last observed: measuring here would force a layout for each read.
          const shown = viewRect(camera.current, size.current);
          return (file) => (notesByPath.current.get(file) ?? []).some((node) => cardMeets(node, shown));
        },
      ),
  );
  useEffect(() => () => texts.dispose(), [texts]);

  // Stable for the board's lifetime, so that the memoised cards keep their props.
  const actions = useMemo<CardActions>(
    () => ({
      text: (id, text) => change(updateNode(current.current, id, { text })),
      open: (file) => void controller.openNote(file),
      focus: (id) => {
        setSelectedCard(id);
        setSelectedEdge(null);
      },
    }),
    [],
  );
  const labels = useMemo<CardLabels>(
    () => ({
      card: canvasText(language, "card"),
      placeholder: controller.t("canvasCardPlaceholder"),
      open: controller.t("openNote"),
      connect: canvasText(language, "dragToConnect"),
    }),
    [language],
  );

  const select = (card: string | null, edge: string | null = null) => {
    setSelectedCard(card);
    setSelectedEdge(edge);
  };

  const addCardAt = (p: Point) => {
    const made = addTextCard(current.current, { x: p.x - NEW_CARD_OFFSET.x, y: p.y - NEW_CARD_OFFSET.y }, Date.now());
    change(made.doc);
    select(made.id);
  };
  const addNoteAt = (file: string) => {
    const c = centreOfView(camera.current);
    const made = addNoteCard(current.current, { x: c.x - NEW_CARD_OFFSET.x, y: c.y - NEW_CARD_OFFSET.y }, file, Date.now());
    change(made.doc);
    select(made.id);
    setListOpen(false);
  };
  const deleteSelected = () => {
    if (selectedCard) change(removeNode(current.current, selectedCard));
    else if (selectedEdge) change(removeEdge(current.current, selectedEdge));
    select(null);
    setLinkFrom(null);
  };

  // ---- Dragging: one step per animation frame, from the latest pointer position ----

  const step = () => {
    frame.current = 0;
    const d = drag.current;
    const p = pointer.current;
    if (!d || !p) return;
    const zoom = camera.current.zoom;
    if (d.kind === "pan") {
      setCamera({ ...d.from, panX: d.from.panX + p.x - d.start.x, panY: d.from.panY + p.y - d.start.y });
    } else if (d.kind === "move") {
      change(updateNode(current.current, d.id, moved(d.from, p.x - d.start.x, p.y - d.start.y, zoom)));
    } else if (d.kind === "resize") {
      change(updateNode(current.current, d.id, resized(d.from, p.x - d.start.x, p.y - d.start.y, zoom)));
    } else {
      const to = boardPoint(p);
      line.current?.setAttribute("x2", String(to.x));
      line.current?.setAttribute("y2", String(to.y));
    }
  };
  const schedule = () => {
    if (frame.current === 0) frame.current = requestAnimationFrame(step);
  };
  const cancelFrame = () => {
    if (frame.current !== 0) cancelAnimationFrame(frame.current);
    frame.current = 0;
  };
  useEffect(() => cancelFrame, []);

  const hideLine = () => line.current?.setAttribute("visibility", "hidden");

  // While a gesture runs an empty cover lies over the board: every move would otherwise hit-test
  // a thousand cards and the arrows' curves, and change their hover, for events that go to the
  // captured viewport anyway. Where a connection ends is found from the geometry, not the element.
  // Showing one element recomputes no card's style, as turning off the cards' pointer would.
  const gesture = (running: boolean) => {
    if (cover.current) cover.current.hidden = !running;
  };

  // Wheel zooming has no end of its own; the cover it puts up goes with the pointer's next move
  // or press. Until then each wheel event, and the browser's hover update after each zoom, finds
  // the cover at once instead of searching the cards and the arrows' curves under the pointer.
  const wheeling = useRef(false);
  const wheelAt = useRef<Point>({ x: 0, y: 0 });
  const endWheel = () => {
    wheeling.current = false;
    if (!drag.current && !pinching.current) gesture(false);
  };

  const endDrag = (at: Point | null) => {
    cancelFrame();
    if (at) {
      pointer.current = at;
      step();
    }
    const d = drag.current;
    drag.current = null;
    gesture(false);
    if (d?.kind === "connect") {
      hideLine();
      if (at) {
        const target = cardAt(current.current.nodes, boardPoint(at));
        if (target && canConnect(current.current, d.id, target.id)) change(addEdge(current.current, d.id, target.id, Date.now()));
      }
    }
  };

  const startPinch = () => {
    cancelFrame();
    drag.current = null;
    hideLine();
    gesture(true);
    const [a, b] = [...touches.current.values()];
    pinching.current = { distance: distance(a, b), camera: camera.current, midpoint: { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 } };
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    const at = { x: event.clientX, y: event.clientY };
    let target = event.target as Element;
    if (wheeling.current) {
      // The press landed on the cover left by the wheel: what lies under it is what was pressed.
      endWheel();
      target = document.elementFromPoint(at.x, at.y) ?? target;
    }
    if (target.closest(".canvas-toolbar, .canvas-note-list")) return;
    if (event.pointerType === "touch") {
      touches.current.set(event.pointerId, at);
      viewport.current?.setPointerCapture(event.pointerId);
      if (touches.current.size === 2) {
        startPinch();
        return;
      }
      if (touches.current.size > 2) return;
    } else if (event.button !== 0) {
      return;
    }
    const edge = target.closest("[data-edge-id]");
    if (edge) {
      select(null, edge.getAttribute("data-edge-id"));
      return;
    }
    const cardElement = target.closest<HTMLElement>("[data-card-id]");
    if (cardElement) {
      const id = cardElement.dataset.cardId!;
      const node = current.current.nodes.find((n) => n.id === id);
      select(id);
      if (!node || target.closest("button, textarea")) return;
      const part = target.closest("[data-part]")?.getAttribute("data-part");
      if (part === "header") drag.current = { kind: "move", id, start: at, from: { x: node.x, y: node.y } };
      else if (part === "resize") drag.current = { kind: "resize", id, start: at, from: { width: node.width, height: node.height } };
      else if (part === "port") {
        const { width, height } = cardSize(node);
        const from = { x: node.x + width, y: node.y + height / 2 };
        drag.current = { kind: "connect", id, from };
        const l = line.current;
        if (l) {
          for (const [name, value] of [["x1", from.x], ["y1", from.y], ["x2", from.x], ["y2", from.y]] as const) l.setAttribute(name, String(value));
          l.setAttribute("visibility", "visible");
        }
      }
      if (drag.current) {
        gesture(true);
        event.preventDefault();
        viewport.current?.setPointerCapture(event.pointerId);
        if (part === "header") cardElement.querySelector<HTMLElement>("[data-part=header]")?.focus({ preventScroll: true });
      }
      return;
    }
    select(null);
    setListOpen(false);
    setLinkFrom(null);
    drag.current = { kind: "pan", start: at, from: camera.current };
    gesture(true);
    viewport.current?.setPointerCapture(event.pointerId);
    viewport.current?.focus({ preventScroll: true });
    event.preventDefault();
  };

  const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
    // The browser sends a move of its own after each zoom, with the pointer where it was.
    if (wheeling.current && (event.clientX !== wheelAt.current.x || event.clientY !== wheelAt.current.y)) endWheel();
    const at = { x: event.clientX, y: event.clientY };
    if (event.pointerType === "touch" && touches.current.has(event.pointerId)) {
      touches.current.set(event.pointerId, at);
      const start = pinching.current;
      if (start && touches.current.size >= 2) {
        const [a, b] = [...touches.current.values()];
        setCamera(pinch(start, distance(a, b), box()));
        return;
      }
    }
    if (!drag.current) return;
    pointer.current = at;
    schedule();
  };

  const onPointerUp = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.pointerType === "touch") {
      touches.current.delete(event.pointerId);
      if (pinching.current) {
        // Lifting a finger ends the pinch and any drag together.
        pinching.current = null;
        drag.current = null;
        gesture(false);
        cancelFrame();
        return;
      }
    }
    if (drag.current) endDrag(event.type === "pointercancel" ? null : { x: event.clientX, y: event.clientY });
  };

  useEffect(() => {
    const el = viewport.current;
    if (!el) return;
    size.current = { width: el.clientWidth, height: el.clientHeight };
    applyCamera();
    const observer =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver(() => {
            size.current = { width: el.clientWidth, height: el.clientHeight };
            markFar(true);
          });
    observer?.observe(el);
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      wheelAt.current = { x: event.clientX, y: event.clientY };
      if (!drag.current && !pinching.current && !wheeling.current) {
        wheeling.current = true;
        gesture(true);
      }
      setCamera(wheelZoom(camera.current, event.deltaY, { x: event.clientX, y: event.clientY }, box()));
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => {
      observer?.disconnect();
      el.removeEventListener("wheel", onWheel);
    };
  }, []);

  const zoomAtCentre = (factor: number) => {
    const b = box();
    setCamera(zoomAbout(camera.current, clampZoom(camera.current.zoom * factor), { x: b.left + b.width / 2, y: b.top + b.height / 2 }, b));
  };

  const onKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    const target = event.target as Element;
    if (target.closest("textarea, input, .canvas-note-list")) return;
    const node = selectedCard ? current.current.nodes.find((n) => n.id === selectedCard) : undefined;
    const arrows: Record<string, Point> = { ArrowLeft: { x: -1, y: 0 }, ArrowRight: { x: 1, y: 0 }, ArrowUp: { x: 0, y: -1 }, ArrowDown: { x: 0, y: 1 } };
    let handled = true;
    if (event.key === "Delete" || event.key === "Backspace") {
      if (selectedCard || selectedEdge) deleteSelected();
      else handled = false;
    } else if (event.key === "Escape") {
      setLinkFrom(null);
      setListOpen(false);
      select(null);
    } else if (node && arrows[event.key]) {
      const { x, y } = arrows[event.key];
      if (event.shiftKey) change(updateNode(current.current, node.id, resized(node, x * KEY_STEP, y * KEY_STEP, 1)));
      else change(updateNode(current.current, node.id, { x: node.x + x * KEY_STEP, y: node.y + y * KEY_STEP }));
    } else if (node && event.code === "KeyC" && !event.ctrlKey && !event.metaKey && !event.altKey) {
      // Connecting from the keyboard: C marks the selected card, Enter on another card links them.
      setLinkFrom(node.id);
    } else if (node && event.key === "Enter" && linkFrom && linkFrom !== node.id) {
      change(addEdge(current.current, linkFrom, node.id, Date.now()));
      setLinkFrom(null);
    } else if (event.key === "+" || event.key === "=") {
      zoomAtCentre(1.1);
    } else if (event.key === "-") {
      zoomAtCentre(0.9);
    } else if (event.key === "0") {
      setCamera(HOME);
    } else {
      handled = false;
    }
    if (handled) event.preventDefault();
  };

  const byId = useMemo(() => new Map(doc.nodes.map((node) => [node.id, node])), [doc.nodes]);
  const cardGroups = useMemo(() => inGroups(doc.nodes), [doc.nodes]);
  const edgeGroups = useMemo(() => inGroups(doc.edges), [doc.edges]);
  // A card added, moved or resized may have crossed the drawn region's edge.
  useLayoutEffect(() => {
    rendered.current = doc.nodes;
    markFar(false);
  }, [doc.nodes]);
  const notes = view.index.notes;
  const t = controller.t.bind(controller);

  return (
    <div className="canvas-view" data-path={path}>
      <div
        className="canvas-toolbar"
        role="toolbar"
        aria-label={canvasText(language, "board")}
        onPointerDown={(event) => event.stopPropagation()}
        onDoubleClick={(event) => event.stopPropagation()}
      >
        <button type="button" className="canvas-add-card" onClick={() => addCardAt(centreOfView(camera.current))}>
          {t("canvasAddCard")}
        </button>
        <button type="button" className="canvas-add-note" aria-expanded={listOpen} onClick={() => setListOpen((open) => !open)}>
          {t("canvasAddNote")}
        </button>
        {selectedCard && (
          <div className="canvas-colours" role="group" aria-label={canvasText(language, "colour")}>
            {CARD_COLORS.map((colour) => (
              <button
                key={colour}
                type="button"
                className="canvas-colour"
                data-color={colour}
                aria-label={colour}
                title={colour}
                style={{ background: colour }}
                onClick={() => change(updateNode(current.current, selectedCard, { color: colour }))}
              />
            ))}
          </div>
        )}
        {(selectedCard || selectedEdge) && (
          <button type="button" className="canvas-delete" onClick={deleteSelected}>
            {t("canvasDeleteSelected")}
          </button>
        )}
        <button type="button" className="icon canvas-fit" title={t("fitView")} aria-label={t("fitView")} onClick={() => setCamera(HOME)}>
          <Icon name="collapseAll" size={14} />
        </button>
        {listOpen && (
          <div className="canvas-note-list" role="listbox">
            {notes.length === 0 && <p className="muted">{canvasText(language, "noNotes")}</p>}
            {notes.map((note) => (
              <button key={note.path} type="button" role="option" aria-selected={false} data-path={note.path} onClick={() => addNoteAt(note.path)}>
                {note.title}
              </button>
            ))}
          </div>
        )}
      </div>
      <div
        ref={viewport}
        className="canvas-viewport"
        tabIndex={0}
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
        onKeyDown={onKeyDown}
        onDoubleClick={(event) => {
          if ((event.target as Element).closest("[data-card-id], [data-edge-id]")) return;
          addCardAt(boardPoint({ x: event.clientX, y: event.clientY }));
        }}
      >
        <div ref={grid} className="canvas-grid" />
        <div ref={layer} className="canvas-layer">
          {edgeGroups.map((edges, i) => (
            <EdgeGroup key={i} edges={edges} byId={byId} selected={selectedEdge} />
          ))}
          <svg className="canvas-edges" width="1" height="1" overflow="visible">
            <line ref={line} className="canvas-connect-line" visibility="hidden" />
          </svg>
          {cardGroups.map((nodes, i) => (
            <CardGroup
              key={i}
              nodes={nodes}
              selected={selectedCard}
              linking={linkFrom}
              labels={labels}
              actions={actions}
              texts={texts}
              stamps={stamps}
            />
          ))}
        </div>
        <div ref={cover} className="canvas-cover" hidden />
        <div className="canvas-hint muted">{t("canvasDoubleClickHint")}</div>
      </div>
    </div>
  );
}
