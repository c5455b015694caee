import { memo } from "react";
import { Panel } from "../../components/ui";
import { deltaClass, formatDelta, formatLapTime, formatSector } from "../../lib/format";
import type { LapDetail } from "../../lib/types";
import { lapCardLine } from "./model";

function LapCard({ tag, tone, detail, note }: { tag: string; tone: "a" | "b"; detail: LapDetail; note: string | null }) {
  const { lap } = detail;
  return (
    <Panel className={`an-lapcard an-lapcard-${tone}`} data-testid={`lap-card-${tone}`}>
      <div className="an-lapcard-main">
        <span className="an-tag">{tag}</span>
        <div style={{ minWidth: 0 }}>
          <div className="an-laptime tabular">{formatLapTime(lap.lapTimeMs)}</div>
          <div className="an-lapline truncate">{lapCardLine(lap, detail.car, note)}</div>
        </div>
      </div>
      <div className="an-sectors tabular">
        <div>S1 {formatSector(lap.sector1Ms)}</div>
        <div>S2 {formatSector(lap.sector2Ms)}</div>
        <div>S3 {formatSector(lap.sector3Ms)}</div>
      </div>
    </Panel>
  );
}

export const LapCards = memo(function LapCards({
  a,
  b,
  aNote,
  bNote,
}: {
  a: LapDetail;
  b: LapDetail | null;
  aNote: string | null;
  bNote: string | null;
}) {
  const diff = b ? a.lap.lapTimeMs - b.lap.lapTimeMs : null;
  return (
    <div className="an-lapcards">
      <LapCard tag="A" tone="a" detail={a} note={aNote} />
      {b ? <LapCard tag="B" tone="b" detail={b} note={bNote} /> : null}
      <Panel className="an-lapcard" data-testid="lap-card-diff">
        <div className="eyebrow">{b ? "A vs B" : "Top speed"}</div>
        {b ? (
          <div className={`an-laptime tabular ${deltaClass(diff)}`}>{formatDelta(diff)}</div>
        ) : (
          <div className="an-laptime tabular">{Math.round(a.lap.topSpeedKph)} km/h</div>
        )}
      </Panel>
    </div>
  );
});

export const SectorCards = memo(function SectorCards({ a, b }: { a: LapDetail; b: LapDetail | null }) {
  if (!a.lap.sector1Ms) return null;
  const sectors = [
    [a.lap.sector1Ms, b?.lap.sector1Ms],
    [a.lap.sector2Ms, b?.lap.sector2Ms],
    [a.lap.sector3Ms, b?.lap.sector3Ms],
  ] as const;
  return (
    <div className="an-sectorcards" data-testid="sector-cards">
      {sectors.map(([sa, sb], i) => {
        const both = typeof sa === "number" && typeof sb === "number" && sa > 0 && sb > 0;
        const d = both ? sa - sb : null;
        return (
          <Panel key={i} className="an-sectorcard">
            <div className="eyebrow">Sector {i + 1}</div>
            <div className="an-sector-row">
              <span className="an-sector-time tabular">{formatSector(sa)}</span>
              {d !== null ? <span className={`tabular ${deltaClass(d)}`}>{formatDelta(d)}</span> : null}
            </div>
            {typeof sb === "number" && sb > 0 ? <div className="muted tabular">B {formatSector(sb)}</div> : null}
          </Panel>
        );
      })}
    </div>
  );
});
