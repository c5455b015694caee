import { memo } from "react";
import { CardHeader, Panel } from "../../components/ui";
import { CLICKS_DIRECTION, formatClicks } from "../../analysis";
import type { SetupComparison } from "./model";

export const SetupCard = memo(function SetupCard({ comparison }: { comparison: SetupComparison }) {
  return (
    <Panel data-testid="setup-card">
      <CardHeader title="Car setup" hint={comparison.hint} />
      {comparison.rows.length > 0 ? (
        <div className="card-body an-table-wrap">
          <table className="an-table">
            <thead>
              <tr>
                <th>Setting</th>
                <th>A</th>
                <th>B</th>
                <th title="Clicks from lap A's setup to lap B's">Clicks {CLICKS_DIRECTION}</th>
              </tr>
            </thead>
            <tbody>
              {comparison.rows.map((r) => (
                <tr key={r.field.key} title={r.field.hint}>
                  <td className={r.differs ? "an-bright" : "muted"}>{r.field.label}</td>
                  <td className="tabular">{r.a}</td>
                  <td className="tabular">{r.b}</td>
                  <td className={`tabular ${r.clicks ? "text-gold" : "muted"}`}>{formatClicks(r.clicks)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      ) : (
        <div className="card-body" />
      )}
    </Panel>
  );
});
