import { useMemo } from "react";
import { ChartBox } from "../../components/ChartBox";
import { CardHeader, Panel } from "../../components/ui";
import type { Overview } from "../../lib/types";
import { activityBars } from "./model";
import { ActivityChart } from "./charts";

export function ActivityCard({ overview, now }: { overview: Overview | undefined; now: number }) {
  const bars = useMemo(() => (overview ? activityBars(overview.activity, now) : []), [overview, now]);
  return (
    <Panel data-testid="activity-card">
      <CardHeader title="Activity" hint="Laps per day, last 4 weeks" />
      <div className="card-body">
        <ChartBox height={144}>{(width) => (overview ? <ActivityChart width={width} height={144} bars={bars} /> : null)}</ChartBox>
      </div>
    </Panel>
  );
}

/* ---------- Personal bests ---------- */
