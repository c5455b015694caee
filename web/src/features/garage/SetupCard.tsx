import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { Pencil } from "lucide-react";
import { Button, Panel } from "../../components/ui";
import { errorText } from "../../lib/errors";
import { deltaClass, formatDateTime, formatDelta, formatLapTime, formatRelative } from "../../lib/format";
import type { GarageSetup } from "./model";

interface Props {
  setup: GarageSetup;
  name: string;
  fastest: GarageSetup;
  isA: boolean;
  isB: boolean;
  canCompare: boolean;
  now: number;
  onChoose: () => void;
  onCompare: () => void;
  onRename: (name: string) => Promise<void>;
}

export function SetupCard({ setup, name, fastest, isA, isB, canCompare, now, onChoose, onCompare, onRename }: Props) {
  const isFastest = setup === fastest;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(name);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (editing) input.current?.focus();
  }, [editing]);

  const save = async () => {
    try {
      await onRename(draft.trim());
      setEditing(false);
      setError(null);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const onKey = (e: KeyboardEvent) => {
    e.stopPropagation();
    if (e.key === "Enter") void save();
    if (e.key === "Escape") setEditing(false);
  };
  const gap =
    !isFastest && setup.bestLapMs !== null && fastest.bestLapMs !== null ? setup.bestLapMs - fastest.bestLapMs : null;

  return (
    <Panel
      className={`setup-card${isA ? " is-a" : ""}${isB ? " is-b" : ""}`}
      data-testid="setup-card"
      data-name={name}
      onClick={() => !editing && onChoose()}
    >
      <div className="setup-card-top">
        <div className="setup-card-name">
          {editing ? (
            <div className="rename" onClick={(e) => e.stopPropagation()}>
              <input
                ref={input}
                className="input"
                aria-label="Setup name"
                value={draft}
                maxLength={80}
                onChange={(e) => setDraft(e.target.value)}
                onKeyDown={onKey}
              />
              <Button variant="primary" onClick={() => void save()}>
                Save name
              </Button>
              <Button onClick={() => setEditing(false)}>Cancel</Button>
            </div>
          ) : (
            <>
              <span className="setup-name truncate" title={name}>
                {name}
              </span>
              <button
                type="button"
                className="icon-button small"
                aria-label="Rename setup"
                title="Rename setup"
                onClick={(e) => {
                  e.stopPropagation();
                  setDraft(name);
                  setError(null);
                  setEditing(true);
                }}
              >
                <Pencil size={13} />
              </button>
            </>
          )}
        </div>
        <div className="setup-tags">
          {isFastest ? <span className="tag tag-fastest">Fastest</span> : null}
          {isA ? <span className="tag tag-a">A</span> : null}
          {isB ? <span className="tag tag-b">B</span> : null}
        </div>
      </div>
      {error ? <div className="text-bad small-text">{error}</div> : null}
      <div className="setup-card-car muted truncate">{setup.car ?? "Unknown car"}</div>
      <div className="setup-card-bottom">
        <div>
          <div className={`setup-best tabular${isFastest ? " text-pb" : ""}`}>{formatLapTime(setup.bestLapMs)}</div>
          <div className="small-text muted">
            {gap !== null ? <span className={`tabular ${deltaClass(gap)}`}>{formatDelta(gap)}</span> : "best lap"}
            {` · ${setup.laps} laps`}
          </div>
        </div>
        <div className="setup-card-right">
          <span className="small-text muted" title={formatDateTime(setup.lastUsed)}>
            {formatRelative(setup.lastUsed, now)}
          </span>
          {canCompare && !isA ? (
            <Button
              className={isB ? "btn-compare active" : "btn-compare"}
              onClick={(e) => {
                e.stopPropagation();
                onCompare();
              }}
            >
              {isB ? "Comparing" : "Compare with A"}
            </Button>
          ) : null}
        </div>
      </div>
    </Panel>
  );
}
