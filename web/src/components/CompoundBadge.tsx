import { compoundLook, compoundName, compoundTooltip } from "../lib/compound";
import "./compound.css";

/** A tyre compound as a coloured letter, with the set's age in laps after it when known. */
export function CompoundBadge({ compound, age }: { compound: string | null | undefined; age?: number | null }) {
  const look = compoundLook(compound);
  const name = compoundName(compound);
  if (!look || !compound || !name) return <span className="muted">—</span>;
  const known = typeof age === "number" && Number.isFinite(age);
  return (
    <span className="compound" title={compoundTooltip(compound, age)} data-testid="compound-badge">
      <span className={`compound-ring compound-${look.tone}`} aria-label={name}>
        {look.letter}
      </span>
      {known ? <span className="compound-age tabular">{age}L</span> : null}
    </span>
  );
}
