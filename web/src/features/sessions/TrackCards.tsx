import { memo, useMemo } from "react";
import { useNavigate } from "react-router-dom";
import { Button, CardHeader, Panel, Skeleton } from "../../components/ui";
import { formatSector, formatSessionDiff } from "../../lib/format";
import type { LapTrace } from "../../lib/lapTrace";
import type { CornerNames, LapRecord } from "../../lib/types";
import { TrackMap, cornerLabel, type Badge, type SegmentTable } from "../../analysis";
import { analysisHref, segmentTone } from "./model";

export const TrackCard = memo(function TrackCard({
  focused,
  trace,
  table,
  diffs,
  segment,
  onSegment,
}: {
  focused: LapRecord | null;
  trace: LapTrace | undefined;
  table: SegmentTable | null;
  diffs: number[] | null;
  segment: number | null;
  onSegment: (k: number | null) => void;
}) {
  const badges: Badge[] = useMemo(
    () =>
      table && diffs
        ? table.segments.map((s, k) => ({
            d: s.apex,
            label: String(k + 1),
            value: Math.abs(diffs[k]) >= 1 ? formatSessionDiff(diffs[k]) : undefined,
            tone: diffs[k] > 5 ? "loss" : "neutral",
          }))
        : [],
    [table, diffs],
  );
  const ticks = useMemo(() => (table ? table.segments.slice(1).map((s) => s.start) : []), [table]);
  if (!focused) return null;
  const ready = table !== null && trace !== undefined;
  return (
    <Panel data-testid="track-card">
      <CardHeader
        title="Track"
        hint={ready ? `Lap ${focused.lapNumber} vs theoretical best · time lost per segment` : "Loading laps…"}
      />
      <div className="card-body">
        {ready ? (
          <TrackMap
            trace={trace}
            variant="road"
            fit
            ticks={ticks}
            badges={badges}
            activeBadge={segment}
            onBadgeClick={(k) => onSegment(k)}
            markerDistance={segment !== null ? table.segments[segment]?.apex : null}
          />
        ) : (
          <Skeleton height={260} />
        )}
      </div>
    </Panel>
  );
});

export const SegmentsCard = memo(function SegmentsCard({
  table,
  focusedIndex,
  focused,
  diffs,
  cornerNames,
  segment,
  onSegment,
}: {
  table: SegmentTable | null;
  focusedIndex: number;
  focused: LapRecord | null;
  diffs: number[] | null;
  cornerNames: CornerNames | null;
  segment: number | null;
  onSegment: (k: number | null) => void;
}) {
  const navigate = useNavigate();
  if (!table || !focused || focusedIndex < 0 || !diffs) return null;
  const times = table.times[focusedIndex];
  return (
    <Panel className="table-panel" data-testid="segments-card">
      <CardHeader title="Segments" hint="Each segment = a corner and the straight after it" />
      <div className="table-scroll">
        <table className="data-table segments-table">
          <thead>
            <tr>
              <th>Segment</th>
              <th className="num">Time</th>
              <th className="num">Diff to ref</th>
              <th className="col-actions" aria-label="Analyse" />
            </tr>
          </thead>
          <tbody>
            {table.segments.map((s, k) => {
              const bestId = table.bestLapId[k];
              const other = bestId !== -1 && bestId !== focused.id ? bestId : null;
              const tone = segmentTone(diffs[k]);
              return (
                <tr
                  key={k}
                  className={segment === k ? "focused" : undefined}
                  data-testid="segment-row"
                  onMouseEnter={() => onSegment(k)}
                >
                  <td>
                    <span className="segment-n tabular">{k + 1}</span>
                    <span className="body-text">{cornerLabel(s.index, s.apex, cornerNames)}</span>
                  </td>
                  <td className="num tabular">{formatSector(times[k])}</td>
                  <td className={`num tabular text-${tone}`}>{formatSessionDiff(diffs[k])}</td>
                  <td className="col-actions">
                    <Button
                      className="btn-small"
                      title={other !== null ? "Compare with your fastest lap in this segment" : "Open this segment in the analysis"}
                      onClick={() => navigate(analysisHref(focused.id, other, k))}
                    >
                      Analyse
                    </Button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </Panel>
  );
});
