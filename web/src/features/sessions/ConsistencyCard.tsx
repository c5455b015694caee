import { memo, useMemo } from "react";
import { CardHeader, Panel, Skeleton } from "../../components/ui";
import { deltaClass, formatDelta, formatLapTime } from "../../lib/format";
import type { CornerNames, LapRecord } from "../../lib/types";
import { CONSISTENCY_MIN_LAPS, consistencyCandidates, cornerLabel } from "../../analysis";
import { spreadTone } from "./model";
import { useConsistency } from "./queries";
import { useKept } from "./useKept";

const seconds = (ms: number, digits: number) => (ms / 1000).toFixed(digits);

/** How evenly every corner is driven over the fastest valid laps. */
export const ConsistencyCard = memo(function ConsistencyCard({ shown, cornerNames }: { shown: LapRecord[]; cornerNames: CornerNames | null }) {
  const candidates = useMemo(() => consistencyCandidates(shown), [shown]);
  const ids = useMemo(() => candidates.map((l) => l.id), [candidates]);
  // A lap saved meanwhile asks for the measure again: the last one stays until it is there.
  const measured = useKept(useConsistency(ids));
  const result = measured?.result ?? null;
  if (candidates.length < CONSISTENCY_MIN_LAPS) return null;

  if (!result)
    return (
      <Panel data-testid="consistency-card">
        <CardHeader title="Consistency" hint="Measuring every corner on every lap…" />
        <div className="card-body">
          <Skeleton height={160} />
        </div>
      </Panel>
    );

  return (
    <Panel className="table-panel" data-testid="consistency-card">
      <CardHeader
        title="Consistency"
        hint={`${result.laps} valid flying laps · lap time spread ±${result.lapSd === null ? "—" : seconds(result.lapSd, 3)} s`}
        right={
          <div className="consistency-best">
            <div className="eyebrow">Your best in every corner</div>
            <div className={`tabular consistency-lost ${deltaClass(-result.lost)}`}>{`${formatDelta(-result.lost)} s`}</div>
          </div>
        }
      />
      <div className="table-scroll">
        <table className="data-table consistency-table">
          <thead>
            <tr>
              <th>Corner</th>
              <th className="num">Avg</th>
              <th className="num">Spread</th>
              <th className="num">Brake ±</th>
              <th className="num">Apex ±</th>
            </tr>
          </thead>
          <tbody>
            {result.rows.map((r, i) => (
              <tr key={r.index} className={i < 3 ? "least-consistent" : undefined} data-testid="consistency-row">
                <td>{cornerLabel(r.index, r.apex, cornerNames)}</td>
                <td className="num tabular">{seconds(r.timeAvg, 2)} s</td>
                <td className={`num tabular text-${spreadTone(r.timeSd)}`}>±{seconds(r.timeSd, 3)}</td>
                <td className="num tabular">{r.brakeSd === null ? "—" : `${r.brakeSd.toFixed(0)} m`}</td>
                <td className="num tabular">{r.apexSpeedSd === null ? "—" : `${r.apexSpeedSd.toFixed(1)} km/h`}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      <p className="card-body muted consistency-note">
        Highlighted: your three least consistent corners. Best lap of the session: {formatLapTime(measured!.bestLapMs)}.
      </p>
    </Panel>
  );
});
