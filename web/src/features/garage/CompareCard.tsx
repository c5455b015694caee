import { CardHeader, Panel } from "../../components/ui";
import {
  differingFields,
  formatClicks,
  formatSetupValue,
  SETUP_FIELDS,
  SETUP_GROUPS,
  setupClicks,
  setupValue,
  type SetupLike,
} from "../../analysis/setups";
import { barPosition, compareHint, fieldRange } from "./model";

const BAR_HINT = "Bars show where each value sits in the game's range · hover a setting for what it does";

export function CompareCard({
  a,
  aName,
  b,
  bName,
}: {
  a: SetupLike;
  aName: string;
  b: SetupLike | null;
  bName: string | null;
}) {
  const title = b ? `${aName} vs ${bName}` : aName;
  const hint = b ? compareHint(differingFields(a, b).length) : BAR_HINT;
  return (
    <Panel data-testid="compare-card">
      <CardHeader
        title={title}
        hint={hint}
        right={
          b ? (
            <div className="legend">
              <span className="legend-a">
                <i /> {aName}
              </span>
              <span className="legend-b">
                <i /> {bName}
              </span>
            </div>
          ) : null
        }
      />
      <div className="card-body compare-groups">
        {SETUP_GROUPS.filter((g) => g !== "Tyres").map((group) => (
          <section key={group} className="compare-group">
            <h3 className="eyebrow">{group}</h3>
            {SETUP_FIELDS.filter((f) => f.group === group).map((field) => {
              const range = fieldRange(field, a, b);
              const va = setupValue(field, a);
              const posA = barPosition(range, va);
              const clicks = b ? setupClicks(field, a, b) : 0;
              const differs = b !== null && clicks !== 0 && !Number.isNaN(clicks);
              return (
                <div key={field.key} className="compare-row" title={field.hint} data-testid={`field-${field.key}`}>
                  <div className="compare-label">
                    <span className={differs ? "field-differs" : "muted"}>{field.label}</span>
                    <span className="range-text tabular">{range.text}</span>
                  </div>
                  <div className="range-bar">
                    <div className="range-fill" style={{ width: `${posA}%` }} />
                    <span className="range-dot dot-a" style={{ left: `${posA}%` }} />
                    {b ? (
                      <span className="range-dot dot-b" style={{ left: `${barPosition(range, setupValue(field, b))}%` }} />
                    ) : null}
                  </div>
                  <div className="compare-values tabular">
                    <span>{formatSetupValue(field, a)}</span>
                    {b ? <span className="value-b">{formatSetupValue(field, b)}</span> : null}
                    {differs ? <span className="clicks-badge">{formatClicks(clicks)}</span> : null}
                  </div>
                </div>
              );
            })}
          </section>
        ))}
      </div>
    </Panel>
  );
}
