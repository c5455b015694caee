import { Loader2, RotateCw } from "lucide-react";
import { Button } from "../components/ui";
import { useConnectionLost } from "../lib/connection";
import { reloadPage } from "../lib/bridge";

/** Shown across the main area while the program cannot be reached; the bridge keeps retrying. */
export function ConnectionBanner() {
  const lost = useConnectionLost();
  if (!lost) return null;
  return (
    <div className="connection-banner" role="alert" data-testid="connection-banner">
      <div className="connection-banner-text">
        <span className="connection-banner-title">Velomark is not running — start it, then reload this page</span>
        <span className="connection-banner-sub">
          <Loader2 size={12} className="spin" />
          Reconnecting…
        </span>
      </div>
      <Button onClick={() => reloadPage()}>
        <RotateCw size={14} />
        Reload
      </Button>
    </div>
  );
}
