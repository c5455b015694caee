import { Link } from "react-router-dom";
import { Timer, Trophy } from "lucide-react";
import { CardHeader, EmptyState, GameBadge, Panel } from "../../components/ui";
import { formatLapTime, formatRelative, trackLabel } from "../../lib/format";
import type { Overview } from "../../lib/types";

export function PersonalBests({ overview, now }: { overview: Overview | undefined; now: number }) {
  const pbs = overview?.personalBests ?? [];
  return (
    <Panel className="list-card" data-testid="personal-bests">
      <CardHeader title="Personal bests" hint="Fastest valid lap per track" />
      <div className="card-body list-body">
        {pbs.length === 0 ? (
          <EmptyState icon={<Trophy size={20} />} title="No personal bests yet" />
        ) : (
          <ul className="rows">
            {pbs.slice(0, 6).map((pb) => (
              <li key={pb.lapId}>
                <Link to={`/analysis?a=${pb.lapId}`} className="row" data-testid="pb-row">
                  <span className="pb-icon">
                    <Timer size={16} />
                  </span>
                  <div className="row-main">
                    <div className="row-title-line">
                      <span className="row-title truncate">{trackLabel(pb.game, pb.track)}</span>
                      <GameBadge game={pb.game} />
                    </div>
                    <div className="row-sub truncate">{[pb.car, formatRelative(pb.setAt, now)].filter(Boolean).join(" · ")}</div>
                  </div>
                  <div className="tabular row-time text-pb">{formatLapTime(pb.lapTimeMs)}</div>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Panel>
  );
}
