import { memo, useState } from "react";
import { Trash2 } from "lucide-react";
import { CardHeader, ErrorPanel, Panel } from "../../components/ui";
import { CompoundBadge } from "../../components/CompoundBadge";
import { deltaClass, formatLapTime, formatSector, formatSessionDiff } from "../../lib/format";
import type { LapRecord } from "../../lib/types";
import { fuelUnit, fuelUsed, meanWear } from "../../analysis";
import { KIND_LABELS, bestSectors, type LapSets } from "./model";
import { useDeleteLap } from "./queries";
import { ScrollX } from "../../components/ScrollX";
import { Confirm } from "./Confirm";

export const LapsTable = memo(function LapsTable({
  sets,
  game,
  theoretical,
  focusedId,
  ticked,
  wings,
  sessionId,
  onFocus,
  onTick,
}: {
  sets: LapSets;
  game: string;
  theoretical: number | null;
  focusedId: number | null;
  ticked: number[];
  /** Front / rear wing per lap id, as text; null where the lap has no setup. */
  wings: ReadonlyMap<number, string | null>;
  sessionId: number;
  onFocus: (id: number) => void;
  onTick: (id: number) => void;
}) {
  const [asking, setAsking] = useState<LapRecord | null>(null);
  const removeLap = useDeleteLap(sessionId);
  const { shown, invalidCount, fastest } = sets;
  const unit = fuelUnit(game);
  const sectorBest = bestSectors(shown);
  const has = {
    wing: [...wings.values()].some((w) => w !== null),
    fuel: shown.some((l) => fuelUsed(l) !== null),
    tyres: shown.some((l) => !!l.tyreCompound),
    wear: shown.some((l) => meanWear(l) !== null),
  };
  const answer = (yes: boolean) => {
    const lap = asking;
    setAsking(null);
    if (yes && lap) removeLap.mutate(lap.id);
  };

  return (
    <Panel className="table-panel" data-testid="laps-card">
      <CardHeader title="Laps" hint="Click a lap to focus it · tick one or two to analyse or compare" />
      {shown.length === 0 && invalidCount > 0 ? (
        <p className="card-body muted" data-testid="all-invalid">
          All recorded laps are invalid. Turn on Show invalid laps to review them.
        </p>
      ) : null}
      {removeLap.isError ? (
        <div className="card-body">
          <ErrorPanel error={removeLap.error} />
        </div>
      ) : null}
      {shown.length > 0 ? (
        <ScrollX className="table-scroll">
          <table className="data-table laps-table" data-testid="laps-table">
            <thead>
              <tr>
                <th className="col-tick" aria-label="Select" />
                <th>Lap</th>
                <th className="num">Time</th>
                <th className="num">Diff</th>
                <th className="num">S1</th>
                <th className="num">S2</th>
                <th className="num">S3</th>
                {has.wing ? (
                  <th className="num" title="Front / rear wing">
                    Wing
                  </th>
                ) : null}
                {has.fuel ? <th className="num">Fuel</th> : null}
                {has.tyres ? <th>Tyres</th> : null}
                {has.wear ? <th className="num">Wear</th> : null}
                <th className="col-actions" aria-label="Actions" />
              </tr>
            </thead>
            <tbody>
              {shown.map((l) => {
                const tick = ticked.indexOf(l.id);
                const diff = theoretical === null ? null : l.lapTimeMs - theoretical;
                const fuel = fuelUsed(l);
                const wear = meanWear(l);
                const wing = wings.get(l.id);
                const kind = KIND_LABELS[l.kind];
                return (
                  <tr
                    key={l.id}
                    className={`clickable${l.id === focusedId ? " focused" : ""}`}
                    data-testid="lap-row"
                    data-lap-number={l.lapNumber}
                    onClick={() => onFocus(l.id)}
                  >
                    <td className="col-tick" onClick={(e) => e.stopPropagation()}>
                      <label className={`tick${tick >= 0 ? " ticked" : ""}`}>
                        <input
                          type="checkbox"
                          aria-label="Select for analysis"
                          checked={tick >= 0}
                          onChange={() => onTick(l.id)}
                        />
                        <span aria-hidden="true">{tick === 0 ? "A" : tick === 1 ? "B" : ""}</span>
                      </label>
                    </td>
                    <td>
                      <span className="lap-name">Lap {l.lapNumber}</span>
                      {kind ? <span className="tag">{kind}</span> : null}
                      {l.valid ? null : <span className="tag tag-bad">Invalid</span>}
                    </td>
                    <td className={`num tabular ${!l.valid ? "muted" : l.id === fastest?.id ? "text-pb" : ""}`}>
                      {formatLapTime(l.lapTimeMs)}
                    </td>
                    <td className={`num tabular ${deltaClass(diff)}`}>
                      {formatSessionDiff(diff)}
                    </td>
                    {[l.sector1Ms, l.sector2Ms, l.sector3Ms].map((s, i) => (
                      <td key={i} className={`num tabular ${s !== null && s === sectorBest[i] ? "text-pb" : "body-text"}`}>
                        {formatSector(s)}
                      </td>
                    ))}
                    {has.wing ? <td className="num tabular">{wing ?? "—"}</td> : null}
                    {has.fuel ? (
                      <td
                        className="num tabular"
                        title={fuel !== null && l.fuelEnd !== null ? `${l.fuelEnd.toFixed(1)} ${unit} left` : undefined}
                      >
                        {fuel !== null ? `${fuel.toFixed(2)} ${unit}` : "—"}
                      </td>
                    ) : null}
                    {has.tyres ? (
                      <td>
                        <CompoundBadge compound={l.tyreCompound} age={l.tyreAge} />
                      </td>
                    ) : null}
                    {has.wear ? <td className="num tabular">{wear !== null ? `${wear.toFixed(1)}%` : "—"}</td> : null}
                    <td className="col-actions" onClick={(e) => e.stopPropagation()}>
                      <button
                        type="button"
                        className="row-delete"
                        aria-label="Delete lap"
                        title="Delete lap"
                        onClick={() => setAsking(l)}
                      >
                        <Trash2 size={14} />
                      </button>
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        </ScrollX>
      ) : null}
      {asking ? <Confirm question={`Delete lap ${asking.lapNumber}?`} action="Delete lap" onAnswer={answer} /> : null}
    </Panel>
  );
});
