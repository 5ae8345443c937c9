// The calendar of the left sidebar: a Monday-first month grid with the today mark and a dot on
// each day that has a daily note; a day opens (or creates) its daily note. The shown month is the
// component's own state, so it is kept while the panel stays open.

import { useMemo, useState } from "react";
import { calendarGrid, dailyDates, dateText, monthTitle, stepMonth, weekdayNames } from "../../lib/daily";
import { useController, useView } from "../app/context";
import { Icon } from "../common/icons";
import "./calendar.css";

export function CalendarView() {
  const controller = useController();
  const view = useView();
  const { language } = view;
  const today = dateText(new Date());
  const [shown, setShown] = useState(() => {
    const now = new Date();
    return { year: now.getFullYear(), month: now.getMonth() };
  });
  const cells = useMemo(() => calendarGrid(shown.year, shown.month), [shown]);
  const dates = useMemo(() => dailyDates(view.index.notes, view.settings.daily_notes_folder), [view.index.notes, view.settings.daily_notes_folder]);
  const step = (by: number) => setShown((current) => stepMonth(current.year, current.month, by));
  return (
    <div className="calendar">
      <div className="calendar-head">
        <button type="button" className="icon" aria-label={controller.t("calendarPreviousMonth")} title={controller.t("calendarPreviousMonth")} onClick={() => step(-1)}>
          <Icon name="previousMonth" size={16} />
        </button>
        <strong className="calendar-title" aria-live="polite">
          {monthTitle(language, shown.year, shown.month)}
        </strong>
        <button type="button" className="icon" aria-label={controller.t("calendarNextMonth")} title={controller.t("calendarNextMonth")} onClick={() => step(1)}>
          <Icon name="nextMonth" size={16} />
        </button>
      </div>
      <div className="calendar-grid" role="grid" aria-label={monthTitle(language, shown.year, shown.month)}>
        {weekdayNames(language).map((name) => (
          <span key={name} className="calendar-weekday" role="columnheader">
            {name}
          </span>
        ))}
        {cells.map((cell, at) =>
          cell === null ? (
            <span key={`empty-${at}`} className="calendar-empty" />
          ) : (
            <button
              key={cell.date}
              type="button"
              className={`calendar-day${cell.date === today ? " today" : ""}${dates.has(cell.date) ? " has-note" : ""}`}
              data-date={cell.date}
              aria-current={cell.date === today ? "date" : undefined}
              aria-label={dates.has(cell.date) ? `${cell.date} · ${controller.t("calendarHasNote")}` : cell.date}
              onClick={() => void controller.daily.openDaily(cell.date)}
            >
              {cell.day}
              {dates.has(cell.date) && <span className="calendar-dot" aria-hidden="true" />}
            </button>
          ),
        )}
      </div>
      <button
        type="button"
        className="calendar-today"
        onClick={() => {
          const now = new Date();
          setShown({ year: now.getFullYear(), month: now.getMonth() });
          void controller.daily.openDaily();
        }}
      >
        {controller.t("calendarToday")}
      </button>
    </div>
  );
}
