// Pieces of the hand-drawn SVG charts: the hover box, axis labels and the value grid. Label sizes are
// never measured: the charts place them from the text alone, so drawing one reads no layout.
import type { ReactNode } from "react";
import { GRID, TICK_SIZE, axisTick, tooltipStyle } from "./chartStyle";

/** The plot's edges in the chart's pixels: inside the margins, above the axis labels. */
export function plotArea(width: number, height: number, margin: { top: number; right: number; left: number }, axisHeight: number) {
  return { left: margin.left, right: Math.max(margin.left + 1, width - margin.right), top: margin.top, bottom: height - axisHeight };
}

/** The hover box beside a point, inside the chart's box. */
export function ChartTip({ x, y, width, children }: { x: number; y: number; width: number; children: ReactNode }) {
  const left = x + 12 + 160 > width ? Math.max(0, x - 12 - 160) : x + 12;
  return (
    <div className="chart-tip" style={{ ...tooltipStyle, position: "absolute", left, top: y, padding: "8px 10px", pointerEvents: "none", whiteSpace: "nowrap" }}>
      {children}
    </div>
  );
}

/** A label under the axis; `end` set for one that would stick out past the chart's right edge. */
export function XLabel({ x, y, text, end = false }: { x: number; y: number; text: string; end?: boolean }) {
  return (
    <text x={x} y={y} textAnchor={end ? "end" : "middle"} dominantBaseline="hanging" fill={axisTick.fill} fontSize={axisTick.fontSize}>
      {text}
    </text>
  );
}

/** Dashed lines across the plot at each value, labelled on the left. */
export function ValueGrid({
  ticks,
  y,
  left,
  right,
  format,
}: {
  ticks: readonly number[];
  y: (v: number) => number;
  left: number;
  right: number;
  format: (v: number) => string;
}) {
  return (
    <g>
      {ticks.map((v) => (
        <g key={v}>
          <line x1={left} x2={right} y1={y(v)} y2={y(v)} stroke={GRID} strokeDasharray="3 3" />
          <text x={left - TICK_SIZE - 2} y={y(v)} textAnchor="end" dominantBaseline="central" fill={axisTick.fill} fontSize={axisTick.fontSize}>
            {format(v)}
          </text>
        </g>
      ))}
    </g>
  );
}
