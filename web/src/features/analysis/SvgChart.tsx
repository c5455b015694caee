// A lean chart against distance: lines, areas and steps as single SVG paths,
// value ticks, distance ticks and vertical marks. The analysis charts draw
// thousands of points several times over; built as plain paths they are
// ready in a few milliseconds, where a general chart component takes seconds.
import { memo, useId } from "react";
import { GRID, axisTick } from "../../components/chartStyle";
import { niceTicks } from "../../lib/ticks";
import { formatDistanceTick } from "./model";
import { seriesPaths, type PathSeries } from "../../lib/seriesPath";

export const PLOT_MARGIN = { top: 8, right: 12, bottom: 0, left: 44 };
export const X_AXIS_HEIGHT = 22;

const AXIS = axisTick.fill;

export interface Series extends PathSeries {
  color: string;
  width?: number;
  dash?: string;
  /** Area fill: a colour or a paint server such as "url(#id)". */
  fill?: string;
  fillOpacity?: number;
}

export interface Mark {
  x: number;
  label?: string;
}

export interface SvgChartProps {
  width: number;
  /** Height of the plot and its top margin; the distance axis is drawn below when `axis`. */
  height: number;
  axis: boolean;
  xs: ArrayLike<number>;
  domainX: readonly [number, number];
  domainY: readonly [number, number];
  yTicks: readonly number[];
  yFormat: (v: number) => string;
  series: readonly Series[];
  marks?: readonly Mark[];
  markColor?: string;
  zeroLine?: boolean;
  /** Extra definitions (gradients) in the chart's own pixel space. */
  defs?: (plot: { top: number; bottom: number }) => React.ReactNode;
}

/** A range widened to round ticks, for charts whose range follows the data. */
export function niceRange(lo: number, hi: number, count: number): [number, number, number[]] {
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [0, 1, [0, 1]];
  if (hi - lo < 1e-9) {
    lo -= 1;
    hi += 1;
  }
  const first = niceTicks(lo, hi, count);
  const step = first.length > 1 ? first[1] - first[0] : 1;
  const a = Math.floor(lo / step) * step;
  const b = Math.ceil(hi / step) * step;
  return [a, b, niceTicks(a, b, Math.round((b - a) / step) + 1)];
}

export const SvgChart = memo(function SvgChart(p: SvgChartProps) {
  const clip = `clip-${useId().replace(/:/g, "")}`;
  const { width, height, xs, domainX, domainY } = p;
  const left = PLOT_MARGIN.left;
  const right = width - PLOT_MARGIN.right;
  const top = PLOT_MARGIN.top;
  const bottom = height;
  const [d0, d1] = domainX;
  const [lo, hi] = domainY;
  const sx = (right - left) / (d1 - d0 || 1);
  const sy = (bottom - top) / (hi - lo || 1);
  const px = (i: number) => left + (xs[i] - d0) * sx;
  const py = (v: number) => bottom - (v - lo) * sy;
  const base = py(Math.min(Math.max(0, lo), hi));
  const n = xs.length;
  const fullHeight = height + (p.axis ? X_AXIS_HEIGHT : 0);
  const xTicks = p.axis ? niceTicks(d0, d1, 8) : [];
  return (
    <svg width={width} height={fullHeight} className="an-svgchart" aria-hidden="true" overflow="visible">
      <defs>
        <clipPath id={clip}>
          <rect x={left} y={top} width={Math.max(0, right - left)} height={Math.max(0, bottom - top)} />
        </clipPath>
        {p.defs?.({ top, bottom })}
      </defs>
      {p.yTicks.map((t) => (
        <g key={`y${t}`}>
          <line x1={left} x2={right} y1={py(t)} y2={py(t)} stroke={GRID} strokeDasharray="2 4" />
          <text x={left - 6} y={py(t)} fill={AXIS} fontSize={11} textAnchor="end" dominantBaseline="central">
            {p.yFormat(t)}
          </text>
        </g>
      ))}
      <line x1={left} x2={left} y1={top} y2={bottom} stroke={GRID} />
      {p.zeroLine && lo < 0 && hi > 0 ? <line x1={left} x2={right} y1={py(0)} y2={py(0)} stroke={AXIS} /> : null}
      <g clipPath={`url(#${clip})`}>
        {p.series.map((s, k) => {
          const { line, fill } = seriesPaths(s, n, px, py, base);
          return (
            <g key={k}>
              {/* An area's fill is closed down to the baseline; only its top edge is stroked. */}
              {fill !== null ? (
                <path d={fill} fill={s.fill ?? s.color} fillOpacity={s.fillOpacity ?? 0.12} stroke="none" />
              ) : null}
              <path
                d={line}
                fill="none"
                stroke={s.color}
                strokeWidth={s.width ?? 1.5}
                strokeDasharray={s.dash}
                strokeLinejoin="round"
                data-series={k}
              />
            </g>
          );
        })}
        {(p.marks ?? []).map((m, k) =>
          m.x >= d0 && m.x <= d1 ? (
            <line key={`m${k}`} x1={left + (m.x - d0) * sx} x2={left + (m.x - d0) * sx} y1={top} y2={bottom} stroke={p.markColor} strokeDasharray="4 4" strokeOpacity={0.8} data-mark="" />
          ) : null,
        )}
      </g>
      {(p.marks ?? []).map((m, k) =>
        m.label && m.x >= d0 && m.x <= d1 ? (
          <text key={`l${k}`} x={left + (m.x - d0) * sx + 4} y={top + 10} fill={p.markColor} fontSize={11} fontWeight={600} data-mark-label="">
            {m.label}
          </text>
        ) : null,
      )}
      {p.axis ? (
        <g>
          <line x1={left} x2={right} y1={bottom} y2={bottom} stroke={GRID} />
          {xTicks.map((t) => (
            <text key={`x${t}`} x={left + (t - d0) * sx} y={bottom + 14} fill={AXIS} fontSize={11} textAnchor="middle">
              {formatDistanceTick(t)}
            </text>
          ))}
        </g>
      ) : null}
    </svg>
  );
});
