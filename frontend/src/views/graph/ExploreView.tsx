import { useEffect, useRef, useState } from "react";
import { pick } from "../../i18n";
import { isAbortError, runSliced } from "../../lib/sliced";
import {
  columnPosition,
  directionText,
  ExploreHistory,
  GROUPS_PER_PAGE,
  ITEMS_PER_PAGE,
  neighbourGroupsTask,
  pageOf,
  type ExploreGroup,
  type ExploreState,
} from "./explore";
import { BASE_COLOUR, safeColour } from "./filters";
import type { GraphLayout } from "./model";

export interface ExploreViewProps {
  language: string;
  layout: GraphLayout;
  start: string;
  // The motion setting in percent, or 0 when motion is off.
  motion: number;
  onOpen: (path: string) => void;
  onClose: () => void;
}

const fresh = (node: string): ExploreState => ({ node, group: null, page: 0, groupPage: 0, closed: false });

// A note's neighbours grouped by tag or folder, over the canvas (whose engine is suspended meanwhile).
export function ExploreView(props: ExploreViewProps) {
  const { language, layout, motion } = props;
  const history = useRef(new ExploreHistory(fresh(props.start)));
  const [state, setState] = useState<ExploreState>(history.current.current);
  const [groups, setGroups] = useState<ExploreGroup[] | null>(null);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    root.current?.querySelector<HTMLButtonElement>("button")?.focus();
  }, []);

  useEffect(() => {
    setGroups(null);
    const controller = new AbortController();
    runSliced(neighbourGroupsTask(layout, state.node, language), { signal: controller.signal }).then(setGroups, (error) => {
      if (!isAbortError(error)) throw error;
    });
    return () => controller.abort();
  }, [layout, state.node, language]);

  const go = (next: ExploreState) => {
    history.current.go(next);
    setState(next);
  };
  const back = () => setState({ ...history.current.back(props.start) });

  const node = layout.byId.get(state.node);
  const groupPage = pageOf(groups ?? [], state.groupPage, GROUPS_PER_PAGE);
  const open = groups?.find((group) => group.key === state.group) ?? null;
  const itemPage = open ? pageOf(open.items, state.page, ITEMS_PER_PAGE) : null;
  const pulse = motion > 0 ? `${(2.4 * 100) / motion}s` : null;

  const pager = (page: { page: number; pages: number }, change: (page: number) => void) =>
    page.pages > 1 && (
      <div className="graph-pager">
        <button type="button" disabled={page.page === 0} onClick={() => change(page.page - 1)}>
          {pick(language, "Назад", "Previous")}
        </button>
        <span>{`${page.page + 1} / ${page.pages}`}</span>
        <button type="button" disabled={page.page >= page.pages - 1} onClick={() => change(page.page + 1)}>
          {pick(language, "Дальше", "Next")}
        </button>
      </div>
    );

  const lines: Array<{ from: [number, number]; to: [number, number]; colour: string }> = [];
  groupPage.items.forEach((group, i) => lines.push({ from: [16, 50], to: [48, columnPosition(i, groupPage.items.length)], colour: group.colour }));
  if (open && itemPage) {
    const at = groupPage.items.indexOf(open);
    const fromY = at >= 0 ? columnPosition(at, groupPage.items.length) : 50;
    itemPage.items.forEach((item, i) => lines.push({ from: [52, fromY], to: [82, columnPosition(i, itemPage.items.length)], colour: item.node.color }));
  }

  return (
    <div ref={root} className="graph-explore" role="region" aria-label={pick(language, "Исследование связей", "Explore connections")}>
      <header>
        <h3>{pick(language, "Исследование связей", "Explore connections")}</h3>
        <button type="button" onClick={back}>
          {pick(language, "Шаг назад", "Back")}
        </button>
        <button type="button" onClick={props.onClose}>
          {pick(language, "Вернуться к графу", "Return to graph")}
        </button>
      </header>
      <div className="graph-explore-stage">
        <svg className="graph-explore-lines" viewBox="0 0 100 100" preserveAspectRatio="none" aria-hidden="true">
          {lines.map((line, i) => (
            <line
              key={`${state.node}-${state.group}-${i}`}
              x1={line.from[0]}
              y1={line.from[1]}
              x2={line.to[0]}
              y2={line.to[1]}
              stroke={safeColour(line.colour, BASE_COLOUR)}
              className={pulse ? "graph-explore-pulse" : undefined}
              style={pulse ? { animationDuration: pulse } : undefined}
              vectorEffect="non-scaling-stroke"
            />
          ))}
        </svg>
        <div className="graph-explore-source" style={{ top: "50%" }}>
          <strong>{node?.title ?? state.node}</strong>
          {node?.path && (
            <button type="button" onClick={() => props.onOpen(node.path!)}>
              {pick(language, "Открыть", "Open")}
            </button>
          )}
        </div>
        {groups === null && <p className="graph-explore-status">{pick(language, "Собираю связи…", "Loading links…")}</p>}
        {groups !== null && groups.length === 0 && <p className="graph-explore-status">{pick(language, "В этом графе нет связанных заметок", "No linked notes in this graph")}</p>}
        <div className="graph-explore-groups">
          {groupPage.items.map((group, i) => (
            <button
              key={group.key}
              type="button"
              className="graph-explore-group"
              aria-expanded={group.key === state.group}
              style={{ top: `${columnPosition(i, groupPage.items.length)}%` }}
              onClick={() => go({ ...state, group: group.key === state.group ? null : group.key, page: 0 })}
            >
              <span className="graph-dot" style={{ background: safeColour(group.colour, BASE_COLOUR) }} />
              <span>{group.label}</span>
              <span className="graph-row-degree">{group.items.length}</span>
            </button>
          ))}
          {pager(groupPage, (page) => go({ ...state, groupPage: page, group: null, page: 0 }))}
        </div>
        {open && itemPage && (
          <div className="graph-explore-items">
            {itemPage.items.map((item, i) => (
              <button
                key={item.node.id}
                type="button"
                className="graph-explore-item"
                style={{ top: `${columnPosition(i, itemPage.items.length)}%` }}
                title={`${directionText(item.direction, language)} · ${item.node.path ?? ""}`}
                onClick={() => go(fresh(item.node.id))}
              >
                <span className="graph-explore-item-title">{item.node.title}</span>
                <span className="graph-caption">{`${directionText(item.direction, language)} · ${item.node.path ?? ""}`}</span>
              </button>
            ))}
            {pager(itemPage, (page) => go({ ...state, page }))}
          </div>
        )}
      </div>
    </div>
  );
}
