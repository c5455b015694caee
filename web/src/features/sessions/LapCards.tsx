import { memo } from "react";
import { useNavigate } from "react-router-dom";
import { ChartBox } from "../../components/ChartBox";
import { Button, CardHeader, Panel } from "../../components/ui";
import { CompoundBadge } from "../../components/CompoundBadge";
import { compoundName } from "../../lib/compound";
import { formatLapTime } from "../../lib/format";
import type { LapRecord } from "../../lib/types";
import { buildStints, fuelUnit } from "../../analysis";
import { analysisHref, ghostName, ghostRole, wearPoints } from "./model";
import { WearPlot } from "./WearChart";

export const TyreWearCard = memo(function TyreWearCard({ shown }: { shown: LapRecord[] }) {
  const points = wearPoints(shown);
  if (points.length === 0) return null;
  return (
    <Panel data-testid="wear-card">
      <CardHeader title="Tyre wear per lap" hint="Wear at the end of each lap, per tyre (%)" />
      <div className="card-body">
        <ChartBox height={220}>
          {(width) => <WearPlot width={width} height={220} points={points} />}
        </ChartBox>
      </div>
    </Panel>
  );
});

export const StintsCard = memo(function StintsCard({ shown, game }: { shown: LapRecord[]; game: string }) {
  if (!shown.some((l) => l.tyreCompound || l.fuelStart !== null)) return null;
  const stints = buildStints(shown);
  const unit = fuelUnit(game);
  return (
    <Panel data-testid="stints-card">
      <CardHeader title="Stints" hint="Per tyre set: pace, fuel and wear" />
      <div className="card-body stints">
        {stints.map((s) => (
          <div key={s.index} className="stint" data-testid="stint">
            <div className="stint-head">
              <CompoundBadge compound={s.compound} />
              <span className="stint-title">
                {compoundName(s.compound) ?? "Stint"} · laps {s.firstLap}–{s.lastLap}
              </span>
              <span className="muted stint-count">{s.laps} laps</span>
            </div>
            <div className="stint-facts">
              <StintFact label="Avg lap" value={formatLapTime(s.avgLapMs)} />
              <StintFact label="Best" value={formatLapTime(s.bestLapMs)} />
              <StintFact label="Fuel / lap" value={s.fuelPerLap === null ? "—" : `${s.fuelPerLap.toFixed(2)} ${unit}`} />
              <StintFact label="Wear / lap" value={s.wearPerLap === null ? "—" : `${s.wearPerLap.toFixed(1)}%`} />
            </div>
          </div>
        ))}
      </div>
    </Panel>
  );
});

function StintFact({ label, value }: { label: string; value: string }) {
  return (
    <div>
      <div className="eyebrow">{label}</div>
      <div className="tabular">{value}</div>
    </div>
  );
}

export const GhostLapsCard = memo(function GhostLapsCard({ ghosts, focusedId }: { ghosts: LapRecord[]; focusedId: number | null }) {
  const navigate = useNavigate();
  if (ghosts.length === 0) return null;
  return (
    <Panel data-testid="ghosts-card">
      <CardHeader title="Ghost & rival laps" hint="Recorded from the Time Trial ghosts" />
      <div className="card-body ghost-list">
        {ghosts.map((g) => (
          <div key={g.id} className="ghost-row" data-testid="ghost-row">
            <div style={{ minWidth: 0 }}>
              <div className="cell-title truncate">{ghostName(g)}</div>
              <div className="cell-sub">{ghostRole(g)}</div>
            </div>
            <span className="tabular">{formatLapTime(g.lapTimeMs)}</span>
            <Button disabled={focusedId === null} onClick={() => focusedId !== null && navigate(analysisHref(focusedId, g.id))}>
              vs focus lap
            </Button>
          </div>
        ))}
      </div>
    </Panel>
  );
});
