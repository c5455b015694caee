// Tyre wear per lap as plain SVG, four straight lines through the laps' values.
import { useState } from "react";
import { ChartTip, ValueGrid, XLabel, plotArea } from "../../components/chartParts";
import { TICK_SIZE, X_AXIS_HEIGHT } from "../../components/chartStyle";
import { seriesPath } from "../../lib/seriesPath";
import { domainTicks, nearestIndex, zeroBasedTicks } from "../../lib/ticks";
import type { WearPoint } from "./model";

export const WEAR_LINES = [
  ["fl", "Front left", "#38bdf8"],
  ["fr", "Front right", "#a855f7"],
  ["rl", "Rear left", "#22c55e"],
  ["rr", "Rear right", "#ff4d2e"],
] as const;

const LEGEND_HEIGHT = 18;
const MARGIN = { top: 8, right: 16, left: 52 };
const AXIS = "#666";

/** The scales of a chart `width` by `height`: laps first to last across, 0 % up to a round step above the most worn tyre. */
export function wearLayout(points: readonly WearPoint[], width: number, height: number) {
  const plot = plotArea(width, height - LEGEND_HEIGHT, MARGIN, X_AXIS_HEIGHT);
  const first = points[0]?.lap ?? 0;
  const last = points[points.length - 1]?.lap ?? first;
  const most = Math.max(0, ...points.flatMap((p) => WEAR_LINES.map(([key]) => p[key])).filter(Number.isFinite));
  const yTicks = zeroBasedTicks(most, 5);
  const top = yTicks[yTicks.length - 1];
  const x = (lap: number) => (last > first ? plot.left + ((lap - first) / (last - first)) * (plot.right - plot.left) : (plot.left + plot.right) / 2);
  const y = (v: number) => plot.bottom - (v / top) * (plot.bottom - plot.top);
  return { plot, x, y, xTicks: domainTicks(first, last, 5, true), yTicks };
}

export function WearPlot({ width, height, points }: { width: number; height: number; points: readonly WearPoint[] }) {
  const [hover, setHover] = useState<number | null>(null);
  const { plot, x, y, xTicks, yTicks } = wearLayout(points, width, height);
  const { left, right, top, bottom } = plot;
  const px = (i: number) => x(points[i].lap);
  const shown = hover === null ? null : points[hover];

  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const at = e.clientX - e.currentTarget.getBoundingClientRect().left;
    setHover(at < left || at > right ? null : nearestIndex(points.length, px, at));
  };

  return (
    <div style={{ position: "relative", width, height }}>
      <svg width={width} height={height - LEGEND_HEIGHT} style={{ display: "block" }} onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
        <ValueGrid ticks={yTicks} y={y} left={left} right={right} format={(v) => `${v}%`} />
        <line x1={left} x2={right} y1={bottom} y2={bottom} stroke={AXIS} />
        {xTicks.map((lap) => (
          <XLabel key={lap} x={x(lap)} y={bottom + TICK_SIZE + 2} text={String(lap)} />
        ))}
        {shown ? <line x1={x(shown.lap)} x2={x(shown.lap)} y1={top} y2={bottom} stroke="#ccc" /> : null}
        {WEAR_LINES.map(([key, , color]) => (
          <path
            key={key}
            d={seriesPath({ kind: "line", value: (i) => points[i][key] }, points.length, px, y, 0)}
            fill="none"
            stroke={color}
            strokeWidth={2}
            strokeLinejoin="round"
            data-series={key}
          />
        ))}
        {shown
          ? WEAR_LINES.map(([key, , color]) => <circle key={key} cx={x(shown.lap)} cy={y(shown[key])} r={4} fill={color} stroke="#fff" strokeWidth={2} />)
          : null}
      </svg>
      <ul className="chart-legend" style={{ display: "flex", justifyContent: "center", gap: 10, height: LEGEND_HEIGHT, margin: 0, padding: 0, listStyle: "none", fontSize: 12 }}>
        {WEAR_LINES.map(([key, name, color]) => (
          <li key={key} style={{ display: "flex", alignItems: "center", gap: 4, color }}>
            <svg width={14} height={14} viewBox="0 0 32 32" aria-hidden="true">
              <path d="M0,16h10.67A5.33,5.33,0,1,1,21.33,16H32M21.33,16A5.33,5.33,0,1,1,10.67,16" fill="none" stroke={color} strokeWidth={4} />
            </svg>
            {name}
          </li>
        ))}
      </ul>
      {shown ? (
        <ChartTip x={x(shown.lap)} y={top} width={width}>
          <div>{`Lap ${shown.lap}`}</div>
          {WEAR_LINES.map(([key, name, color]) => (
            <div key={key} style={{ color }}>{`${name} : ${shown[key].toFixed(1)}%`}</div>
          ))}
        </ChartTip>
      ) : null}
    </div>
  );
}
