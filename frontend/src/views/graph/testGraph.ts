// Builds small laid-out graphs from note descriptions for the view's unit tests.

import type { NoteMeta } from "../../api/types";
import { LinkIndex } from "../../lib/links";
import { runNow } from "../../lib/sliced";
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
