import { forwardRef, useId, useMemo, useState } from "react";
import type { NoteMeta } from "../../api/types";
import { pick, translate } from "../../i18n";
import type { GraphDisplay, GraphLookSettings } from "../../state/graphSettings";
import { BASE_COLOUR, colourGroups, safeColour, selectOptions, tagChoices, tagSuggestions, type TagChip, type ViewFilters } from "./filters";
import { tagGroupColor } from "./model";

export interface FilterPanelProps {
  language: string;
  local: boolean;
  notes: readonly NoteMeta[];
  searchInput: string;
  onSearch: (text: string) => void;
  filters: ViewFilters;
  onFilters: (change: Partial<ViewFilters>) => void;
  anyFilter: boolean;
  onResetFilters: () => void;
  display: GraphDisplay;
  onDisplay: (change: Partial<GraphDisplay>) => void;
  groupColors: boolean;
  onGroupColors: (on: boolean) => void;
  look: GraphLookSettings;
  onLook: (look: GraphLookSettings) => void;
  onResetAppearance: () => void;
  chips: TagChip[];
  onChip: (group: string) => void;
  onFit: () => void;
  onClose: () => void;
}

function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="graph-toggle">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>{label}</span>
    </label>
  );
}

function Slider(props: { label: string; value: number; min: number; max: number; step?: number; unit?: string; onChange: (value: number) => void }) {
  return (
    <label className="graph-slider">
      <span>
        {props.label} <output>{`${props.value}${props.unit ?? ""}`}</output>
      </span>
      <input type="range" aria-label={props.label} min={props.min} max={props.max} step={props.step ?? 1} value={props.value} onChange={(event) => props.onChange(Number(event.target.value))} />
    </label>
  );
}

function TagChoice({ language, notes, value, onChange }: { language: string; notes: readonly NoteMeta[]; value: string; onChange: (tag: string) => void }) {
  const choices = useMemo(() => tagChoices(notes, language), [notes, language]);
  const [typed, setTyped] = useState(value);
  // The graph tab and the local graph may both show a panel: each list needs its own id.
  const listId = useId();
  const label = pick(language, "Фильтр по тегу", "Filter by tag");
  if (choices.kind === "select") {
    return (
      <label className="graph-field">
        <span>{label}</span>
        <select value={value} onChange={(event) => onChange(event.target.value)}>
          <option value="">{translate(language, "allTags")}</option>
          {selectOptions(choices.tags, value).map((tag) => (
            <option key={tag} value={tag}>{`#${tag}`}</option>
          ))}
        </select>
      </label>
    );
  }
  const suggestions = tagSuggestions(choices.tags, typed);
  return (
    <label className="graph-field">
      <span>{label}</span>
      <input
        type="search"
        list={listId}
        value={typed}
        placeholder={translate(language, "allTags")}
        onChange={(event) => {
          setTyped(event.target.value);
          const tag = event.target.value.trim().replace(/^#/, "");
          if (tag === "" || choices.tags.includes(tag)) onChange(tag);
        }}
      />
      <datalist id={listId}>
        {suggestions.map((tag) => (
          <option key={tag} value={tag} />
        ))}
      </datalist>
    </label>
  );
}

const GROUPS_PER_PAGE = 12;

function Appearance(props: FilterPanelProps) {
  const { language, look, notes } = props;
  const groups = useMemo(() => colourGroups(notes), [notes]);
  const [page, setPage] = useState(0);
  const [query, setQuery] = useState("");
  const matching = query.trim() === "" ? groups : groups.filter((group) => group.toLowerCase().includes(query.trim().toLowerCase()));
  const pages = Math.max(1, Math.ceil(matching.length / GROUPS_PER_PAGE));
  const at = Math.min(page, pages - 1);
  const shown = matching.slice(at * GROUPS_PER_PAGE, at * GROUPS_PER_PAGE + GROUPS_PER_PAGE);
  const setColour = (group: string, colour: string) => {
    if (!/^#[0-9a-fA-F]{6}$/.test(colour)) return;
    props.onLook({ ...look, colors: { ...look.colors, [group]: colour } });
  };
  return (
    <fieldset className="graph-appearance">
      <legend>{pick(language, "Оформление", "Appearance")}</legend>
      <Slider label={pick(language, "Размер узлов", "Node size")} value={look.size} min={60} max={180} step={5} unit="%" onChange={(size) => props.onLook({ ...look, size })} />
      <Slider label={pick(language, "Толщина связей", "Line width")} value={look.stroke} min={40} max={240} step={5} unit="%" onChange={(stroke) => props.onLook({ ...look, stroke })} />
      <Slider
        label={pick(language, "Интенсивность движения", "Motion intensity")}
        value={look.motion}
        min={25}
        max={175}
        step={5}
        unit="%"
        onChange={(motion) => props.onLook({ ...look, motion })}
      />
      <label className="graph-colour">
        <input type="color" value={safeColour(look.colors[""], BASE_COLOUR)} onChange={(event) => setColour("", event.target.value)} />
        <span>{pick(language, "Основной", "Base")}</span>
      </label>
      {groups.length > GROUPS_PER_PAGE && (
        <input
          type="search"
          className="graph-group-search"
          placeholder={pick(language, "Найти группу", "Find a group")}
          aria-label={pick(language, "Найти группу", "Find a group")}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setPage(0);
          }}
        />
      )}
      {matching.length === 0 && groups.length > 0 && <p className="graph-caption">{pick(language, "Группа не найдена", "No matching group")}</p>}
      {shown.map((group) => (
        <label key={group} className="graph-colour">
          <input type="color" value={safeColour(look.colors[group], safeColour(tagGroupColor([group]), BASE_COLOUR))} onChange={(event) => setColour(group, event.target.value)} />
          <span>{`#${group}`}</span>
        </label>
      ))}
      {pages > 1 && (
        <div className="graph-pager">
          <button type="button" disabled={at === 0} onClick={() => setPage(at - 1)}>
            {pick(language, "Предыдущие группы", "Previous groups")}
          </button>
          <span>{`${at + 1} / ${pages}`}</span>
          <button type="button" disabled={at >= pages - 1} onClick={() => setPage(at + 1)}>
            {pick(language, "Следующие группы", "Next groups")}
          </button>
        </div>
      )}
      <button type="button" onClick={props.onResetAppearance}>
        {pick(language, "Сбросить оформление", "Reset appearance")}
      </button>
    </fieldset>
  );
}

