import { useQuery } from "@tanstack/react-query";
import { BarChart3 } from "lucide-react";
import { EmptyState, ErrorPanel, PageHeader, Panel, Skeleton } from "../../components/ui";
import { queries } from "../../lib/queries";
import { isDesktop } from "../../lib/runMode";
import type { Stats } from "../../lib/types";
import { ActivityCalendar, HeatMap } from "./Grids";
import { CircuitsCard, FreeRoamCard, Highlights, NameBars, Tiles } from "./Cards";
import { dateFormatter, gameLabel } from "../../lib/format";
import "./stats.css";

export const STATS_REFRESH_MS = 10_000;

const longDate = dateFormatter({ day: "numeric", month: "long", year: "numeric" });

function Header({ stats }: { stats?: Stats }) {
  const since = stats?.firstLapAt != null ? `Driving with Velomark since ${longDate(stats.firstLapAt)}` : null;
  return (
    <PageHeader
      eyebrow="Profile"
      title="My stats"
      actions={since ? <span className="muted since" data-testid="stats-since">{since}</span> : null}
    />
  );
}

export function StatsPage() {
  const stats = useQuery({ ...queries.stats(), refetchInterval: isDesktop() ? STATS_REFRESH_MS : false });
  if (stats.isPending)
    return (
      <div className="stats">
        <Header />
        <div className="stats-tiles">
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <Skeleton key={i} height={104} />
          ))}
        </div>
        <Skeleton height={280} />
      </div>
    );
  if (stats.isError)
    return (
      <div className="stats">
        <Header />
        <ErrorPanel error={stats.error} />
      </div>
    );
  const s = stats.data;
  if (s.sessions === 0 && !(s.freeRoam.movingMs > 0))
    return (
      <div className="stats">
        <Header />
        <Panel>
          <EmptyState
            icon={<BarChart3 size={20} />}
            title="No laps yet"
            text="Your driving stats build up automatically as Velomark records laps."
          />
        </Panel>
      </div>
    );
  const now = new Date();
  return (
    <div className="stats" data-testid="stats">
      <Header stats={s} />
      {s.freeRoam.movingMs > 0 ? <FreeRoamCard freeRoam={s.freeRoam} /> : null}
      <Tiles stats={s} today={now} />
      <div className="stats-grid">
        <CircuitsCard tracks={s.tracks} />
        <div className="stats-stack">
          <NameBars testId="cars-card" title="Cars" hint="By laps driven" items={s.cars.slice(0, 6)} />
          <NameBars testId="games-card" title="Games" items={s.games.map((g) => ({ ...g, name: gameLabel(g.name) || g.name }))} />
        </div>
      </div>
      <div className="stats-grid">
        <ActivityCalendar days={s.days} today={now} />
        <HeatMap entries={s.heatmap} />
      </div>
      <Highlights stats={s} />
    </div>
  );
}
