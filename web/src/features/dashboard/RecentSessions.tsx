import { Link } from "react-router-dom";
import { ArrowRight, Flag } from "lucide-react";
import { CardHeader, EmptyState, GameBadge, Panel, Skeleton } from "../../components/ui";
import { formatLapTime, formatRelative, trackLabel } from "../../lib/format";
import type { SessionSummary } from "../../lib/types";

export function RecentSessions({ sessions, loading, now }: { sessions: SessionSummary[]; loading: boolean; now: number }) {
  return (
    <Panel className="list-card" data-testid="recent-sessions">
      <CardHeader
        title="Recent sessions"
        hint="Laps are saved automatically as you drive"
        right={
          <Link to="/sessions" className="card-link">
            All sessions <ArrowRight size={14} />
          </Link>
        }
      />
      <div className="card-body list-body">
        {loading ? (
          <Skeleton height={160} />
        ) : sessions.length === 0 ? (
          <EmptyState
            icon={<Flag size={20} />}
            title="No sessions yet"
            text="Start F1 24, F1 25 or Forza with UDP telemetry enabled (ACC needs no setup) and complete a lap."
          />
        ) : (
          <ul className="rows">
            {sessions.slice(0, 6).map((s) => (
              <li key={s.id}>
                <Link to={`/sessions/${s.id}`} className="row" data-testid="session-row">
                  <GameBadge game={s.game} />
                  <div className="row-main">
                    <div className="row-title truncate">{trackLabel(s.game, s.track)}</div>
                    <div className="row-sub truncate">{[s.sessionType, s.car].filter(Boolean).join(" · ")}</div>
                  </div>
                  <div className="row-right">
                    <div className="tabular row-time">{formatLapTime(s.bestLapMs)}</div>
                    <div className="row-sub">
                      {s.sessionType === "Point-to-point" ? "Sprint run" : `${s.lapCount} laps`}
                    </div>
                  </div>
                  <div className="row-when">{formatRelative(s.updatedAt, now)}</div>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Panel>
  );
}

/* ---------- Activity ---------- */
