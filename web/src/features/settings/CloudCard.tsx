import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Cloud, CloudOff, Link2, RadioTower, RefreshCw, Unlink } from "lucide-react";
import { Button, CardHeader, Panel } from "../../components/ui";
import { changes, useCloudStatus } from "../../lib/queries";
import { openUrl } from "../../lib/commands";
import { errorText } from "../../lib/errors";
import { useNow } from "../../lib/useNow";
import type { CloudStatus } from "../../lib/types";
import { cloudForm, uploadSummary } from "./model";

export const CLOUD_POLL_MS = 10_000;
const SERVER_PLACEHOLDER = "https://cloud.example.com";

/** A link that opens in the user's browser, only ever through the program's open_url. */
function OutsideLink({ url, title, onError, children }: { url: string; title?: string; onError: (e: unknown) => void; children: ReactNode }) {
  return (
    <button type="button" className="link link-button" title={title} onClick={() => openUrl(url).catch(onError)}>
      {children}
    </button>
  );
}

export function CloudCard() {
  const qc = useQueryClient();
  const cloud = useCloudStatus(CLOUD_POLL_MS);
  const status = cloud.data;
  const now = useNow();
  const [changeError, setChangeError] = useState<string | null>(null);
  const [advanced, setAdvanced] = useState(false);
  const [server, setServer] = useState("");

  const url = status?.url;
  useEffect(() => {
    if (url !== undefined) setServer(url);
  }, [url]);

  // The last link, unlink, sync or server change names its failure under the card.
  const track = {
    onMutate: () => setChangeError(null),
    onError: (e: Error) => setChangeError(e.message),
  };
  const link = useMutation({ mutationFn: () => changes.cloudLink(qc), ...track });
  const unlink = useMutation({ mutationFn: () => changes.cloudDisconnect(qc), ...track });
  const sync = useMutation({ mutationFn: () => changes.cloudSyncNow(qc), ...track });
  const saveServer = useMutation({ mutationFn: (u: string) => changes.setCloudUrl(qc, u), ...track });
  const linkError = (e: unknown) => setChangeError(errorText(e));

  const form = cloudForm(status);
  const syncing = status?.syncing === true;

  const submitServer = (e: FormEvent) => {
    e.preventDefault();
    if (!saveServer.isPending && server !== url) saveServer.mutate(server);
  };

  return (
    <Panel id="cloud" data-testid="cloud-card">
      <CardHeader
        title="Cloud sync"
        hint="Optional. See your sessions and laps on your phone, tablet or any browser"
        right={
          form === "linked" ? (
            <Button onClick={() => sync.mutate()} disabled={syncing || sync.isPending}>
              <RefreshCw size={16} className={syncing ? "spin" : undefined} />
              Sync now
            </Button>
          ) : null
        }
      />
      <div className="card-body cloud-body">
        {form === "linked" && status ? (
          <Linked status={status} now={now} onUnlink={() => unlink.mutate()} unlinking={unlink.isPending} onLinkError={linkError} />
        ) : null}
        {form === "waiting" && status?.link ? (
          <div className="code-box" data-testid="cloud-waiting">
            <p className="body-text">Approve this code in the browser window that just opened:</p>
            <div className="user-code">{status.link.userCode}</div>
            <div className="waiting-line">
              <span className="muted">Waiting for approval…</span>
              <OutsideLink url={status.link.verificationUriComplete} onError={linkError}>
                {status.link.verificationUri}
              </OutsideLink>
              <Button onClick={() => unlink.mutate()} disabled={unlink.isPending}>
                Cancel
              </Button>
            </div>
          </div>
        ) : null}
        {form === "none" ? (
          <div className="cloud-row cloud-row-none" data-testid="cloud-none">
            <CloudOff size={20} className="muted cloud-icon" />
            <p className="body-text cloud-text">
              Not linked. Velomark works fully offline; linking uploads your sessions, laps, corner names and setup notes in
              the background.
            </p>
            <Button variant="primary" onClick={() => link.mutate()} disabled={link.isPending || !status?.url}>
              <Link2 size={16} />
              Link account
            </Button>
          </div>
        ) : null}

        {status?.error ? (
          <p className="text-warn" data-testid="cloud-status-error">
            {status.error}
          </p>
        ) : null}
        {changeError ? (
          <p className="text-bad" role="alert" data-testid="cloud-change-error">
            {changeError}
          </p>
        ) : null}
        {status && !status.url ? <p className="text-warn">Set the cloud server URL under Advanced first.</p> : null}
        {cloud.isError ? <p className="text-bad">{cloud.error.message}</p> : null}

        <div>
          <button type="button" className="text-button" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
            {advanced ? "Hide advanced" : "Advanced"}
          </button>
          {advanced ? (
            <form className="server-form" onSubmit={submitServer}>
              <input
                className="input mono"
                aria-label="Cloud server"
                placeholder={SERVER_PLACEHOLDER}
                value={server}
                spellCheck={false}
                onChange={(e) => setServer(e.target.value)}
              />
              <Button type="submit" disabled={saveServer.isPending || url === undefined || server === url}>
                Save server
              </Button>
            </form>
          ) : null}
        </div>
      </div>
    </Panel>
  );
}

function Linked({
  status,
  now,
  onUnlink,
  unlinking,
  onLinkError,
}: {
  status: CloudStatus;
  now: number;
  onUnlink: () => void;
  unlinking: boolean;
  onLinkError: (e: unknown) => void;
}) {
  return (
    <div className="cloud-row" data-testid="cloud-linked">
      <Cloud size={20} className="text-good cloud-icon" />
      <div className="cloud-text">
        <p className="body-text">
          Linked to <strong className="text-strong">{status.email || "your account"}</strong>
        </p>
        <p className="muted small">{uploadSummary(status, now)}</p>
        {status.liveViewers > 0 ? (
          <p className="text-good small live-line">
            <RadioTower size={14} /> Live view online: {status.liveViewers} watching
          </p>
        ) : null}
        {status.url ? (
          <div className="cloud-links">
            <OutsideLink url={status.url} onError={onLinkError}>
              Open the web dashboard
            </OutsideLink>
            <OutsideLink
              url={`${status.url}/profile`}
              title="Choose a display name and whether you appear on leaderboards"
              onError={onLinkError}
            >
              Public profile &amp; leaderboards
            </OutsideLink>
          </div>
        ) : null}
      </div>
      <Button variant="danger" onClick={onUnlink} disabled={unlinking}>
        <Unlink size={16} />
        Unlink
      </Button>
    </div>
  );
}
