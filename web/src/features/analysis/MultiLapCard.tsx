import { memo, useState } from "react";
import { useQueries } from "@tanstack/react-query";
import { CardHeader, Panel } from "../../components/ui";
import { deltaClass, formatDelta, formatLapTime, formatSector, formatSigned } from "../../lib/format";
import { emptyLapTrace } from "../../lib/lapTrace";
import { queries } from "../../lib/queries";
import type { LapDetail, LapRecord, LapTrace } from "../../lib/types";
import {
  LAP_A_COLOR,
  MULTI_LAP_COLORS,
  MULTI_LAP_MAX,
  candidateName,
  initialSelection,
  multiLapRows,
  toggleSelection,
  type MultiLapRow,
} from "./model";
import { useBoxWidth } from "../../components/ChartBox";
import { HoverOverlay, type Tip } from "./ChartsCard";
import { SvgChart, X_AXIS_HEIGHT, niceRange, type Series } from "./SvgChart";

const EMPTY: LapTrace = emptyLapTrace();
const HEIGHTS = { speed: 200, gap: 160 };

/** The row nearest to a distance (rows in distance order). */
function nearest(rows: readonly MultiLapRow[], d: number): MultiLapRow | null {
  if (rows.length === 0) return null;
  let lo = 0;
  let hi = rows.length - 1;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    if (rows[m].d < d) lo = m + 1;
    else hi = m;
  }
  const prev = rows[lo - 1];
  return prev && d - prev.d < rows[lo].d - d ? prev : rows[lo];
}

/** Tooltip of the speed or gap chart at a row. */
export function multiLapTip(kind: "speed" | "gap", row: MultiLapRow | null, laps: number): Tip | null {
  if (!row) return null;
  const lines: Tip["lines"] = [];
  if (kind === "speed") lines.push({ name: "A", value: `${row.speedA.toFixed(1)} km/h`, color: LAP_A_COLOR });
  for (let j = 0; j < laps; j++) {
    const v = row[`${kind === "speed" ? "s" : "g"}${j}`];
    if (v === undefined) continue;
    lines.push(
      kind === "speed"
        ? { name: `Lap ${j + 1}`, value: `${v.toFixed(1)} km/h`, color: MULTI_LAP_COLORS[j] }
        : { name: `Gap lap ${j + 1}`, value: formatSigned(v, 3, " s"), color: MULTI_LAP_COLORS[j] },
    );
  }
  return { head: `${Math.round(row.d)} m`, lines };
}

function MultiChart({ rows, selected, kind }: { rows: MultiLapRow[]; selected: number[]; kind: "speed" | "gap" }) {
  const [ref, width] = useBoxWidth<HTMLDivElement>();
  const [hover, setHover] = useState<number | null>(null);
  const height = HEIGHTS[kind];
  const xs = rows.map((r) => r.d);
  const domain: [number, number] = rows.length > 0 ? [rows[0].d, rows[rows.length - 1].d] : [0, 1];
  const series: Series[] = [];
  if (kind === "speed") series.push({ value: (i) => rows[i].speedA, kind: "line", color: LAP_A_COLOR, width: 2.2 });
  selected.forEach((_, j) =>
    series.push({ value: (i) => rows[i][`${kind === "speed" ? "s" : "g"}${j}`], kind: "line", color: MULTI_LAP_COLORS[j], width: kind === "speed" ? 1.2 : 1.4 }),
  );
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < rows.length; i++)
    for (const s of series) {
      const v = s.value(i);
      if (v !== undefined && Number.isFinite(v)) {
        lo = Math.min(lo, v);
        hi = Math.max(hi, v);
      }
    }
  if (kind === "gap") {
    lo = Math.min(lo, 0);
    hi = Math.max(hi, 0);
  }
  const [a, b, ticks] = niceRange(lo, hi, 5);
  return (
    <div className="an-multi-chart" ref={ref} data-testid={`multi-${kind}`}>
      <div className="an-chart-frame" style={{ height: height + X_AXIS_HEIGHT }}>
        {width > 0 && rows.length > 0 ? (
          <>
            <SvgChart
              width={width}
              height={height}
              axis
              xs={xs}
              domainX={domain}
              domainY={[a, b]}
              yTicks={ticks}
              yFormat={(v) => (kind === "gap" ? v.toFixed(1) : String(Math.round(v)))}
              zeroLine={kind === "gap"}
              series={series}
            />
            <HoverOverlay
              width={width}
              height={height}
              domain={domain}
              cursor={hover}
              tip={hover === null ? null : multiLapTip(kind, nearest(rows, hover), selected.length)}
              onHover={setHover}
            />
          </>
        ) : null}
      </div>
    </div>
  );
}