// The filter panel: what is drawn, how, and with which forces.
export const FilterPanel = forwardRef<HTMLDivElement, FilterPanelProps>(function FilterPanel(props, ref) {
  const { language, local, filters, display } = props;
  const t = (key: string) => translate(language, key);
  return (
    <div ref={ref} className="graph-panel" role="region" aria-label={t("graphFilters")}>
      <header>
        <h3>{t("graphFilters")}</h3>
        <button type="button" aria-label={t("close")} title={t("close")} onClick={props.onClose}>
          ×
        </button>
      </header>
      {!local && (
        <>
          <input
            type="search"
            className="graph-search"
            placeholder={t("graphSearch")}
            aria-label={t("graphSearch")}
            value={props.searchInput}
            onChange={(event) => props.onSearch(event.target.value)}
          />
          <TagChoice language={language} notes={props.notes} value={filters.tag} onChange={(tag) => props.onFilters({ tag })} />
          <Toggle label={t("showOrphans")} checked={filters.showOrphans} onChange={(showOrphans) => props.onFilters({ showOrphans })} />
        </>
      )}
      <Toggle label={t("showUnresolved")} checked={filters.showUnresolved} onChange={(showUnresolved) => props.onFilters({ showUnresolved })} />
      <Toggle label={t("showLabels")} checked={display.showLabels} onChange={(showLabels) => props.onDisplay({ showLabels })} />
      <Toggle label={t("showArrows")} checked={display.showArrows} onChange={(showArrows) => props.onDisplay({ showArrows })} />
      <Toggle label={t("colorGroups")} checked={props.groupColors} onChange={props.onGroupColors} />
      <Appearance {...props} />
      {local && <Slider label={t("graphDepth")} value={display.localDepth} min={1} max={3} onChange={(localDepth) => props.onDisplay({ localDepth })} />}
      <Slider label={t("repelForce")} value={display.repelForce} min={80} max={450} onChange={(repelForce) => props.onDisplay({ repelForce })} />
      <Slider label={t("linkDistance")} value={display.linkDistance} min={50} max={200} onChange={(linkDistance) => props.onDisplay({ linkDistance })} />
      {!local && props.groupColors && props.chips.length > 0 && (
        <div className="graph-legend">
          {props.chips.map((chip) => (
            <button key={chip.group} type="button" className="graph-chip" aria-pressed={filters.tag === chip.group} onClick={() => props.onChip(chip.group)}>
              <span className="graph-dot" style={{ background: safeColour(chip.colour, BASE_COLOUR) }} />
              {`#${chip.group}`}
            </button>
          ))}
        </div>
      )}
      {props.anyFilter && (
        <button type="button" onClick={props.onResetFilters}>
          {pick(language, "Сбросить фильтры", "Reset filters")}
        </button>
      )}
      <button type="button" onClick={props.onFit}>
        {t("fitView")}
      </button>
    </div>
  );
});
