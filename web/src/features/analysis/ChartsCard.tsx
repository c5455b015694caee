// Channel charts against distance with one shared hover cursor. The charts
// themselves are drawn once per data change; the cursor, the tooltip and the
// map's hover line live in a light overlay, so moving the pointer never
// redraws a chart.
import { memo, useMemo, type PointerEvent, type ReactNode } from "react";
import type { ChartRow } from "../../analysis";
import { formatSigned } from "../../lib/format";
import { Button, CardHeader, Panel } from "../../components/ui";
import { useBoxWidth } from "../../components/ChartBox";
import { PLOT_MARGIN, SvgChart, X_AXIS_HEIGHT, niceRange, type Series } from "./SvgChart";

const ACCENT = "#ff4d2e";
const COMPARE = "#38bdf8";
const GREEN = "#22c55e";
const RED = "#ef4444";
const GOLD = "#facc15";
const MARGIN = PLOT_MARGIN;

type ValueKey = keyof ChartRow;

interface ChannelSpec {
  id: string;
  label: string;
  unit: string;
  height: number;
  domain: [number | "auto", number | "auto"];
  a: ValueKey;
  b: ValueKey;
  draw: "line" | "area" | "step";
  color: string;
  decimals: number;
}

export const CHANNELS: readonly ChannelSpec[] = [
  { id: "speed", label: "Speed", unit: "km/h", height: 220, domain: ["auto", "auto"], a: "speedA", b: "speedB", draw: "line", color: ACCENT, decimals: 1 },
  { id: "throttle", label: "Throttle", unit: "%", height: 110, domain: [0, 100], a: "throttleA", b: "throttleB", draw: "area", color: GREEN, decimals: 1 },
  { id: "brake", label: "Brake", unit: "%", height: 110, domain: [0, 100], a: "brakeA", b: "brakeB", draw: "area", color: RED, decimals: 1 },
  { id: "gear", label: "Gear", unit: "", height: 100, domain: [0, 8], a: "gearA", b: "gearB", draw: "step", color: "#e2e8f0", decimals: 0 },
  { id: "steer", label: "Steering", unit: "%", height: 100, domain: [-100, 100], a: "steerA", b: "steerB", draw: "line", color: "#c4b5fd", decimals: 1 },
];

const DELTA_HEIGHT = 150;

/** The last row at or before d (rows are in distance order). */
export function rowAt(rows: readonly ChartRow[], d: number): ChartRow | null {
  if (rows.length === 0) return null;
  let lo = 0;
  let hi = rows.length - 1;
  if (d <= rows[0].d) return rows[0];
  while (lo < hi) {
    const m = (lo + hi + 1) >> 1;
    if (rows[m].d <= d) lo = m;
    else hi = m - 1;
  }
  // The nearer of the two neighbours.
  const next = rows[lo + 1];
  return next && next.d - d < d - rows[lo].d ? next : rows[lo];
}

/** The symmetric vertical range of the delta chart. */
export function deltaRange(rows: readonly ChartRow[]): number {
  let m = 0.05;
  for (const r of rows) if (r.delta !== undefined && Number.isFinite(r.delta)) m = Math.max(m, Math.abs(r.delta));
  return m;
}

export interface ChartHover {
  d: number;
  chart: string;
}

export interface ChartsCardProps {
  rows: readonly ChartRow[];
  hasB: boolean;
  domain: [number, number];
  sectors: readonly [number, number] | null;
  caption: ReactNode;
  onFullLap: (() => void) | null;
  hover: ChartHover | null;
  /** Distance hovered on the map or in the corners table. */
  mapHover: number | null;
  onHover: (h: ChartHover | null) => void;
}

