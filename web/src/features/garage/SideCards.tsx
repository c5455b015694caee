import { useState } from "react";
import { BarChart3, Copy } from "lucide-react";
import { ButtonLink, CardHeader, Panel } from "../../components/ui";
import { differingFields, formatClicks, formatSetupValue, setupClicks, setupText, type SetupLike } from "../../analysis/setups";
import type { LabelChange } from "./model";
import { CopyButton } from "./CopyButton";
import { errorText } from "../../lib/errors";

export function DifferencesCard({ fastest, fastestName, a }: { fastest: SetupLike; fastestName: string; a: SetupLike }) {
  const fields = differingFields(fastest, a);
  return (
    <Panel data-testid="differences-card">
      <CardHeader title={`Differences vs ${fastestName}`} hint="Your fastest setup on this circuit" />
      <div className="card-body">
        {fields.length === 0 ? (
          <p className="small-text muted">Same as your fastest setup.</p>
        ) : (
          <ul className="diff-lines">
            {fields.map((f) => (
              <li key={f.key}>
                <span className="diff-label">{f.label}</span>
                <span className="tabular">
                  {formatSetupValue(f, fastest)} → {formatSetupValue(f, a)}
                  <span className="text-gold">{` (${formatClicks(setupClicks(f, fastest, a))})`}</span>
                </span>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Panel>
  );
}

/** Mounted anew for each setup A (keyed by its id), so the text starts from the stored notes. */
export function NotesCard({ stored, onSave }: { stored: string; onSave: (change: LabelChange) => Promise<void> }) {
  const [text, setText] = useState(stored);
  const [error, setError] = useState<string | null>(null);
  const changed = text !== stored;
  const save = () => {
    if (!changed) return;
    setError(null);
    onSave({ notes: text }).catch((e: unknown) => setError(errorText(e)));
  };
  return (
    <Panel data-testid="notes-card">
      <CardHeader title="Notes" hint="How did this setup feel? Saved locally." />
      <div className="card-body">
        <textarea
          className="input notes-area"
          rows={4}
          aria-label="Notes"
          placeholder="e.g. Snappy rear in T13, great in S1. Try +1 rear wing."
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={save}
        />
        <div className="small-text muted notes-state" data-testid="notes-state">
          {changed ? "Saves when you click away" : stored ? "Saved" : ""}
        </div>
        {error ? (
          <p className="small-text text-bad" role="alert" data-testid="notes-error">
            {error}
          </p>
        ) : null}
      </div>
    </Panel>
  );
}

export function ActionsCard({
  title,
  setup,
  bestLapId,
  single,
}: {
  title: string;
  setup: SetupLike;
  bestLapId: number | null;
  single: boolean;
}) {
  return (
    <Panel data-testid="actions-card">
      <div className="card-body actions-body">
        <CopyButton text={() => setupText(title, setup)} className="wide-button">
          <Copy size={14} /> Copy setup as text
        </CopyButton>
        {bestLapId !== null ? (
          <ButtonLink to={`/analysis?a=${bestLapId}`} className="wide-button">
            <BarChart3 size={14} /> Analyse best lap with this setup
          </ButtonLink>
        ) : null}
        {single ? (
          <p className="small-text muted">Drive this circuit with a different setup to compare setups here.</p>
        ) : null}
      </div>
    </Panel>
  );
}
