import { memo } from "react";
import { CartesianGrid, Line, LineChart, ReferenceLine, Tooltip, XAxis, YAxis } from "recharts";
import { ChartBox } from "../../components/ChartBox";
import { CardHeader, Panel } from "../../components/ui";
import { axisTick, tooltipStyle } from "../../components/chartStyle";
import { formatLapTime } from "../../lib/format";
import type { LapRecord } from "../../lib/types";
import { chartRange, clampTo } from "./model";

interface Point {
  id: number;
  label: string;
  value: number;
  ms: number;
  filled: boolean;
}

/** Tenths: the lap-time format without its last two digits. */
const tick = (seconds: number) => formatLapTime(Math.round(seconds * 1000)).slice(0, -2);

export const LapChart = memo(function LapChart({
  laps,
  theoretical,
  focusedId,
  onFocus,
}: {
  laps: LapRecord[];
  theoretical: number | null;
  focusedId: number | null;
  onFocus: (id: number) => void;
}) {
  const range = chartRange(
    laps.map((l) => l.lapTimeMs),
    theoretical,
  );
  if (!range) return null;
  const points: Point[] = laps.map((l) => ({
    id: l.id,
    label: `L${l.lapNumber}`,
    value: clampTo(l.lapTimeMs / 1000, range),
    ms: l.lapTimeMs,
    filled: l.valid && l.kind === "flying",
  }));
  const renderDot = (props: { cx?: number; cy?: number; payload?: Point; index?: number }) => {
    const { cx, cy, payload } = props;
    if (cx === undefined || cy === undefined || !payload) return <g key={props.index} />;
    const focused = payload.id === focusedId;
    return (
      <circle
        key={payload.id}
        cx={cx}
        cy={cy}
        r={focused ? 6.5 : 4}
        fill={payload.filled ? "var(--color-accent)" : "var(--color-ink-900)"}
        stroke={focused ? "#fff" : "var(--color-accent)"}
        strokeWidth={focused ? 2.5 : 1.5}
        style={{ cursor: "pointer" }}
        data-testid="lap-point"
        onClick={() => onFocus(payload.id)}
      />
    );
  };
  return (
    <Panel data-testid="lap-chart">
      <CardHeader title="Session laps" hint="Lap times · dashed line = theoretical best · click a point to focus" />
      <div className="card-body">
        <ChartBox height={220}>
          {(width) => (
            <LineChart width={width} height={220} data={points} margin={{ top: 8, right: 16, bottom: 0, left: 4 }}>
              <CartesianGrid stroke="#1f2530" strokeDasharray="3 3" vertical={false} />
              <XAxis dataKey="label" tick={axisTick} tickLine={false} axisLine={{ stroke: "#1f2530" }} />
              <YAxis
                domain={range}
                allowDataOverflow
                tickFormatter={tick}
                tick={axisTick}
                tickLine={false}
                axisLine={false}
                width={64}
              />
              <Tooltip
                contentStyle={tooltipStyle}
                formatter={(_v, _n, item) => [formatLapTime((item.payload as Point).ms), "Lap time"]}
              />
              {theoretical !== null ? (
                <ReferenceLine y={clampTo(theoretical / 1000, range)} stroke="var(--color-compare)" strokeDasharray="6 4" />
              ) : null}
              <Line
                type="linear"
                dataKey="value"
                stroke="var(--color-accent)"
                strokeWidth={1.5}
                dot={renderDot}
                activeDot={false}
                isAnimationActive={false}
              />
            </LineChart>
          )}
        </ChartBox>
      </div>
    </Panel>
  );
});