export function ChartsCard(props: ChartsCardProps) {
  const { rows, hasB, domain, sectors, caption, onFullLap, hover, mapHover, onHover } = props;
  const [ref, width] = useBoxWidth<HTMLDivElement>();
  const charts: { id: string; title: ReactNode; height: number; axis: boolean }[] = [];
  if (hasB)
    charts.push({
      id: "delta",
      title: (
        <>
          Time delta <span className="muted">s · above 0 = Lap A ahead</span>
        </>
      ),
      height: DELTA_HEIGHT,
      axis: true,
    });
  CHANNELS.forEach((c, i) =>
    charts.push({
      id: c.id,
      title: (
        <>
          {c.label} {c.unit ? <span className="muted">{c.unit}</span> : null}
        </>
      ),
      height: c.height,
      axis: i === CHANNELS.length - 1,
    }),
  );
  return (
    <Panel className="an-charts" data-testid="charts-card">
      <CardHeader
        title="Telemetry"
        hint={<span data-testid="zoom-caption">{caption}</span>}
        right={
          onFullLap ? (
            <Button onClick={onFullLap} data-testid="full-lap">
              Full lap
            </Button>
          ) : null
        }
      />
      <div className="card-body an-chart-stack" ref={ref}>
        {charts.map((c) => (
          <div key={c.id} className="an-chart" data-testid={`chart-${c.id}`}>
            <div className="an-chart-title">{c.title}</div>
            <div className="an-chart-frame" style={{ height: c.height + (c.axis ? X_AXIS_HEIGHT : 0) }}>
              {width > 0 && rows.length > 0 ? (
                <>
                  <ChartBody id={c.id} rows={rows} width={width} height={c.height} axis={c.axis} domain={domain} sectors={sectors} hasB={hasB} />
                  <ChartOverlay
                    id={c.id}
                    rows={rows}
                    width={width}
                    height={c.height}
                    domain={domain}
                    hover={hover}
                    mapHover={mapHover}
                    onHover={onHover}
                    hasB={hasB}
                  />
                </>
              ) : null}
            </div>
          </div>
        ))}
      </div>
    </Panel>
  );
}

interface BodyProps {
  id: string;
  rows: readonly ChartRow[];
  width: number;
  height: number;
  axis: boolean;
  domain: [number, number];
  sectors: readonly [number, number] | null;
  hasB: boolean;
}

const ChartBody = memo(function ChartBody({ id, rows, width, height, axis, domain, sectors, hasB }: BodyProps) {
  const labelled = id === "speed" || id === "delta";
  const marks = (sectors ?? []).map((x, k) => ({ x, label: labelled ? (k === 0 ? "S2" : "S3") : undefined }));
  const xs = useMemo(() => rows.map((r) => r.d), [rows]);
  if (id === "delta") {
    const m = deltaRange(rows);
    const gradient = `an-delta-fill-${width}`;
    return (
      <SvgChart
        width={width}
        height={height}
        axis={axis}
        xs={xs}
        domainX={domain}
        domainY={[-m, m]}
        yTicks={[-m, -m / 3, m / 3, m]}
        yFormat={(v) => v.toFixed(2)}
        zeroLine
        marks={marks}
        markColor={GOLD}
        defs={({ top, bottom }) => (
          // In the chart's own pixels, so that the colour changes exactly at zero (mid-plot).
          <linearGradient id={gradient} gradientUnits="userSpaceOnUse" x1="0" y1={top} x2="0" y2={bottom}>
            <stop offset="0" stopColor={GREEN} stopOpacity={0.4} />
            <stop offset="0.5" stopColor={GREEN} stopOpacity={0.12} />
            <stop offset="0.5" stopColor={RED} stopOpacity={0.12} />
            <stop offset="1" stopColor={RED} stopOpacity={0.4} />
          </linearGradient>
        )}
        series={[{ value: (i) => rows[i].delta, kind: "area", color: "#e6e9ef", width: 1.2, fill: `url(#${gradient})`, fillOpacity: 1 }]}
      />
    );
  }
  const c = CHANNELS.find((x) => x.id === id)!;
  const count = c.height > 150 ? 5 : 3;
  let domainY: [number, number];
  let ticks: number[];
  if (c.domain[0] === "auto" || c.domain[1] === "auto") {
    let lo = Infinity;
    let hi = -Infinity;
    for (const r of rows) {
      for (const v of [r[c.a], hasB ? r[c.b] : undefined]) {
        if (typeof v === "number" && Number.isFinite(v)) {
          if (v < lo) lo = v;
          if (v > hi) hi = v;
        }
      }
    }
    const [a, b, t] = niceRange(lo, hi, count);
    domainY = [a, b];
    ticks = t;
  } else {
    domainY = [c.domain[0], c.domain[1]];
    // A fixed range is cut into equal steps: 0, 4, 8 for gears; −100, 0, 100 for steering.
    const [from, to] = [c.domain[0], c.domain[1]];
    ticks = Array.from({ length: count }, (_, k) => from + ((to - from) * k) / (count - 1));
  }
  const a = c.a;
  const bKey = c.b;
  const series: Series[] = [
    {
      value: (i) => rows[i][a] as number | undefined,
      kind: c.draw === "area" ? "area" : c.draw === "step" ? "step" : "line",
      color: c.color,
      width: 1.6,
      fillOpacity: 0.12,
    },
  ];
  if (hasB)
    series.push({
      value: (i) => rows[i][bKey] as number | undefined,
      kind: c.draw === "step" ? "step" : "line",
      color: COMPARE,
      width: 1.3,
      dash: id === "speed" ? undefined : "4 3",
    });
  return (
    <SvgChart
      width={width}
      height={height}
      axis={axis}
      xs={xs}
      domainX={domain}
      domainY={domainY}
      yTicks={ticks}
      yFormat={(v) => String(Math.round(v))}
      zeroLine={id === "steer"}
      marks={marks}
      markColor={GOLD}
      series={series}
    />
  );
});

