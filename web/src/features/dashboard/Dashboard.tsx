import { BarChart3, Gauge } from "lucide-react";
import { ButtonLink, ErrorPanel, PageHeader } from "../../components/ui";
import { useOverview, useSessions, useStatus } from "../../lib/queries";
import { useLocalDay, useNow } from "../../lib/useNow";
import { ActivityCard } from "./ActivityCard";
import { GetStarted } from "./GetStarted";
import { PersonalBests } from "./PersonalBests";
import { ProgressCard } from "./ProgressCard";
import { RecentSessions } from "./RecentSessions";
import { StatTiles } from "./StatTiles";
import "./dashboard.css";

/** Reads the status itself: the once-a-second status event re-renders this card only. */
function LiveGetStarted() {
  const status = useStatus();
  return <GetStarted status={status.data} />;
}

export function Dashboard() {
  const overview = useOverview();
  const sessions = useSessions();
  // Relative times ("2d ago") need a ticking clock only while a session or a personal best is listed; the
  // activity bars move on with the day.
  const timed = (sessions.data?.length ?? 0) > 0 || (overview.data?.personalBests.length ?? 0) > 0;
  const now = Math.max(useNow(30_000, timed), useLocalDay());
  const sessionList = sessions.data ?? [];

  return (
    <div className="dashboard" data-testid="dashboard">
      <PageHeader
        eyebrow="Overview"
        title="Welcome back to the paddock"
        actions={
          <>
            <ButtonLink to="/stats" variant="ghost">
              <BarChart3 size={16} />
              My stats
            </ButtonLink>
            <ButtonLink to="/live" variant="primary">
              <Gauge size={16} />
              Open live view
            </ButtonLink>
          </>
        }
      />
      {overview.isError ? (
        <div className="gap-below">
          <ErrorPanel error={overview.error} />
        </div>
      ) : null}
      {overview.data && overview.data.totalSessions === 0 ? (
        <div className="gap-below">
          <LiveGetStarted />
        </div>
      ) : null}
      <StatTiles overview={overview.data} />
      <ProgressCard sessions={sessionList} />
      <div className="dash-grid">
        <RecentSessions sessions={sessionList} loading={sessions.isPending} now={now} />
        <div className="dash-stack">
          <ActivityCard overview={overview.data} now={now} />
          <PersonalBests overview={overview.data} now={now} />
        </div>
      </div>
    </div>
  );
}
