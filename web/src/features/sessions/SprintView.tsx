import { useState } from "react";
import { Link, useNavigate } from "react-router-dom";
import { ArrowLeft, LineChart as LineChartIcon, Trash2 } from "lucide-react";
import { Button, ButtonLink, ErrorPanel, GameBadge, Panel, Skeleton } from "../../components/ui";
import { formatDateTime, formatLapTime } from "../../lib/format";
import type { LapTrace } from "../../lib/lapTrace";
import type { LapRecord, SessionSummary } from "../../lib/types";
import { TrackMap } from "../../analysis";
import { analysisHref } from "./model";
import { useDeleteSession } from "./queries";
import { Confirm } from "./Confirm";

/** A Forza Horizon point-to-point run: one lap, no sectors. */
export function SprintView({ session, lap, trace, error }: { session: SessionSummary; lap: LapRecord; trace: LapTrace | undefined; error: Error | null }) {
  const navigate = useNavigate();
  const [confirming, setConfirming] = useState(false);
  const removeSession = useDeleteSession();
  const answer = (yes: boolean) => {
    setConfirming(false);
    if (yes) removeSession.mutate(session.id, { onSuccess: () => navigate("/sessions") });
  };
  return (
    <div className="sessions-page" data-testid="sprint-view">
      <Link to="/sessions" className="back-link">
        <ArrowLeft size={14} />
        Sessions
      </Link>
      <Panel className="sprint-card">
        <div className="sprint-head">
          <div style={{ minWidth: 0 }}>
            <GameBadge game={session.game} />
            <h1 className="page-title">{session.track || "Point-to-point sprint"}</h1>
            <div className="text-gold sprint-note">Finish unconfirmed by Horizon</div>
            <div className="body-text">
              {session.car ?? "—"} · {formatDateTime(session.startedAt)}
            </div>
          </div>
          <div className="page-actions">
            <ButtonLink to={analysisHref(lap.id)} variant="primary">
              <LineChartIcon size={16} />
              Analyse telemetry
            </ButtonLink>
            <Button variant="danger" title="Delete sprint" aria-label="Delete sprint" onClick={() => setConfirming(true)}>
              <Trash2 size={16} />
            </Button>
          </div>
        </div>
        <div className="sprint-facts tabular" data-testid="sprint-facts">
          {formatLapTime(lap.lapTimeMs)} · {(lap.lengthM / 1000).toFixed(2)} km · {Math.round(lap.topSpeedKph)} km/h top speed
        </div>
        {removeSession.isError ? <ErrorPanel error={removeSession.error} /> : null}
        {error ? <ErrorPanel error={error} /> : null}
        <div className="sprint-map">
          {trace ? <TrackMap trace={trace} fit /> : error ? null : <Skeleton height={320} />}
        </div>
      </Panel>
      {confirming ? <Confirm question="Delete this sprint?" action="Delete sprint" onAnswer={answer} /> : null}
    </div>
  );
}
