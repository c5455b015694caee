import { useState } from "react";
import { useMutation, useQueryClient } from "@tanstack/react-query";
import { Circle, Square, TriangleAlert } from "lucide-react";
import { Button, CardHeader, Panel } from "../../components/ui";
import { changes, useStatus } from "../../lib/queries";
import { diagnose } from "../../lib/diagnosis";
import type { ListenerStatus } from "../../lib/types";
import { captureLine, formatClock, logEntriesNewestFirst, probeLines } from "./model";

export function DiagnosticsCard() {
  const qc = useQueryClient();
  const { data: status } = useStatus();
  // The last capture file this page opened, named as saved once it is closed.
  const [lastPath, setLastPath] = useState<string | null>(null);
  const capture = useMutation({
    mutationFn: (on: boolean) => changes.setCapture(qc, on),
    onSuccess: (path) => {
      if (path) setLastPath(path);
    },
  });

  const recording = Boolean(status?.capturePath);
  const line = captureLine(status, lastPath);
  return (
    <Panel data-testid="diagnostics-card">
      <CardHeader
        title="Diagnostics"
        hint="What Velomark receives and why laps are (not) saved"
        right={
          recording ? (
            <Button variant="danger" onClick={() => capture.mutate(false)} disabled={capture.isPending}>
              <Square size={14} />
              Stop capture
            </Button>
          ) : (
            <Button
              onClick={() => capture.mutate(true)}
              disabled={capture.isPending}
              title="Record raw UDP packets to a file for debugging"
            >
              <Circle size={12} className="rec-dot" />
              Capture packets
            </Button>
          )
        }
      />
      <div className="card-body diag-body">
        <Banner status={status} />
        <Figures status={status} />
        {status?.adapter ? <p className="body-text small">{`Adapter: ${status.adapter}`}</p> : null}
        {status?.lastUnrecognized ? (
          <p className="mono small text-warn" data-testid="last-unrecognised">{`Last unrecognised: ${status.lastUnrecognized}`}</p>
        ) : null}
        {status?.probe ? (
          <div className="probe-box" data-testid="probe">
            <div className="eyebrow">Latest frame</div>
            {probeLines(status.probe).map((l, i) => (
              <div key={i} className="mono small">
                {l}
              </div>
            ))}
          </div>
        ) : null}
        <RecorderLog log={status?.recorderLog ?? []} />
        {line ? (
          <p className="small body-text capture-line" data-testid="capture-line">
            {`${line.verb} ${line.packets > 0 ? `${line.packets} packets ` : ""}to `}
            <code className="code">{line.path}</code>
          </p>
        ) : null}
        {capture.isError ? (
          <p className="text-bad small" role="alert" data-testid="capture-error">
            {capture.error.message}
          </p>
        ) : null}
      </div>
    </Panel>
  );
}

function Banner({ status }: { status: ListenerStatus | undefined }) {
  const d = diagnose(status);
  if (!d) return null;
  return (
    <div className={`diag-banner diag-${d.level}`} data-testid="diagnosis" data-level={d.level}>
      {d.level === "warn" ? <TriangleAlert size={16} className="diag-icon" aria-hidden="true" /> : null}
      <span>{d.message}</span>
    </div>
  );
}

function Figures({ status }: { status: ListenerStatus | undefined }) {
  const unrecognised = status?.unrecognizedPerSec ?? 0;
  const figures: { label: string; value: number; id: string; warn?: boolean }[] = [
    { label: "Packets/s", value: status?.packetsPerSec ?? 0, id: "packets" },
    { label: "Frames/s", value: status?.framesPerSec ?? 0, id: "frames" },
    { label: "Unrecognised/s", value: unrecognised, id: "unrecognised", warn: unrecognised > 0 },
    { label: "Lap samples", value: status?.currentLapSamples ?? 0, id: "samples" },
  ];
  return (
    <div className="figures">
      {figures.map((f) => (
        <div key={f.id} className="figure" data-testid={`figure-${f.id}`}>
          <div className="figure-label">{f.label}</div>
          <div className={f.warn ? "figure-value tabular text-gold" : "figure-value tabular"}>{f.value}</div>
        </div>
      ))}
    </div>
  );
}

function RecorderLog({ log }: { log: string[] }) {
  const entries = logEntriesNewestFirst(log);
  return (
    <div>
      <div className="eyebrow log-heading">Recorder log</div>
      <div className="log-box mono" data-testid="recorder-log">
        {entries.length === 0 ? (
          <div className="muted">Nothing yet.</div>
        ) : (
          entries.map((e, i) => (
            <div key={i} className={`log-entry log-${e.tone}`} data-tone={e.tone}>
              {e.seconds !== null ? <span className="log-time">{formatClock(e.seconds)}</span> : null}
              {` ${e.message}`}
            </div>
          ))
        )}
      </div>
    </div>
  );
}