export const MultiLapCard = memo(function MultiLapCard({ a, candidates }: { a: LapDetail; candidates: LapRecord[] }) {
  const [selected, setSelected] = useState<number[]>(() => initialSelection(candidates));
  const details = useQueries({ queries: selected.map((id) => queries.lap(id)) });
  const traces = details.map((q) => q.data?.trace ?? EMPTY);
  // Cheap (at most 700 rows); the card itself redraws only when its laps change.
  const rows = multiLapRows(a.trace, traces);
  const byId = new Map(candidates.map((l) => [l.id, l]));
  const chosen = selected.map((id) => byId.get(id)).filter((l): l is LapRecord => !!l);

  return (
    <Panel data-testid="multi-lap-card">
      <CardHeader title="Multi-lap comparison" hint={`Lap A against up to ${MULTI_LAP_MAX} other laps`} />
      <div className="card-body">
        <div className="an-candidates">
          {candidates.map((l) => {
            const pos = selected.indexOf(l.id);
            return (
              <button
                key={l.id}
                type="button"
                className={`an-chip${pos >= 0 ? " on" : ""}`}
                style={pos >= 0 ? { borderColor: MULTI_LAP_COLORS[pos], color: MULTI_LAP_COLORS[pos] } : undefined}
                aria-pressed={pos >= 0}
                onClick={() => setSelected((s) => toggleSelection(s, l.id))}
                data-testid="multi-lap-candidate"
              >
                {candidateName(l)} · {formatLapTime(l.lapTimeMs)}
              </button>
            );
          })}
        </div>
        <MultiChart rows={rows} selected={selected} kind="speed" />
        {selected.length > 0 ? (
          <>
            <div className="an-caption">Gap to lap A: above zero = behind A</div>
            <MultiChart rows={rows} selected={selected} kind="gap" />
          </>
        ) : null}
        <table className="an-table" data-testid="multi-lap-table">
          <thead>
            <tr>
              <th>Lap</th>
              <th>Time</th>
              <th>vs A</th>
              <th>S1</th>
              <th>S2</th>
              <th>S3</th>
            </tr>
          </thead>
          <tbody>
            <tr>
              <td>
                <span className="an-swatch" style={{ background: LAP_A_COLOR }} /> A
              </td>
              <td className="tabular">{formatLapTime(a.lap.lapTimeMs)}</td>
              <td className="muted">—</td>
              <td className="tabular">{formatSector(a.lap.sector1Ms)}</td>
              <td className="tabular">{formatSector(a.lap.sector2Ms)}</td>
              <td className="tabular">{formatSector(a.lap.sector3Ms)}</td>
            </tr>
            {chosen.map((l) => {
              const j = selected.indexOf(l.id);
              const d = l.lapTimeMs - a.lap.lapTimeMs;
              return (
                <tr key={l.id}>
                  <td>
                    <span className="an-swatch" style={{ background: MULTI_LAP_COLORS[j] }} /> {candidateName(l)}
                  </td>
                  <td className="tabular">{formatLapTime(l.lapTimeMs)}</td>
                  <td className={`tabular ${deltaClass(d)}`}>{formatDelta(d)}</td>
                  <td className="tabular">{formatSector(l.sector1Ms)}</td>
                  <td className="tabular">{formatSector(l.sector2Ms)}</td>
                  <td className="tabular">{formatSector(l.sector3Ms)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </Panel>
  );
});
