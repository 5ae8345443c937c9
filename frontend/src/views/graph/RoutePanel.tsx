import { pick } from "../../i18n";
import type { GraphLayout } from "./model";
import { routeWindow } from "./route";

export interface RoutePanelProps {
  language: string;
  layout: GraphLayout;
  start: string;
  destination: string | null;
  stops: string[] | null;
  searching: boolean;
  step: number;
  picking: boolean;
  onStep: (step: number) => void;
  onOpen: (path: string) => void;
  onClose: () => void;
  onChange: () => void;
}

// The shortest path's panel: the window of stops, stepping, and what to do when there is none.
export function RoutePanel(props: RoutePanelProps) {
  const { language, layout, stops, step } = props;
  const title = (id: string | null) => (id ? (layout.byId.get(id)?.title ?? id) : "");
  const body = () => {
    if (props.picking || props.destination === null) return null;
    if (!stops) {
      if (props.searching) return <p className="graph-caption">{pick(language, "Ищу путь…", "Finding path…")}</p>;
      return (
        <div className="graph-route-none">
          <p className="graph-route-none-title">{pick(language, "Связь не найдена", "No path found")}</p>
          <p className="graph-route-ends">{`${title(props.start)} → ${title(props.destination)}`}</p>
          <p className="graph-caption">
            {pick(
              language,
              "Проверьте фильтры. Учитываются ссылки в обе стороны между существующими заметками.",
              "Check your filters. Only links between existing notes count, in either direction.",
            )}
          </p>
        </div>
      );
    }
    const current = layout.byId.get(stops[step]);
    return (
      <>
        <ol className="graph-route-stops">
          {routeWindow(stops, step).map((stop) => (
            <li key={stop.id} aria-current={stop.number === step + 1 ? "step" : undefined}>
              <button type="button" onClick={() => props.onStep(stop.number - 1)}>
                <span className="graph-route-number" style={{ color: `hsl(${stop.hue} 80% 60%)` }}>
                  {stop.number}
                </span>
                <span>{title(stop.id)}</span>
              </button>
            </li>
          ))}
        </ol>
        <div className="graph-route-steps">
          <button
            type="button"
            aria-label={pick(language, "Предыдущая заметка", "Previous note")}
            title={pick(language, "Предыдущая заметка", "Previous note")}
            disabled={step <= 0}
            onClick={() => props.onStep(step - 1)}
          >
            ←
          </button>
          <span className="graph-route-counter">{`${step + 1} / ${stops.length}`}</span>
          <button
            type="button"
            aria-label={pick(language, "Следующая заметка", "Next note")}
            title={pick(language, "Следующая заметка", "Next note")}
            disabled={step >= stops.length - 1}
            onClick={() => props.onStep(step + 1)}
          >
            →
          </button>
        </div>
        {current?.path && (
          <button type="button" className="graph-route-open" onClick={() => props.onOpen(current.path!)}>
            {`${pick(language, "Открыть", "Open")} ${current.title}`}
          </button>
        )}
      </>
    );
  };
  return (
    <section className="graph-route" aria-label={pick(language, "Кратчайший путь", "Shortest path")}>
      <header>
        <h3>{pick(language, "Кратчайший путь", "Shortest path")}</h3>
        <p className="graph-caption">{pick(language, "По видимым заметкам, в обоих направлениях", "Visible notes, following links in either direction")}</p>
      </header>
      {body()}
      <div className="graph-route-actions">
        {props.destination !== null && (
          <button type="button" onClick={props.onChange}>
            {pick(language, "Выбрать другую цель", "Change destination")}
          </button>
        )}
        <button type="button" onClick={props.onClose}>
          {pick(language, "Закрыть маршрут", "Close route")}
        </button>
      </div>
    </section>
  );
}
