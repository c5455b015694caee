import { useMemo, useState } from "react";
import { Flag } from "lucide-react";
import { ChartBox } from "../../components/ChartBox";
import { CardHeader, EmptyState, Panel } from "../../components/ui";
import { deltaTone, formatDelta, formatLapTime } from "../../lib/format";
import type { SessionSummary } from "../../lib/types";
import { buildProgressSeries } from "./model";
import { ProgressChart } from "./charts";

export function ProgressCard({ sessions }: { sessions: SessionSummary[] }) {
  const series = useMemo(() => buildProgressSeries(sessions), [sessions]);
  const [selected, setSelected] = useState<string | null>(null);
  const current = series.find((s) => s.key === selected) ?? series[0];
  return (
    <Panel className="progress-card" data-testid="progress-card">
      <CardHeader
        title="Progress per circuit"
        hint="Session best (orange) and personal best over time (purple)"
        right={
          series.length > 0 ? (
            <select
              className="select"
              aria-label="Circuit"
              value={current?.key}
              onChange={(e) => setSelected(e.target.value)}
            >
              {series.map((s) => (
                <option key={s.key} value={s.key}>
                  {`${s.label} (${s.points.length})`}
                </option>
              ))}
            </select>
          ) : null
        }
      />
      {current ? (
        <div className="progress-body">
          <div className="progress-chart">
            <ChartBox height={224}>{(width) => <ProgressChart width={width} height={224} points={current.points} />}</ChartBox>
          </div>
          <ProgressFacts points={current.points} />
        </div>
      ) : (
        <EmptyState
          icon={<Flag size={20} />}
          title="No progression yet"
          text="Complete laps over multiple sessions to see your improvement per circuit."
        />
      )}
    </Panel>
  );
}

export function ProgressFacts({ points }: { points: { best: number; pb: number }[] }) {
  const first = points[0];
  const last = points[points.length - 1];
  const delta = last.pb - first.best;
  return (
    <div className="progress-facts">
      <div>
        <div className="eyebrow">Personal best</div>
        <div className="fact-value text-pb tabular" data-testid="progress-pb">
          {formatLapTime(last.pb)}
        </div>
      </div>
      <div>
        <div className="eyebrow">Since first session</div>
        <div className={`fact-value tabular ${deltaTone(delta) === "good" ? "text-good" : "muted"}`} data-testid="progress-delta">
          {`${formatDelta(delta)} s`}
        </div>
      </div>
      <div>
        <div className="eyebrow">Sessions</div>
        <div className="fact-value tabular">{points.length}</div>
      </div>
    </div>
  );
}

/* ---------- Recent sessions ---------- */
