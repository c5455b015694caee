import { useQuery } from "@tanstack/react-query";
import { Link, useParams } from "react-router-dom";
import { Timer, User } from "lucide-react";
import { CardHeader, EmptyState, GameBadge, PageHeader, Panel, Skeleton, StatTile } from "../../components/ui";
import { CloudProblemPanel } from "../../components/CloudProblemPanel";
import { UserText } from "../../components/UserText";
import { compactCount } from "../../lib/userText";
import { rankClass } from "../../components/community";
import { publicQueries } from "../../lib/cloud";
import { formatLapTime, formatRelative, trackLabel } from "../../lib/format";
import { instantMs, withSearch } from "../../lib/community";
import { useNow } from "../../lib/useNow";
import { circuitRecords } from "./model";
import "./drivers.css";

export interface DriverBest {
  game: string;
  track: string | null;
  car?: string | null;
  rank: number;
  drivers: number;
  lapId: number | string;
  lapTimeMs: number;
  setAt?: number | string | null;
}

interface Driver {
  handle: string;
  displayName: string;
  laps: number;
  distanceKm: number;
  lastActive?: number | string | null;
  bests: DriverBest[];
}

export function DriverPage() {
  const { handle = "" } = useParams();
  const now = useNow();
  const driver = useQuery(publicQueries.driver(handle));
  const d = driver.data as Driver | undefined;
  if (driver.isError) return <CloudProblemPanel error={driver.error} />;
  if (driver.isPending || !d) return <Skeleton height={384} />;
  const last = instantMs(d.lastActive);
  const bests = d.bests ?? [];
  return (
    <div className="cm-page" data-testid="driver">
      <PageHeader
        eyebrow={
          <span className="cm-title" style={{ gap: 4 }}>
            <User size={12} /> Driver · <span className="drv-handle">@<UserText text={d.handle} /></span>
          </span>
        }
        title={<UserText text={d.displayName} />}
      />
      <div className="drv-tiles">
        <StatTile label="Laps driven" value={compactCount(d.laps)} />
        <StatTile label="Distance" value={`${compactCount(d.distanceKm ?? 0)} km`} />
        <StatTile label="Circuit records" value={circuitRecords(bests)} sub={`of ${bests.length} circuits`} testId="records" />
        <StatTile label="Last active" value={last !== null ? formatRelative(last, now) : "\u2014"} />
      </div>
      <Panel>
        <CardHeader title="Personal bests" hint="Rank among public drivers on each circuit" />
        <div className="card-body">
          {bests.length === 0 ? (
            <EmptyState icon={<Timer size={20} />} title="No valid flying laps yet" />
          ) : (
            <ul className="cm-rows">
              {bests.map((b) => {
                const when = instantMs(b.setAt);
                return (
                  <li className="cm-row" key={`${b.game}|${b.track ?? ""}|${b.lapId}`} data-testid="best-row">
                    <span className={`drv-rank cm-num ${b.rank === 1 ? "text-pb" : rankClass(b.rank)}`}>
                      P{b.rank}
                      <small>/{b.drivers}</small>
                    </span>
                    <Link to={withSearch("/leaderboards", [["game", b.game], ["track", b.track]])} className="cm-row-main cm-link">
                      <span className="cm-row-line">
                        <span className="cm-row-title">{trackLabel(b.game, b.track)}</span>
                        <GameBadge game={b.game} />
                      </span>
                      <span className="cm-sub">{b.car || "\u2014"}</span>
                    </Link>
                    <span className="cm-sub drv-when">{when !== null ? formatRelative(when, now) : ""}</span>
                    <Link to={`/laps/${encodeURIComponent(String(b.lapId))}`} className={`cm-time cm-link ${b.rank === 1 ? "text-pb" : ""}`}>
                      {formatLapTime(b.lapTimeMs)}
                    </Link>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      </Panel>
    </div>
  );
}
