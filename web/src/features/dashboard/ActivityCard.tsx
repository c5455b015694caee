import { useMemo } from "react";
import { Bar, BarChart, Tooltip, XAxis } from "recharts";
import { ChartBox } from "../../components/ChartBox";
import { CardHeader, Panel } from "../../components/ui";
import { formatShortDate } from "../../lib/format";
import type { Overview } from "../../lib/types";
import { activityBars } from "./model";
import { axisTick, tooltipStyle } from "../../components/chartStyle";

export function ActivityCard({ overview, now }: { overview: Overview | undefined; now: number }) {
  const bars = useMemo(() => (overview ? activityBars(overview.activity, now) : []), [overview, now]);
  return (
    <Panel data-testid="activity-card">
      <CardHeader title="Activity" hint="Laps per day, last 4 weeks" />
      <div className="card-body">
        <ChartBox height={144}>
          {(width) =>
            overview ? (
              <BarChart width={width} height={144} data={bars} margin={{ top: 4, right: 16, bottom: 0, left: 16 }}>
                <XAxis
                  dataKey="at"
                  tickFormatter={(v: number) => formatShortDate(v)}
                  interval={6}
                  tick={axisTick}
                  stroke="#2c3442"
                  tickLine={false}
                />
                <Tooltip
                  cursor={{ fill: "rgba(255,255,255,0.04)" }}
                  contentStyle={tooltipStyle}
                  labelFormatter={(v) => formatShortDate(Number(v))}
                  formatter={(v) => [String(v), "Laps"]}
                />
                <Bar dataKey="laps" fill="var(--color-accent)" radius={[3, 3, 0, 0]} isAnimationActive={false} />
              </BarChart>
            ) : null
          }
        </ChartBox>
      </div>
    </Panel>
  );
}

/* ---------- Personal bests ---------- */
