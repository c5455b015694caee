import { CardHeader, Panel } from "../../components/ui";
import { dateFormatter } from "../../lib/format";
import type { DayTotals, HeatmapCell } from "../../lib/types";
import { calendar, countNoun, heatGrid, heatTooltip, intensity, longDuration, WEEKDAYS } from "./model";

const ROW_LABELS = ["Mon", "", "Wed", "", "Fri", "", "Sun"];
const HOUR_LABELS = new Map([
  [0, "00"],
  [6, "06"],
  [12, "12"],
  [18, "18"],
  [23, "23"],
]);

const dateFormat = dateFormatter({ weekday: "short", day: "numeric", month: "short", year: "numeric" });
const dateText = (d: Date): string => dateFormat(d.getTime());

export function ActivityCalendar({ days, today }: { days: DayTotals[]; today: Date }) {
  const weeks = calendar(days, today);
  return (
    <Panel data-testid="activity-card">
      <CardHeader title="Activity" hint="Laps per day, last 26 weeks" />
      <div className="card-body">
        <div className="calendar">
          <div className="grid-labels">
            {ROW_LABELS.map((l, i) => (
              <span key={i}>{l}</span>
            ))}
          </div>
          <div className="calendar-weeks">
            {weeks.map((week) => (
              <div key={week[0].day} className="calendar-week">
                {week.map((c) => (
                  <span
                    key={c.day}
                    data-day={c.day}
                    className={c.future ? "cell cell-future" : `cell level-${c.level}`}
                    title={
                      c.future
                        ? undefined
                        : c.laps > 0
                          ? `${dateText(c.date)}: ${countNoun(c.laps, "recording")}, ${longDuration(c.drivingMs)}`
                          : `${dateText(c.date)}: no recordings`
                    }
                  />
                ))}
              </div>
            ))}
          </div>
        </div>
      </div>
    </Panel>
  );
}

export function HeatMap({ entries }: { entries: HeatmapCell[] }) {
  const grid = heatGrid(entries);
  return (
    <Panel data-testid="heatmap-card">
      <CardHeader title="When you drive" hint={grid.hint ?? undefined} />
      <div className="card-body">
        <div className="heatmap">
          {grid.cells.map((row, r) => (
            <div key={WEEKDAYS[r]} className="heat-row" data-row={WEEKDAYS[r]}>
              <span className="heat-day">{WEEKDAYS[r]}</span>
              {row.map((v, h) => (
                <span
                  key={h}
                  className={`cell level-${intensity(v, grid.max)}`}
                  data-laps={v}
                  title={heatTooltip(r, h, v)}
                />
              ))}
            </div>
          ))}
          <div className="heat-row heat-hours">
            <span className="heat-day" />
            {Array.from({ length: 24 }, (_, h) => (
              <span key={h} className="heat-hour">
                {HOUR_LABELS.get(h) ?? ""}
              </span>
            ))}
          </div>
        </div>
      </div>
    </Panel>
  );
}
