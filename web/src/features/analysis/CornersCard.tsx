import { memo, useState, type FormEvent } from "react";
import { cornerName, type CornerComparison, type CornerNames } from "../../analysis";
import { Button, CardHeader, Panel } from "../../components/ui";
import { errorText } from "../../lib/errors";
import { formatSigned } from "../../lib/format";
import { diffTone, timeLostTone, type Tone } from "./model";

const toneClass = (t: Tone) => (t === "good" ? "text-good" : t === "bad" ? "text-bad" : "muted");

interface CornersCardProps {
  corners: readonly CornerComparison[];
  names: CornerNames | null;
  selected: number | null;
  onSelect: (index: number | null) => void;
  onHover: (d: number | null) => void;
  /** Renaming is offered for an own lap A only. */
  onRename: ((apexM: number, name: string) => Promise<unknown>) | null;
}

function Cell({ value, diff, tone }: { value: string; diff?: string; tone?: Tone }) {
  return (
    <td className="tabular">
      <div>{value}</div>
      {diff !== undefined ? <div className={`an-diff ${toneClass(tone ?? "neutral")}`}>{diff}</div> : null}
    </td>
  );
}

const metres = (m: number | null, sep = "") => (m === null ? null : `${Math.round(m)}${sep}m`);

export const CornersCard = memo(function CornersCard({ corners, names, selected, onSelect, onHover, onRename }: CornersCardProps) {
  const withB = corners.some((c) => c.b);
  const hasBColumns = withB;
  const cols = hasBColumns ? 6 : 4;
  return (
    <Panel data-testid="corners-card">
      <CardHeader
        title="Corners"
        hint={withB ? "Braking & acceleration, lap A vs reference" : "Braking & acceleration points of lap A"}
      />
      <div className="card-body an-table-wrap">
        {corners.length === 0 ? (
          <p className="muted">No corners detected.</p>
        ) : (
          <table className="an-table an-corners">
            <thead>
              <tr>
                <th>Corner</th>
                <th title="Brake point">Brake</th>
                <th title="Minimum speed">Apex</th>
                <th title="Full throttle point">Throttle</th>
                {hasBColumns ? <th title="Exit speed">Exit</th> : null}
                {hasBColumns ? <th>Time</th> : null}
              </tr>
            </thead>
            <tbody onPointerLeave={() => onHover(null)}>
              {corners.map((c) => {
                const name = cornerName(names, c.apex);
                const isSel = c.index === selected;
                const a = c.a;
                const b = c.b;
                const row = (
                  <tr
                    key={c.index}
                    className={isSel ? "selected" : undefined}
                    onClick={() => onSelect(isSel ? null : c.index)}
                    onPointerEnter={() => onHover(c.apex)}
                    data-testid="corner-row"
                  >
                    <td title={name ?? undefined}>
                      <span className="an-corner-label">T{c.index + 1}</span>
                      {name ? <span className="an-corner-name">{name}</span> : null}
                    </td>
                    {b ? (
                      <>
                        <Cell
                          value={metres(a.brakePoint) ?? "lift"}
                          diff={formatSigned(a.brakePoint !== null && b.brakePoint !== null ? a.brakePoint - b.brakePoint : null, 0, "m")}
                          tone={diffTone(a.brakePoint !== null && b.brakePoint !== null ? a.brakePoint - b.brakePoint : null, true)}
                        />
                        <Cell value={String(Math.round(a.minSpeed))} diff={formatSigned(a.minSpeed - b.minSpeed)} tone={diffTone(a.minSpeed - b.minSpeed, true)} />
                        <Cell
                          value={metres(a.throttleOn) ?? "—"}
                          diff={formatSigned(a.throttleOn !== null && b.throttleOn !== null ? a.throttleOn - b.throttleOn : null, 0, "m")}
                          tone={diffTone(a.throttleOn !== null && b.throttleOn !== null ? a.throttleOn - b.throttleOn : null, false)}
                        />
                        <Cell value={String(Math.round(a.exitSpeed))} diff={formatSigned(a.exitSpeed - b.exitSpeed)} tone={diffTone(a.exitSpeed - b.exitSpeed, true)} />
                        <td className={`tabular ${toneClass(timeLostTone(c.timeLostMs))}`}>
                          {formatSigned(c.timeLostMs === undefined ? null : c.timeLostMs / 1000, 3)}
                        </td>
                      </>
                    ) : (
                      <>
                        <Cell value={metres(a.brakePoint, " ") ?? "lift"} />
                        <Cell value={`${Math.round(a.minSpeed)} km/h`} />
                        <Cell value={metres(a.throttleOn, " ") ?? "—"} />
                        {hasBColumns ? <td className="muted">—</td> : null}
                        {hasBColumns ? <td className="muted">—</td> : null}
                      </>
                    )}
                  </tr>
                );
                if (!isSel || !onRename) return row;
                return [
                  row,
                  <tr key={`name-${c.index}`} className="an-rename-row">
                    <td colSpan={cols}>
                      <RenameForm
                        key={`${c.index}:${name ?? ""}`}
                        number={c.index + 1}
                        current={name ?? ""}
                        onSave={(n) => onRename(c.apex, n)}
                      />
                    </td>
                  </tr>,
                ];
              })}
            </tbody>
          </table>
        )}
      </div>
    </Panel>
  );
});

function RenameForm({ number, current, onSave }: { number: number; current: string; onSave: (name: string) => Promise<unknown> }) {
  const [value, setValue] = useState(current);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      await onSave(value);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const id = `corner-name-${number}`;
  return (
    <form className="an-rename" onSubmit={submit} data-testid="rename-form">
      <label htmlFor={id}>Name T{number}</label>
      <input id={id} className="input" value={value} placeholder="e.g. Hairpin" onChange={(e) => setValue(e.target.value)} maxLength={80} />
      <Button type="submit" variant="primary" disabled={busy}>
        Save
      </Button>
      {error ? <span className="text-bad">{error}</span> : null}
    </form>
  );
}
