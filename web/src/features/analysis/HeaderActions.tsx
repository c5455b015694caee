import { useEffect, useState } from "react";
import { Check, Copy, Download, ExternalLink, Share2 } from "lucide-react";
import { Button } from "../../components/ui";
import { copyText } from "../../lib/clipboard";
import { api, openUrl } from "../../lib/commands";
import { errorText } from "../../lib/errors";
import { isDesktop } from "../../lib/runMode";
import { defaultCsvName, exportLapCsv, saveDownload } from "../../lib/shell";
import type { LapDetail } from "../../lib/types";
import { lapCsvText, type ReferenceMenu } from "./model";

/** How long the copy button shows its check mark, ms. */
export const COPIED_MS = 1500;

export type ShareState = { kind: "busy" } | { kind: "done"; link: string } | { kind: "failed"; error: string } | null;

export function ShareButton({ lapId, state, onState }: { lapId: number; state: ShareState; onState: (s: ShareState) => void }) {
  const share = async () => {
    onState({ kind: "busy" });
    try {
      const link = await api.shareLap(lapId);
      // Copied at once, while the click still counts as the user's gesture.
      await copyText(link);
      onState({ kind: "done", link });
    } catch (e) {
      onState({ kind: "failed", error: errorText(e) });
    }
  };
  return (
    <Button
      onClick={share}
      disabled={state?.kind === "busy"}
      title="Anyone with the link can open this lap's analysis"
      data-testid="share"
    >
      <Share2 size={16} />
      {state?.kind === "busy" ? "Sharing…" : "Share"}
    </Button>
  );
}

export function ShareBox({ state }: { state: ShareState }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);
  if (!state || state.kind === "busy") return null;
  if (state.kind === "failed")
    return (
      <div className="panel an-sharebox an-sharebox-error" role="alert" data-testid="share-box">
        {state.error}
      </div>
    );
  return (
    <div className="panel an-sharebox" data-testid="share-box">
      <div className="muted">Anyone with this link can open the analysis:</div>
      <div className="an-share-row">
        <code className="an-share-link truncate" data-testid="share-link">
          {state.link}
        </code>
        <Button
          onClick={async () => {
            if (await copyText(state.link)) setCopied(true);
          }}
        >
          {copied ? <Check size={16} /> : <Copy size={16} />}
          Copy
        </Button>
        <Button onClick={() => void openUrl(state.link).catch(() => undefined)}>
          <ExternalLink size={16} />
          Open
        </Button>
      </div>
    </div>
  );
}

/**
 * Lap A as CSV: for an own lap in the program, the save dialog and the
 * program's export; for a cloud lap or a plain browser, a download built in
 * the page.
 */
export function CsvButton({ lap, own, onError }: { lap: LapDetail; own: boolean; onError: (e: string | null) => void }) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    onError(null);
    if (!own || !isDesktop()) {
      saveDownload(defaultCsvName(lap), lapCsvText(lap), "text/csv");
      return;
    }
    setBusy(true);
    try {
      await exportLapCsv(lap);
    } catch (e) {
      onError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button onClick={run} disabled={busy} title="Save lap A's telemetry as a CSV file" data-testid="csv">
      <Download size={16} />
      CSV
    </Button>
  );
}

export function ReferenceSelect({
  menu,
  extra,
  onChoose,
}: {
  menu: ReferenceMenu;
  /** The current reference when no group holds it. */
  extra: { value: string; label: string } | null;
  onChoose: (value: string) => void;
}) {
  return (
    <label className="an-ref">
      <span className="eyebrow">Reference</span>
      <select className="input an-select" value={menu.selected} onChange={(e) => onChoose(e.target.value)} data-testid="reference">
        <option value="">{menu.empty.label}</option>
        {extra ? <option value={extra.value}>{extra.label}</option> : null}
        {menu.groups.map((g) => (
          <optgroup key={g.label} label={g.label}>
            {g.options.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
    </label>
  );
}
