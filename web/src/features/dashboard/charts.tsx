// The dashboard's two charts as plain SVG: a general chart component spent a few hundred milliseconds in one
// task drawing them on a long history, these take a few.
import { useState } from "react";
import { AXIS_LINE, TICK_SIZE, X_AXIS_HEIGHT } from "../../components/chartStyle";
import { ChartTip, ValueGrid, XLabel, plotArea } from "../../components/chartParts";
import { formatDateTime, formatLapTime, formatShortDate } from "../../lib/format";
import { seriesPath } from "../../lib/seriesPath";
import { nearestIndex, niceTicks } from "../../lib/ticks";
import type { ActivityBar, ProgressPoint } from "./model";
import { progressDomain, spreadTicks } from "./model";

function lapTimeShort(ms: number): string {
  return formatLapTime(ms).slice(0, -1);
}

const PROGRESS_MARGIN = { top: 8, right: 12, left: 64 };

/** Session bests (line with dots) and the personal best over time (steps), against the date. */
export function ProgressChart({ width, height, points }: { width: number; height: number; points: readonly ProgressPoint[] }) {
  const [hover, setHover] = useState<number | null>(null);
  const { left, right, top, bottom } = plotArea(width, height, PROGRESS_MARGIN, X_AXIS_HEIGHT);
  const [lo, hi] = progressDomain(points);
  const first = points[0]?.at ?? 0;
  const last = points[points.length - 1]?.at ?? first;
  // A single session sits in the middle.
  const [t0, t1] = last > first ? [first, last] : [first - 1, first + 1];
  const x = (at: number) => left + ((at - t0) / (t1 - t0)) * (right - left);
  const y = (v: number) => bottom - ((v - lo) / (hi - lo)) * (bottom - top);
  const yTicks = niceTicks(lo, hi, 5);
  const xTicks = spreadTicks(t0, t1, right - left, 90);
  const px = (i: number) => x(points[i].at);
  const best = seriesPath({ kind: "line", value: (i) => points[i].best }, points.length, px, y, 0);
  const pb = seriesPath({ kind: "step", value: (i) => points[i].pb }, points.length, px, y, 0);
  const shown = hover === null ? null : points[hover];

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const at = e.clientX - e.currentTarget.getBoundingClientRect().left;
    if (at < left || at > right || points.length === 0) return setHover(null);
    setHover(nearestIndex(points.length, px, at));
  };

  return (
    <div style={{ position: "relative", width, height }}>
      <svg width={width} height={height} data-testid="progress-chart" onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
        <ValueGrid ticks={yTicks} y={y} left={left} right={right} format={lapTimeShort} />
        <line x1={left} x2={left} y1={top} y2={bottom} stroke={AXIS_LINE} />
        {yTicks.map((v) => (
          <line key={v} x1={left - TICK_SIZE} x2={left} y1={y(v)} y2={y(v)} stroke={AXIS_LINE} />
        ))}
        <line x1={left} x2={right} y1={bottom} y2={bottom} stroke={AXIS_LINE} />
        {xTicks.map((at, i) => (
          <g key={at}>
            <line x1={x(at)} x2={x(at)} y1={bottom} y2={bottom + TICK_SIZE} stroke={AXIS_LINE} />
            <XLabel x={x(at)} y={bottom + TICK_SIZE + 2} text={formatShortDate(at)} end={i > 0 && i === xTicks.length - 1 && x(at) + 24 > width} />
          </g>
        ))}
        {shown ? <line x1={x(shown.at)} x2={x(shown.at)} y1={top} y2={bottom} stroke="#ccc" /> : null}
        <path d={best} fill="none" stroke="var(--color-accent)" strokeWidth={2} data-series="best" />
        <path d={pb} fill="none" stroke="var(--color-pb)" strokeWidth={2} data-series="pb" />
        <g fill="var(--color-accent)">
          {points.map((p, i) => (
            <circle key={i} cx={x(p.at)} cy={y(p.best)} r={i === hover ? 5 : 3} />
          ))}
        </g>
      </svg>
      {shown ? (
        <ChartTip x={x(shown.at)} y={top} width={width}>
          <div>{formatDateTime(shown.at)}</div>
          <div style={{ color: "var(--color-accent)" }}>{`Session best : ${formatLapTime(shown.best)}`}</div>
          <div style={{ color: "var(--color-pb)" }}>{`Personal best : ${formatLapTime(shown.pb)}`}</div>
        </ChartTip>
      ) : null}
    </div>
  );
}

const ACTIVITY_MARGIN = { top: 4, right: 16, left: 16 };
/** Every seventh day carries a date under it. */
const LABEL_EVERY = 7;

/** Laps per day as bars, rounded on top. */
export function ActivityChart({ width, height, bars }: { width: number; height: number; bars: readonly ActivityBar[] }) {
  const [hover, setHover] = useState<number | null>(null);
  const { left, right, top, bottom } = plotArea(width, height, ACTIVITY_MARGIN, X_AXIS_HEIGHT);
  const band = (right - left) / Math.max(1, bars.length);
  const barWidth = band * 0.8;
  // The scale's top: the busiest day rounded up to a round step.
  const most = Math.max(0, ...bars.map((b) => b.laps));
  const steps = niceTicks(0, most, 5);
  const max = most > 0 && steps.length > 1 ? Math.ceil(most / (steps[1] - steps[0])) * (steps[1] - steps[0]) : Math.max(1, most);
  const shown = hover === null ? null : bars[hover];

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const px = e.clientX - e.currentTarget.getBoundingClientRect().left;
    const i = Math.floor((px - left) / band);
    setHover(i >= 0 && i < bars.length ? i : null);
  };

  return (
    <div style={{ position: "relative", width, height }}>
      <svg width={width} height={height} data-testid="activity-chart" onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
        {hover !== null ? <rect x={left + hover * band} y={top} width={band} height={bottom - top} fill="rgba(255,255,255,0.04)" /> : null}
        <g fill="var(--color-accent)">
          {bars.map((b, i) => {
            const h = ((bottom - top) * b.laps) / max;
            if (!(h > 0)) return null;
            const x0 = left + i * band + (band - barWidth) / 2;
            const r = Math.min(3, barWidth / 2, h);
            return (
              <path
                key={b.day}
                d={`M${x0},${bottom}V${bottom - h + r}Q${x0},${bottom - h} ${x0 + r},${bottom - h}H${x0 + barWidth - r}Q${x0 + barWidth},${bottom - h} ${x0 + barWidth},${bottom - h + r}V${bottom}Z`}
              />
            );
          })}
        </g>
        <line x1={left} x2={right} y1={bottom} y2={bottom} stroke={AXIS_LINE} />
        {bars.map((b, i) => (i % LABEL_EVERY === 0 ? <XLabel key={b.day} x={left + (i + 0.5) * band} y={bottom + TICK_SIZE + 2} text={formatShortDate(b.at)} /> : null))}
      </svg>
      {shown && hover !== null ? (
        <ChartTip x={left + (hover + 0.5) * band} y={top} width={width}>
          <div>{formatShortDate(shown.at)}</div>
          <div style={{ color: "var(--color-accent)" }}>{`Laps : ${shown.laps}`}</div>
        </ChartTip>
      ) : null}
    </div>
  );
}