interface OverlayProps {
  id: string;
  rows: readonly ChartRow[];
  width: number;
  height: number;
  domain: [number, number];
  hover: ChartHover | null;
  mapHover: number | null;
  onHover: (h: ChartHover | null) => void;
  hasB: boolean;
}

function ChartOverlay({ id, rows, width, height, domain, hover, mapHover, onHover, hasB }: OverlayProps) {
  const tip = hover && hover.chart === id ? tooltipFor(id, rowAt(rows, hover.d), hasB) : null;
  return (
    <HoverOverlay
      testId={`overlay-${id}`}
      width={width}
      height={height}
      domain={domain}
      cursor={hover?.d ?? null}
      line={mapHover}
      tip={tip}
      onHover={(d) => onHover(d === null ? null : { d, chart: id })}
    />
  );
}

/**
 * The pointer layer over a chart: reports the distance under the pointer and
 * draws the shared cursor, a second (dashed) line and a tooltip.
 */
export function HoverOverlay({
  testId,
  width,
  height,
  domain,
  cursor,
  line,
  tip,
  onHover,
}: {
  testId?: string;
  width: number;
  height: number;
  domain: readonly [number, number];
  cursor: number | null;
  line?: number | null;
  tip: Tip | null;
  onHover: (d: number | null) => void;
}) {
  const left = MARGIN.left;
  const plotW = Math.max(1, width - left - MARGIN.right);
  // Every chart's plot runs from MARGIN.top to its height; the distance axis lies below.
  const plotH = Math.max(1, height - MARGIN.top);
  const [d0, d1] = domain;
  const span = d1 - d0 || 1;
  const xOf = (d: number) => left + ((d - d0) / span) * plotW;
  const inside = (d: number | null | undefined): d is number => typeof d === "number" && d >= d0 && d <= d1;

  const move = (ev: PointerEvent<HTMLDivElement>) => {
    const rect = ev.currentTarget.getBoundingClientRect();
    const x = ev.clientX - rect.left;
    onHover(d0 + ((Math.min(Math.max(x, left), left + plotW) - left) / plotW) * span);
  };
  const x = inside(cursor) ? xOf(cursor) : null;
  return (
    <div className="an-overlay" style={{ height }} onPointerMove={move} onPointerLeave={() => onHover(null)} data-testid={testId}>
      {inside(line) ? <div className="an-line an-line-map" style={{ left: xOf(line), top: MARGIN.top, height: plotH }} /> : null}
      {x !== null ? <div className="an-line an-line-cursor" style={{ left: x, top: MARGIN.top, height: plotH }} /> : null}
      {tip && x !== null ? (
        <div
          className="an-tooltip"
          style={x > width - 170 ? { right: width - x + 10, top: MARGIN.top } : { left: x + 10, top: MARGIN.top }}
          data-testid="chart-tooltip"
        >
          <div className="an-tooltip-head">{tip.head}</div>
          {tip.lines.map((l) => (
            <div key={l.name} className="an-tooltip-line">
              <span className="an-swatch" style={{ background: l.color }} />
              <span>{l.name}</span>
              <span className="tabular">{l.value}</span>
            </div>
          ))}
        </div>
      ) : null}
    </div>
  );
}

export interface Tip {
  head: string;
  lines: { name: string; value: string; color: string }[];
}

/** The tooltip of one chart at a row: the distance, then lap A's and B's values. */
export function tooltipFor(id: string, row: ChartRow | null, hasB: boolean): Tip | null {
  if (!row) return null;
  const head = `${Math.round(row.d)} m`;
  if (id === "delta") {
    const v = row.delta;
    if (v === undefined || !Number.isFinite(v)) return { head, lines: [] };
    return { head, lines: [{ name: "A vs B", value: formatSigned(v, 3, " s"), color: "#e6e9ef" }] };
  }
  const c = CHANNELS.find((x) => x.id === id);
  if (!c) return null;
  const fmt = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(c.decimals) : "—");
  const lines = [{ name: "Lap A", value: fmt(row[c.a]), color: c.color }];
  if (hasB && row[c.b] !== undefined) lines.push({ name: "Lap B", value: fmt(row[c.b]), color: COMPARE });
  return { head, lines };
}
