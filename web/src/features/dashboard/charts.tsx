// The dashboard's two charts as plain SVG: a general chart component spent a few hundred milliseconds in one
// task drawing them on a long history, these take a few.
import { useState, type ReactNode } from "react";
import { axisTick, tooltipStyle } from "../../components/chartStyle";
import { formatDateTime, formatLapTime, formatShortDate } from "../../lib/format";
import type { ActivityBar, ProgressPoint } from "./model";
import { progressDomain, spreadTicks } from "./model";
import { niceTicks } from "../../lib/ticks";

const AXIS_LINE = "#2c3442";
const GRID = "#1f2530";
const X_AXIS_HEIGHT = 30;
const TICK_SIZE = 6;

/** The hover box beside the pointer, inside the chart's box. */
function Tip({ x, y, width, children }: { x: number; y: number; width: number; children: ReactNode }) {
  const left = x + 12 + 160 > width ? Math.max(0, x - 12 - 160) : x + 12;
  return (
    <div className="chart-tip" style={{ ...tooltipStyle, position: "absolute", left, top: y, padding: "8px 10px", pointerEvents: "none", whiteSpace: "nowrap" }}>
      {children}
    </div>
  );
}

/** A date under the axis; `end` set for the last one, which would stick out past the chart's right edge. */
function XLabel({ x, y, text, end = false }: { x: number; y: number; text: string; end?: boolean }) {
  return (
    <text x={x} y={y} textAnchor={end ? "end" : "middle"} dominantBaseline="hanging" fill={axisTick.fill} fontSize={axisTick.fontSize}>
      {text}
    </text>
  );
}

/** The plot's edges in the chart's pixels: inside the margins, above the date axis. */
function plotArea(width: number, height: number, margin: { top: number; right: number; left: number }) {
  return { left: margin.left, right: Math.max(margin.left + 1, width - margin.right), top: margin.top, bottom: height - X_AXIS_HEIGHT };
}

function lapTimeShort(ms: number): string {
  return formatLapTime(ms).slice(0, -1);
}

const PROGRESS_MARGIN = { top: 8, right: 12, left: 64 };

/** Session bests (line with dots) and the personal best over time (steps), against the date. */
export function ProgressChart({ width, height, points }: { width: number; height: number; points: readonly ProgressPoint[] }) {
  const [hover, setHover] = useState<number | null>(null);
  const { left, right, top, bottom } = plotArea(width, height, PROGRESS_MARGIN);
  const [lo, hi] = progressDomain(points);
  const first = points[0]?.at ?? 0;
  const last = points[points.length - 1]?.at ?? first;
  // A single session sits in the middle.
  const [t0, t1] = last > first ? [first, last] : [first - 1, first + 1];
  const x = (at: number) => left + ((at - t0) / (t1 - t0)) * (right - left);
  const y = (v: number) => bottom - ((v - lo) / (hi - lo)) * (bottom - top);
  const yTicks = niceTicks(lo, hi, 5);
  const xTicks = spreadTicks(t0, t1, right - left, 90);
  const best = points.map((p, i) => `${i ? "L" : "M"}${x(p.at).toFixed(1)},${y(p.best).toFixed(1)}`).join("");
  const pb = points.map((p, i) => (i ? `H${x(p.at).toFixed(1)}V${y(p.pb).toFixed(1)}` : `M${x(p.at).toFixed(1)},${y(p.pb).toFixed(1)}`)).join("");
  const shown = hover === null ? null : points[hover];

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const px = e.clientX - e.currentTarget.getBoundingClientRect().left;
    if (px < left || px > right || points.length === 0) return setHover(null);
    let nearest = 0;
    for (let i = 1; i < points.length; i++) if (Math.abs(x(points[i].at) - px) < Math.abs(x(points[nearest].at) - px)) nearest = i;
    setHover(nearest);
  };

  return (
    <div style={{ position: "relative", width, height }}>
      <svg width={width} height={height} data-testid="progress-chart" onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
        {yTicks.map((v) => (
          <line key={v} x1={left} x2={right} y1={y(v)} y2={y(v)} stroke={GRID} strokeDasharray="3 3" />
        ))}
        <line x1={left} x2={left} y1={top} y2={bottom} stroke={AXIS_LINE} />
        {yTicks.map((v) => (
          <g key={v}>
            <line x1={left - TICK_SIZE} x2={left} y1={y(v)} y2={y(v)} stroke={AXIS_LINE} />
            <text x={left - TICK_SIZE - 2} y={y(v)} textAnchor="end" dominantBaseline="central" fill={axisTick.fill} fontSize={axisTick.fontSize}>
              {lapTimeShort(v)}
            </text>
          </g>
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
        <Tip x={x(shown.at)} y={top} width={width}>
          <div>{formatDateTime(shown.at)}</div>
          <div style={{ color: "var(--color-accent)" }}>{`Session best : ${formatLapTime(shown.best)}`}</div>
          <div style={{ color: "var(--color-pb)" }}>{`Personal best : ${formatLapTime(shown.pb)}`}</div>
        </Tip>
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
  const { left, right, top, bottom } = plotArea(width, height, ACTIVITY_MARGIN);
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
        <Tip x={left + (hover + 0.5) * band} y={top} width={width}>
          <div>{formatShortDate(shown.at)}</div>
          <div style={{ color: "var(--color-accent)" }}>{`Laps : ${shown.laps}`}</div>
        </Tip>
      ) : null}
    </div>
  );
}
