import { Link } from "react-router-dom";
import { Copy } from "lucide-react";
import { Button, CardHeader, Panel } from "../../components/ui";
import { UserText } from "../../components/UserText";
import { setupText } from "../../analysis/setups";
import { deltaTone, formatDelta, formatLapTime, formatRelative } from "../../lib/format";
import type { CommunitySetup } from "./model";
import { CopyButton } from "./CopyButton";

export function CommunityCard({
  entries,
  fastestMs,
  chosen,
  now,
  onCompare,
}: {
  entries: CommunitySetup[];
  fastestMs: number | null;
  chosen: CommunitySetup | null;
  now: number;
  onCompare: (entry: CommunitySetup) => void;
}) {
  return (
    <Panel data-testid="community-card">
      <CardHeader
        title="Community setups"
        hint="Shared by other drivers on this circuit, fastest first · compare one with yours"
      />
      <div className="card-body">
        {entries.length === 0 ? (
          <p className="small-text muted">Nobody has shared a setup for this circuit yet.</p>
        ) : (
          <ul className="community-rows">
            {entries.map((e) => {
              const gap = fastestMs !== null && Number.isFinite(e.lapTimeMs) ? e.lapTimeMs - fastestMs : null;
              const lap = formatLapTime(e.lapTimeMs);
              const handle = e.author?.handle;
              return (
                <li key={String(e.id)} className="community-row">
                  <div className="row-main">
                    <UserText className="row-title truncate" text={e.title} />
                    <div className="row-sub truncate">
                      {handle && e.author?.displayName ? (
                        <Link className="link" to={`/drivers/${encodeURIComponent(handle)}`}>
                          <UserText text={e.author.displayName} />
                        </Link>
                      ) : (
                        <UserText text={e.author?.displayName ?? "Anonymous driver"} />
                      )}
                      {e.car ? ` · ${e.car}` : ""}
                      {` · ${formatRelative(e.createdAt, now)}`}
                      {e.notes ? (
                        <>
                          {" · "}
                          <UserText text={e.notes} />
                        </>
                      ) : null}
                    </div>
                  </div>
                  <div className="row-right">
                    <div className="row-time tabular">
                      {e.lapId !== null && e.lapId !== undefined ? (
                        <Link to={`/laps/${encodeURIComponent(String(e.lapId))}`}>{lap}</Link>
                      ) : (
                        lap
                      )}
                    </div>
                    {gap !== null ? (
                      <div className={`small-text tabular ${deltaTone(gap) === "good" ? "text-good" : "muted"}`}>{formatDelta(gap)}</div>
                    ) : null}
                  </div>
                  <Button
                    className={chosen === e ? "btn-compare active" : "btn-compare"}
                    title="Compare with your selected setup"
                    onClick={() => onCompare(e)}
                  >
                    {chosen === e ? "Comparing" : "Compare"}
                  </Button>
                  <CopyButton iconOnly title="Copy setup as text" text={() => setupText(`${e.title} — ${lap}`, e.setup)}>
                    <Copy size={14} />
                  </CopyButton>
                </li>
              );
            })}
          </ul>
        )}
      </div>
    </Panel>
  );
}
