import { Skeleton, StatTile } from "../../components/ui";
import { formatCount, formatDuration } from "../../lib/format";
import type { Overview } from "../../lib/types";

export function StatTiles({ overview }: { overview: Overview | undefined }) {
  if (!overview)
    return (
      <div className="tiles">
        {[0, 1, 2, 3].map((i) => (
          <Skeleton key={i} height={104} />
        ))}
      </div>
    );
  return (
    <div className="tiles" data-testid="stat-tiles">
      <StatTile
        testId="tile-laps"
        label="Laps recorded"
        value={formatCount(overview.totalLaps)}
        sub={`${formatCount(overview.validLaps)} valid`}
      />
      <StatTile
        testId="tile-distance"
        label="Distance driven"
        value={`${formatCount(Math.round(overview.totalDistanceKm))} km`}
        sub="across all games"
      />
      <StatTile
        testId="tile-time"
        label="Time on track"
        value={formatDuration(overview.totalTimeMs)}
        sub={`${formatCount(overview.totalSessions)} sessions`}
      />
      <StatTile
        testId="tile-pbs"
        label="Personal bests"
        value={overview.personalBests.length}
        accent
        sub="track / game combos"
      />
    </div>
  );
}

/* ---------- Get started ---------- */
