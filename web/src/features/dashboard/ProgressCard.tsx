import { useMemo, useState } from "react";
import { Flag } from "lucide-react";
import { CartesianGrid, Line, LineChart, Tooltip, XAxis, YAxis } from "recharts";
import { ChartBox } from "../../components/ChartBox";
import { CardHeader, EmptyState, Panel } from "../../components/ui";
import { deltaTone, formatDateTime, formatDelta, formatLapTime, formatShortDate } from "../../lib/format";
import type { SessionSummary } from "../../lib/types";
import { buildProgressSeries } from "./model";
import { axisTick, tooltipStyle } from "../../components/chartStyle";

function padOf(points: { best: number }[]): number {
  const values = points.map((p) => p.best);
  return Math.max(250, (Math.max(...values) - Math.min(...values)) * 0.1);
}

function lapTimeShort(ms: number): string {
  return formatLapTime(ms).slice(0, -1);
}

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
            <ChartBox height={224}>
              {(width) => (
                <LineChart width={width} height={224} data={current.points} margin={{ top: 8, right: 12, bottom: 0, left: 0 }}>
                  <CartesianGrid stroke="#1f2530" strokeDasharray="3 3" vertical={false} />
                  <XAxis
                    dataKey="at"
                    type="number"
                    scale="time"
                    domain={["dataMin", "dataMax"]}
                    tickFormatter={(v: number) => formatShortDate(v)}
                    tick={axisTick}
                    stroke="#2c3442"
                    minTickGap={24}
                  />
                  <YAxis
                    domain={[
                      (min: number) => Math.floor((min - padOf(current.points)) / 100) * 100,
                      (max: number) => Math.ceil((max + padOf(current.points)) / 100) * 100,
                    ]}
                    tickFormatter={(v: number) => lapTimeShort(v)}
                    tick={axisTick}
                    stroke="#2c3442"
                    width={64}
                  />
                  <Tooltip
                    contentStyle={tooltipStyle}
                    labelFormatter={(v) => formatDateTime(Number(v))}
                    formatter={(v, name) => [formatLapTime(Number(v)), name === "best" ? "Session best" : "Personal best"]}
                  />
                  <Line
                    type="linear"
                    dataKey="best"
                    name="best"
                    stroke="var(--color-accent)"
                    strokeWidth={2}
                    dot={{ r: 3, fill: "var(--color-accent)", strokeWidth: 0 }}
                    isAnimationActive={false}
                  />
                  <Line
                    type="stepAfter"
                    dataKey="pb"
                    name="pb"
                    stroke="var(--color-pb)"
                    strokeWidth={2}
                    dot={false}
                    isAnimationActive={false}
                  />
                </LineChart>
              )}
            </ChartBox>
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
