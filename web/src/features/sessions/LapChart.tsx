// The session's lap times as plain SVG: a general chart component measured every label with the page's
// layout and held the page's main thread for about a tenth of a second on a long session.
import { memo, useState } from "react";
import { ChartBox } from "../../components/ChartBox";
import { ChartTip, ValueGrid, XLabel, plotArea } from "../../components/chartParts";
import { GRID, X_AXIS_HEIGHT, TICK_SIZE, axisTick } from "../../components/chartStyle";
import { CardHeader, Panel } from "../../components/ui";
import { formatLapTime } from "../../lib/format";
import { seriesPath } from "../../lib/seriesPath";
import { domainTicks, labelEvery, nearestIndex, textWidth } from "../../lib/ticks";
import type { LapRecord } from "../../lib/types";
import { chartRange, clampTo } from "./model";

const HEIGHT = 220;
const MARGIN = { top: 8, right: 16, left: 68 };

interface Point {
  id: number;
  label: string;
  /** Whether the lap's label is drawn under the axis; thinned so that no two overlap. */
  labelled: boolean;
  x: number;
  y: number;
  ms: number;
  filled: boolean;
}

/** Tenths: the lap-time format without its last two digits. */
const tick = (seconds: number) => formatLapTime(Math.round(seconds * 1000)).slice(0, -2);

/**
 * Where everything goes on a chart `width` pixels wide: one point per lap, evenly spaced (a single lap in
 * the middle), each at its time clamped to the range, as the theoretical best is. Null without laps.
 */
export function lapChartLayout(laps: readonly LapRecord[], theoretical: number | null, width: number) {
  const range = chartRange(
    laps.map((l) => l.lapTimeMs),
    theoretical,
  );
  if (!range) return null;
  const plot = plotArea(width, HEIGHT, MARGIN, X_AXIS_HEIGHT);
  const [lo, hi] = range;
  const y = (seconds: number) => plot.bottom - ((clampTo(seconds, range) - lo) / (hi - lo)) * (plot.bottom - plot.top);
  const n = laps.length;
  const spacing = n > 1 ? (plot.right - plot.left) / (n - 1) : plot.right - plot.left;
  const x = (i: number) => (n > 1 ? plot.left + i * spacing : (plot.left + plot.right) / 2);
  const labels = laps.map((l) => `L${l.lapNumber}`);
  const every = labelEvery(spacing, Math.max(...labels.map((t) => textWidth(t, axisTick.fontSize))));
  const points: Point[] = laps.map((l, i) => ({
    id: l.id,
    label: labels[i],
    // Counted from the last lap, so the latest one always carries its label.
    labelled: (n - 1 - i) % every === 0,
    x: x(i),
    y: y(l.lapTimeMs / 1000),
    ms: l.lapTimeMs,
    filled: l.valid && l.kind === "flying",
  }));
  return {
    plot,
    y,
    points,
    yTicks: domainTicks(lo, hi, 5),
    theoreticalY: theoretical !== null && Number.isFinite(theoretical) ? y(theoretical / 1000) : null,
  };
}

/** The chart itself, `width` pixels wide. */
export function LapPlot({
  width,
  laps,
  theoretical,
  focusedId,
  onFocus,
}: {
  width: number;
  laps: readonly LapRecord[];
  theoretical: number | null;
  focusedId: number | null;
  onFocus: (id: number) => void;
}) {
  const [hover, setHover] = useState<number | null>(null);
  const layout = lapChartLayout(laps, theoretical, width);
  if (!layout) return null;
  const { plot, y, points, yTicks, theoreticalY } = layout;
  const { left, right, top, bottom } = plot;
  const shown = hover === null ? null : points[hover];

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const at = e.clientX - e.currentTarget.getBoundingClientRect().left;
    setHover(at < left - 8 || at > right + 8 ? null : nearestIndex(points.length, (i) => points[i].x, at));
  };

  return (
    <div style={{ position: "relative", width, height: HEIGHT }}>
      <svg width={width} height={HEIGHT} onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
        <ValueGrid ticks={yTicks} y={y} left={left} right={right} format={tick} />
        <line x1={left} x2={right} y1={bottom} y2={bottom} stroke={GRID} />
        {points.map((p) => (p.labelled ? <XLabel key={p.id} x={p.x} y={bottom + TICK_SIZE + 2} text={p.label} /> : null))}
        {shown ? <line x1={shown.x} x2={shown.x} y1={top} y2={bottom} stroke="#ccc" /> : null}
        {theoreticalY !== null ? (
          <line x1={left} x2={right} y1={theoreticalY} y2={theoreticalY} stroke="var(--color-compare)" strokeDasharray="6 4" data-testid="theoretical-line" />
        ) : null}
        <path
          d={seriesPath({ kind: "line", value: (i) => points[i].y }, points.length, (i) => points[i].x, (v) => v, 0)}
          fill="none"
          stroke="var(--color-accent)"
          strokeWidth={1.5}
        />
        {points.map((p) => {
          const focused = p.id === focusedId;
          return (
            <circle
              key={p.id}
              cx={p.x}
              cy={p.y}
              r={focused ? 6.5 : 4}
              fill={p.filled ? "var(--color-accent)" : "var(--color-ink-900)"}
              stroke={focused ? "#fff" : "var(--color-accent)"}
              strokeWidth={focused ? 2.5 : 1.5}
              style={{ cursor: "pointer" }}
              data-testid="lap-point"
              data-lap-id={p.id}
              data-focused={focused ? "" : undefined}
              onClick={() => onFocus(p.id)}
            />
          );
        })}
      </svg>
      {shown ? (
        <ChartTip x={shown.x} y={top} width={width}>
          <div>{shown.label}</div>
          <div style={{ color: "var(--color-accent)" }}>{`Lap time : ${formatLapTime(shown.ms)}`}</div>
        </ChartTip>
      ) : null}
    </div>
  );
}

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
  if (laps.length === 0) return null;
  return (
    <Panel data-testid="lap-chart">
      <CardHeader title="Session laps" hint="Lap times · dashed line = theoretical best · click a point to focus" />
      <div className="card-body">
        <ChartBox height={HEIGHT}>
          {(width) => <LapPlot width={width} laps={laps} theoretical={theoretical} focusedId={focusedId} onFocus={onFocus} />}
        </ChartBox>
      </div>
    </Panel>
  );
});
