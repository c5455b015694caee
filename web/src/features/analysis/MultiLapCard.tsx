import { memo, useState } from "react";
import { useQueries } from "@tanstack/react-query";
import { CartesianGrid, Line, LineChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { CardHeader, Panel } from "../../components/ui";
import { formatDelta, formatLapTime, formatSector } from "../../lib/format";
import { queries } from "../../lib/queries";
import type { LapDetail, LapRecord, LapTrace } from "../../lib/types";
import {
  LAP_A_COLOR,
  MULTI_LAP_COLORS,
  MULTI_LAP_MAX,
  candidateName,
  formatDistanceTick,
  initialSelection,
  multiLapRows,
  toggleSelection,
} from "./model";

const EMPTY: LapTrace = { d: [], t: [], speed: [], throttle: [], brake: [], steer: [], gear: [], rpm: [], x: [], z: [] };
const AXIS_TEXT = { fill: "#6b7588", fontSize: 11 };
const TOOLTIP_STYLE = {
  background: "var(--color-ink-850)",
  border: "1px solid var(--color-ink-700)",
  borderRadius: 10,
  fontSize: 12,
};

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
        <div className="an-multi-chart" data-testid="multi-speed">
          <ResponsiveContainer width="100%" height={200}>
            <LineChart data={rows} margin={{ top: 8, right: 12, bottom: 0, left: 0 }}>
              <CartesianGrid stroke="#1f2530" vertical={false} />
              <XAxis dataKey="d" type="number" domain={["dataMin", "dataMax"]} tickFormatter={formatDistanceTick} tick={AXIS_TEXT} stroke="#1f2530" />
              <YAxis width={44} tick={AXIS_TEXT} stroke="#1f2530" tickFormatter={(v: number) => String(Math.round(v))} />
              <Tooltip
                contentStyle={TOOLTIP_STYLE}
                labelFormatter={(d) => `${Math.round(Number(d))} m`}
                formatter={(v) => `${Number(v).toFixed(1)} km/h`}
                isAnimationActive={false}
              />
              <Line dataKey="speedA" name="A" stroke={LAP_A_COLOR} strokeWidth={2.2} dot={false} isAnimationActive={false} />
              {selected.map((id, j) => (
                <Line
                  key={id}
                  dataKey={`s${j}`}
                  name={`Lap ${j + 1}`}
                  stroke={MULTI_LAP_COLORS[j]}
                  strokeWidth={1.2}
                  dot={false}
                  isAnimationActive={false}
                />
              ))}
            </LineChart>
          </ResponsiveContainer>
        </div>
        {selected.length > 0 ? (
          <div className="an-multi-chart" data-testid="multi-gap">
            <div className="an-caption">Gap to lap A: above zero = behind A</div>
            <ResponsiveContainer width="100%" height={160}>
              <LineChart data={rows} margin={{ top: 8, right: 12, bottom: 0, left: 0 }}>
                <CartesianGrid stroke="#1f2530" vertical={false} />
                <XAxis dataKey="d" type="number" domain={["dataMin", "dataMax"]} tickFormatter={formatDistanceTick} tick={AXIS_TEXT} stroke="#1f2530" />
                <YAxis width={44} tick={AXIS_TEXT} stroke="#1f2530" tickFormatter={(v: number) => v.toFixed(1)} />
                <ReferenceLine y={0} stroke="#6b7588" />
                <Tooltip
                  contentStyle={TOOLTIP_STYLE}
                  labelFormatter={(d) => `${Math.round(Number(d))} m`}
                  formatter={(v) => {
                    const n = Number(v);
                    return `${n > 0 ? "+" : ""}${n.toFixed(3)} s`;
                  }}
                  isAnimationActive={false}
                />
                {selected.map((id, j) => (
                  <Line
                    key={id}
                    dataKey={`g${j}`}
                    name={`Gap lap ${j + 1}`}
                    stroke={MULTI_LAP_COLORS[j]}
                    strokeWidth={1.4}
                    dot={false}
                    isAnimationActive={false}
                  />
                ))}
              </LineChart>
            </ResponsiveContainer>
          </div>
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
                  <td className={`tabular ${d <= 0 ? "text-good" : "text-bad"}`}>{formatDelta(d)}</td>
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
