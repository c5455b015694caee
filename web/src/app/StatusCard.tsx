import { Link } from "react-router-dom";
import { useStatus } from "../lib/queries";
import { gameLabel } from "../lib/format";
import { diagnose } from "../lib/diagnosis";
import { isDesktop } from "../lib/runMode";
import { useConnectionLost } from "../lib/connection";

export function StatusCard() {
  const lost = useConnectionLost();
  const { data: cached } = useStatus();
  // The last answer of a program that is gone would show rates that no longer hold.
  const status = lost ? undefined : cached;
  const pps = status?.packetsPerSec ?? 0;
  const live = pps > 0;
  const title = lost ? "Not connected" : live && status?.game ? gameLabel(status.game) : "Waiting for game";
  const bound = status?.bound ?? [];
  const diagnosis = diagnose(status);
  return (
    <div className={lost ? "panel status-card offline" : "panel status-card"} data-testid="status-card" data-offline={lost ? "true" : undefined}>
      <div className="status-head">
        <span className={live ? "dot live" : "dot"} data-testid="status-dot" data-live={live ? "true" : "false"} />
        <span className="status-title truncate">{title}</span>
      </div>
      <div className="status-lines tabular">
        <span>{bound.length ? `UDP ${bound.join(" · ")}` : "UDP —"}</span>
        <span>{lost ? "— pkt/s" : `${pps} pkt/s`}</span>
      </div>
      {!isDesktop() ? <span className="demo-badge">Browser demo data</span> : null}
      {status && status.errors.length > 0 ? <div className="status-error">{status.errors[0]}</div> : null}
      {diagnosis?.level === "warn" ? (
        <Link to="/settings" className="status-warn-link">
          Packets not recognised — see Settings › Diagnostics
        </Link>
      ) : null}
    </div>
  );
}
