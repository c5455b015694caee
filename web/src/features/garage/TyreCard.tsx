import { CardHeader, Panel } from "../../components/ui";
import { SETUP_FIELDS, setupValue, type SetupLike } from "../../analysis/setups";
import { pressureDiffText, pressureText } from "./model";

const TYRES = ["fpl", "fpr", "rpl", "rpr"].map((k) => SETUP_FIELDS.find((f) => f.key === k)!);
// Box corners in the drawing: front left, front right, rear left, rear right.
const SPOTS = [
  { x: 12, y: 34 },
  { x: 148, y: 34 },
  { x: 12, y: 196 },
  { x: 148, y: 196 },
];

export function TyreCard({ a, b }: { a: SetupLike; b: SetupLike | null }) {
  const values = TYRES.map((f) => setupValue(f, a));
  return (
    <Panel data-testid="tyre-card">
      <CardHeader title="Tyre pressures" hint="psi, as set in the garage" />
      <div className="card-body tyre-body">
        <svg viewBox="0 0 220 300" className="car-drawing" role="img" aria-label="Tyre pressures on the car">
          {/* Front wing, body, cockpit and rear wing. */}
          <rect x="34" y="14" width="152" height="14" rx="4" className="car-wing" />
          <path d="M96 28 L124 28 L134 96 L144 150 L144 250 L76 250 L76 150 L86 96 Z" className="car-body" />
          <ellipse cx="110" cy="150" rx="16" ry="26" className="car-cockpit" />
          <rect x="50" y="262" width="120" height="18" rx="4" className="car-wing" />
          {TYRES.map((f, i) => {
            const diff = b ? pressureDiffText(values[i], setupValue(f, b)) : null;
            const { x, y } = SPOTS[i];
            return (
              <g key={f.key} data-testid={`tyre-${f.key}`}>
                <rect x={x} y={y} width="60" height="70" rx="10" className="tyre" />
                <text x={x + 30} y={y + (diff ? 32 : 40)} className="tyre-value">
                  {pressureText(values[i])}
                </text>
                {diff ? (
                  <text x={x + 30} y={y + 52} className="tyre-diff">
                    {diff}
                  </text>
                ) : null}
              </g>
            );
          })}
        </svg>
        <div className="tyre-summary small-text muted tabular">
          <span>{`Fronts ${pressureText(values[0])} psi`}</span>
          <span>{`Rears ${pressureText(values[2])} psi`}</span>
        </div>
      </div>
    </Panel>
  );
}
