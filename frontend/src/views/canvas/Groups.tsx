// The board's cards and arrows in groups of a few dozen, each group memoised on its members. A
// change to one card renders that card's group and the groups holding its arrows, and passes over
// every other group with one comparison per member: a thousand cards and 1,500 arrows would
// otherwise cost an element and a comparison of its properties each at every frame of a drag.
// Each group is also a box of its own, so that moving one card lays out that group's cards only,
// and redrawing one arrow lays out and paints that group's curves only.

import { memo } from "react";
import { Card, Edge, type CardActions, type CardLabels } from "./Card";
import type { CanvasEdge, CanvasNode } from "./model";
import type { NoteCardTexts } from "./noteCards";

export const GROUP_SIZE = 64;

// `items` cut into runs of `size`, in order.
export function inGroups<T>(items: readonly T[], size = GROUP_SIZE): T[][] {
  const out: T[][] = [];
  for (let at = 0; at < items.length; at += size) out.push(items.slice(at, at + size));
  return out;
}

const sameMembers = <T,>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((item, i) => item === b[i]);

// Whether a change of the selected id from `a` to `b` touches any of `ids`.
const touches = (a: string | null, b: string | null, ids: readonly { id: string }[]) =>
  a === b || !ids.some((item) => item.id === a || item.id === b);

interface CardGroupProps {
  nodes: readonly CanvasNode[];
  selected: string | null;
  linking: string | null;
  labels: CardLabels;
  actions: CardActions;
  texts: NoteCardTexts;
  stamps: ReadonlyMap<string, number>;
}

export const CardGroup = memo(
  function CardGroup({ nodes, selected, linking, labels, actions, texts, stamps }: CardGroupProps) {
    return (
      <div className="canvas-card-group">
        {nodes.map((node) => (
          <Card
            key={node.id}
            node={node}
            selected={node.id === selected}
            linking={node.id === linking}
            labels={labels}
            actions={actions}
            texts={texts}
            stamp={node.type === "file" ? stamps.get(node.file!) : undefined}
          />
        ))}
      </div>
    );
  },
  (a, b) =>
    a.labels === b.labels &&
    a.actions === b.actions &&
    a.texts === b.texts &&
    sameMembers(a.nodes, b.nodes) &&
    touches(a.selected, b.selected, b.nodes) &&
    touches(a.linking, b.linking, b.nodes) &&
    (a.stamps === b.stamps || b.nodes.every((node) => node.type !== "file" || a.stamps.get(node.file!) === b.stamps.get(node.file!))),
);

interface EdgeGroupProps {
  edges: readonly CanvasEdge[];
  byId: ReadonlyMap<string, CanvasNode>;
  selected: string | null;
}

export const EdgeGroup = memo(
  function EdgeGroup({ edges, byId, selected }: EdgeGroupProps) {
    return (
      <svg className="canvas-edges" width="1" height="1" overflow="visible">
        {edges.map((edge) => (
          <Edge key={edge.id} edge={edge} from={byId.get(edge.fromNode)} to={byId.get(edge.toNode)} selected={edge.id === selected} />
        ))}
      </svg>
    );
  },
  (a, b) =>
    sameMembers(a.edges, b.edges) &&
    touches(a.selected, b.selected, b.edges) &&
    (a.byId === b.byId ||
      b.edges.every((edge) => a.byId.get(edge.fromNode) === b.byId.get(edge.fromNode) && a.byId.get(edge.toNode) === b.byId.get(edge.toNode))),
);
