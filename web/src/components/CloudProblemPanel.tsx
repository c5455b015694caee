import { Link } from "react-router-dom";
import { CloudOff, Link2, Settings } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import { Panel } from "./ui";
import { queries } from "../lib/queries";
import { cloudProblem } from "../lib/cloudProblem";

/** Where the account is linked and the server is set: the cloud card of the settings page. */
export const CLOUD_SETTINGS_HREF = "/settings#cloud";

/** A failed cloud page: what is going on in words, the way to the cloud settings, the technical text below. */
export function CloudProblemPanel({ error, account = false }: { error: unknown; account?: boolean }) {
  const status = useQuery({ ...queries.cloudStatus(), retry: false }).data;
  const p = cloudProblem(error, account, status);
  return (
    <Panel className={p.kind === "other" ? "error-panel" : "cloud-problem"} role="alert" data-testid="cloud-problem" data-kind={p.kind}>
      <div className="cloud-problem-row">
        {p.kind !== "other" ? <CloudOff size={20} className="cloud-problem-icon" aria-hidden="true" /> : null}
        <div className="cloud-problem-text">
          <p className="cloud-problem-title">{p.title}</p>
          {p.detail ? (
            <p className="cloud-problem-detail" data-testid="cloud-problem-detail">
              {p.detail}
            </p>
          ) : null}
        </div>
        {p.kind !== "other" ? (
          <Link to={CLOUD_SETTINGS_HREF} className="btn">
            {p.kind === "not-linked" ? <Link2 size={16} /> : <Settings size={16} />}
            {p.kind === "not-linked" ? "Link your account in Settings" : "Cloud settings"}
          </Link>
        ) : null}
      </div>
    </Panel>
  );
}
