// Builds small laid-out graphs from note descriptions for the view's unit tests.

import type { NoteMeta } from "../../api/types";
import { LinkIndex } from "../../lib/links";
import { runNow } from "../../lib/sliced";
import type { Scene } from "./draw";
import { DEFAULT_FILTERS, layoutRequestTask, verticesTask, type GraphFilters, type GraphLayout } from "./model";

export function testNote(path: string, links: string[] = [], tags: string[] = []): NoteMeta {
  return {
    path,
    title: path.replace(/^.*\//, "").replace(/\.md$/, ""),
    headings: [],
    wikilinks: links.map((target, line) => ({ target, alias: null, heading: null, line, context: "" })),
    tags,
    aliases: [],
    frontmatter: [],
    modified_ms: 0,
    word_count: 0,
  };
}

export function testLayout(notes: NoteMeta[], filters: Partial<GraphFilters> = {}): GraphLayout {
  const vertices = runNow(verticesTask(new LinkIndex(notes)));
  return runNow(
    layoutRequestTask({ vertices, filters: { ...DEFAULT_FILTERS, ...filters }, previous: null, anchors: new Map(), repel: 240, distance: 105 }),
  );
}

// A scene on an 800 × 600 view in the dark scheme with every option at its default.
export function testScene(layout: GraphLayout, change: Partial<Scene> = {}): Scene {
  return {
    layout,
    camera: { x: 400, y: 300, zoom: 1 },
    width: 800,
    height: 600,
    dpr: 1,
    palette: { accent: "#8b5cf6", text: "#ececf1", muted: "#979bad", sky: "#1c1d20", light: false },
    look: { size: 100, stroke: 100, motion: 100 },
    focus: null,
    hovered: null,
    center: null,
    active: null,
    showLabels: true,
    showArrows: true,
    colorGroups: true,
    tint: null,
    floating: new Map(),
    moving: false,
    route: null,
    spatial: null,
    ...change,
  };
}
