import { useMemo, useState } from "react";
import { Link } from "react-router-dom";
import { ArrowRight, BarChart3, Check, Flag, Gauge, Loader2, Timer, Trophy } from "lucide-react";
import { Bar, BarChart, CartesianGrid, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import {
  ButtonLink,
  Button,
  CardHeader,
  EmptyState,
  ErrorPanel,
  GameBadge,
  PageHeader,
  Panel,
  Skeleton,
  StatTile,
} from "../../components/ui";
import { useOverview, useSessions, useStatus } from "../../lib/queries";
import {
  formatCount,
  formatDateTime,
  formatDelta,
  formatDuration,
  formatLapTime,
  formatRelative,
  formatShortDate,
  gameLabel,
  trackLabel,
} from "../../lib/format";
import { isDesktop } from "../../lib/runMode";
import { setUsageAnswer, usageAnswer } from "../../lib/usage";
import { openUrl } from "../../lib/commands";
import { useNow } from "../../lib/useNow";
import type { ListenerStatus, Overview, SessionSummary } from "../../lib/types";
import { SETUP_GUIDES } from "../../lib/setupGuides";
import { activityBars, buildProgressSeries, checklist, type StepState } from "./model";
import "./dashboard.css";

export const PRIVACY_URL = "https://velomark.app/privacy";

export function Dashboard() {
  const overview = useOverview();
  const sessions = useSessions();
  const status = useStatus();
  const now = useNow();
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
          <GetStarted status={status.data} />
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

function StatTiles({ overview }: { overview: Overview | undefined }) {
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

function StepMarker({ state, n }: { state: StepState; n: number }) {
  if (state === "done")
    return (
      <span className="marker marker-done" aria-label="done">
        <Check size={16} strokeWidth={3} />
      </span>
    );
  if (state === "active")
    return (
      <span className="marker marker-active" aria-label="in progress">
        <Loader2 size={16} className="spin" />
      </span>
    );
  return (
    <span className="marker marker-pending" aria-label="pending">
      {n}
    </span>
  );
}

function Step({ n, state, title, children }: { n: number; state: StepState; title: string; children: React.ReactNode }) {
  return (
    <li className={`step step-${state}`} data-testid={`step-${n}`} data-state={state}>
      <StepMarker state={state} n={n} />
      <div className="step-body">
        <div className="step-title">{title}</div>
        <div className="step-text">{children}</div>
      </div>
    </li>
  );
}

export function GetStarted({ status }: { status: ListenerStatus | undefined }) {
  const c = checklist(status);
  const [guide, setGuide] = useState(0);
  const [answered, setAnswered] = useState(false);
  const askUsage = isDesktop() && usageAnswer() === null && !answered;
  const answer = (a: "on" | "off") => {
    setUsageAnswer(a);
    setAnswered(true);
  };
  const bound = status?.bound ?? [];
  const fps = status?.framesPerSec ?? 0;
  const step2Title = c.receiving && status?.game ? `${gameLabel(status.game)} detected` : "Turn on telemetry in your game";
  return (
    <Panel className="get-started" data-testid="get-started">
      <div className="gs-columns">
        <div className="gs-left">
          <div className="eyebrow">Get started</div>
          <h2 className="gs-heading">Let's record your first lap</h2>
          <p className="body-text gs-intro">
            Velomark listens for UDP telemetry from your game. These steps update live as soon as data comes in.
          </p>
          <ol className="steps">
            <Step n={1} state={c.steps[0]} title="Velomark is listening">
              {c.listening ? (
                `UDP ports ${bound.join(" & ")} are open.`
              ) : (
                <>
                  Couldn't open the UDP ports.{" "}
                  <Link to="/settings" className="link">
                    Check Settings
                  </Link>
                  .
                </>
              )}
            </Step>
            <Step n={2} state={c.steps[1]} title={step2Title}>
              {c.receiving
                ? `${fps} frames per second coming in.`
                : (status?.unrecognizedPerSec ?? 0) > 0
                  ? "Packets are arriving but aren't recognised — check the UDP format in the game."
                  : "Follow the steps on the right, then go on track."}
            </Step>
            <Step n={3} state={c.steps[2]} title="Complete a full lap">
              {c.lapped
                ? "Your first lap is saved. It'll show up below."
                : "Laps you start part-way through aren't saved, so drive one full lap from the line."}
            </Step>
          </ol>
        </div>
        <div className="gs-right">
          <div className="tabs" role="tablist" aria-label="Game setup guides">
            {SETUP_GUIDES.map((g, i) => (
              <button
                key={g.name}
                type="button"
                role="tab"
                aria-selected={guide === i}
                className={guide === i ? "tab active" : "tab"}
                onClick={() => setGuide(i)}
              >
                {g.name}
              </button>
            ))}
          </div>
          <ol className="guide-steps" role="tabpanel">
            {SETUP_GUIDES[guide].steps.map((s, i) => (
              <li key={s}>
                <span className="guide-n tabular">{i + 1}</span>
                <span>{s}</span>
              </li>
            ))}
          </ol>
        </div>
      </div>
      {askUsage ? (
        <div className="usage-ask" data-testid="usage-question">
          <p className="body-text">
            Help improve Velomark by sharing anonymous usage statistics and crash reports: which games you use and
            whether recording works. Never your laps, name or email.{" "}
            <a
              href={PRIVACY_URL}
              className="link"
              onClick={(e) => {
                e.preventDefault();
                void openUrl(PRIVACY_URL).catch(() => undefined);
              }}
            >
              Details
            </a>
          </p>
          <div className="usage-buttons">
            <Button onClick={() => answer("off")}>No thanks</Button>
            <Button variant="primary" onClick={() => answer("on")}>
              Share
            </Button>
          </div>
        </div>
      ) : null}
    </Panel>
  );
}

/* ---------- Progress ---------- */

const tooltipStyle = {
  background: "var(--color-ink-850)",
  border: "1px solid var(--color-ink-700)",
  borderRadius: 10,
  fontSize: 12,
  color: "var(--color-ink-100)",
};

const axisTick = { fill: "#6b7588", fontSize: 11 };

/** Room above and below the lines so that the extremes do not touch the frame. */
function padOf(points: { best: number }[]): number {
  const values = points.map((p) => p.best);
  return Math.max(250, (Math.max(...values) - Math.min(...values)) * 0.1);
}

function lapTimeShort(ms: number): string {
  return formatLapTime(ms).slice(0, -1);
}

export function ProgressCard({ sessions }: { sessions: SessionSummary[] }) {
  const series = useMemo(() => buildProgressSeries(sessions), [sessions]);
  const [selected, setSelected] = useState<string | null>(null);
  const current = series.find((s) => s.key === selected) ?? series[0];
  return (
    <Panel className="progress-card" data-testid="progress-card">
      <CardHeader
        title="Progress per circuit"
        hint="Session best (orange) and personal best over time (purple)"
        right={
          series.length > 0 ? (
            <select
              className="select"
              aria-label="Circuit"
              value={current?.key}
              onChange={(e) => setSelected(e.target.value)}
            >
              {series.map((s) => (
                <option key={s.key} value={s.key}>
                  {`${s.label} (${s.points.length})`}
                </option>
              ))}
            </select>
          ) : null
        }
      />
      {current ? (
        <div className="progress-body">
          <div className="progress-chart">
            <ResponsiveContainer width="100%" height={224}>
              <LineChart data={current.points} margin={{ top: 8, right: 12, bottom: 0, left: 0 }}>
                <CartesianGrid stroke="#1f2530" strokeDasharray="3 3" vertical={false} />
                <XAxis
                  dataKey="at"
                  type="number"
                  scale="time"
                  domain={["dataMin", "dataMax"]}
                  tickFormatter={(v: number) => formatShortDate(v)}
                  tick={axisTick}
                  stroke="#2c3442"
                  minTickGap={24}
                />
                <YAxis
                  domain={[
                    (min: number) => Math.floor((min - padOf(current.points)) / 100) * 100,
                    (max: number) => Math.ceil((max + padOf(current.points)) / 100) * 100,
                  ]}
                  tickFormatter={(v: number) => lapTimeShort(v)}
                  tick={axisTick}
                  stroke="#2c3442"
                  width={64}
                />
                <Tooltip
                  contentStyle={tooltipStyle}
                  labelFormatter={(v) => formatDateTime(Number(v))}
                  formatter={(v, name) => [formatLapTime(Number(v)), name === "best" ? "Session best" : "Personal best"]}
                />
                <Line
                  type="linear"
                  dataKey="best"
                  name="best"
                  stroke="var(--color-accent)"
                  strokeWidth={2}
                  dot={{ r: 3, fill: "var(--color-accent)", strokeWidth: 0 }}
                  isAnimationActive={false}
                />
                <Line
                  type="stepAfter"
                  dataKey="pb"
                  name="pb"
                  stroke="var(--color-pb)"
                  strokeWidth={2}
                  dot={false}
                  isAnimationActive={false}
                />
              </LineChart>
            </ResponsiveContainer>
          </div>
          <ProgressFacts points={current.points} />
        </div>
      ) : (
        <EmptyState
          icon={<Flag size={20} />}
          title="No progression yet"
          text="Complete laps over multiple sessions to see your improvement per circuit."
        />
      )}
    </Panel>
  );
}

export function ProgressFacts({ points }: { points: { best: number; pb: number }[] }) {
  const first = points[0];
  const last = points[points.length - 1];
  const delta = last.pb - first.best;
  return (
    <div className="progress-facts">
      <div>
        <div className="eyebrow">Personal best</div>
        <div className="fact-value text-pb tabular" data-testid="progress-pb">
          {formatLapTime(last.pb)}
        </div>
      </div>
      <div>
        <div className="eyebrow">Since first session</div>
        <div className={`fact-value tabular ${delta < 0 ? "text-good" : "muted"}`} data-testid="progress-delta">
          {`${formatDelta(delta)} s`}
        </div>
      </div>
      <div>
        <div className="eyebrow">Sessions</div>
        <div className="fact-value tabular">{points.length}</div>
      </div>
    </div>
  );
}

/* ---------- Recent sessions ---------- */

function RecentSessions({ sessions, loading, now }: { sessions: SessionSummary[]; loading: boolean; now: number }) {
  return (
    <Panel className="list-card" data-testid="recent-sessions">
      <CardHeader
        title="Recent sessions"
        hint="Laps are saved automatically as you drive"
        right={
          <Link to="/sessions" className="card-link">
            All sessions <ArrowRight size={14} />
          </Link>
        }
      />
      <div className="card-body list-body">
        {loading ? (
          <Skeleton height={160} />
        ) : sessions.length === 0 ? (
          <EmptyState
            icon={<Flag size={20} />}
            title="No sessions yet"
            text="Start F1 24, F1 25 or Forza with UDP telemetry enabled (ACC needs no setup) and complete a lap."
          />
        ) : (
          <ul className="rows">
            {sessions.slice(0, 6).map((s) => (
              <li key={s.id}>
                <Link to={`/sessions/${s.id}`} className="row" data-testid="session-row">
                  <GameBadge game={s.game} />
                  <div className="row-main">
                    <div className="row-title truncate">{trackLabel(s.game, s.track)}</div>
                    <div className="row-sub truncate">{[s.sessionType, s.car].filter(Boolean).join(" · ")}</div>
                  </div>
                  <div className="row-right">
                    <div className="tabular row-time">{formatLapTime(s.bestLapMs)}</div>
                    <div className="row-sub">
                      {s.sessionType === "Point-to-point" ? "Sprint run" : `${s.lapCount} laps`}
                    </div>
                  </div>
                  <div className="row-when">{formatRelative(s.updatedAt, now)}</div>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Panel>
  );
}

/* ---------- Activity ---------- */

function ActivityCard({ overview, now }: { overview: Overview | undefined; now: number }) {
  const bars = useMemo(() => (overview ? activityBars(overview.activity, now) : []), [overview, now]);
  return (
    <Panel data-testid="activity-card">
      <CardHeader title="Activity" hint="Laps per day, last 4 weeks" />
      <div className="card-body">
        <div style={{ height: 144 }}>
          {overview ? (
            <ResponsiveContainer width="100%" height={144}>
              <BarChart data={bars} margin={{ top: 4, right: 16, bottom: 0, left: 16 }}>
                <XAxis
                  dataKey="at"
                  tickFormatter={(v: number) => formatShortDate(v)}
                  interval={6}
                  tick={axisTick}
                  stroke="#2c3442"
                  tickLine={false}
                />
                <Tooltip
                  cursor={{ fill: "rgba(255,255,255,0.04)" }}
                  contentStyle={tooltipStyle}
                  labelFormatter={(v) => formatShortDate(Number(v))}
                  formatter={(v) => [String(v), "Laps"]}
                />
                <Bar dataKey="laps" fill="var(--color-accent)" radius={[3, 3, 0, 0]} isAnimationActive={false} />
              </BarChart>
            </ResponsiveContainer>
          ) : null}
        </div>
      </div>
    </Panel>
  );
}

/* ---------- Personal bests ---------- */

function PersonalBests({ overview, now }: { overview: Overview | undefined; now: number }) {
  const pbs = overview?.personalBests ?? [];
  return (
    <Panel className="list-card" data-testid="personal-bests">
      <CardHeader title="Personal bests" hint="Fastest valid lap per track" />
      <div className="card-body list-body">
        {pbs.length === 0 ? (
          <EmptyState icon={<Trophy size={20} />} title="No personal bests yet" />
        ) : (
          <ul className="rows">
            {pbs.slice(0, 6).map((pb) => (
              <li key={pb.lapId}>
                <Link to={`/analysis?a=${pb.lapId}`} className="row" data-testid="pb-row">
                  <span className="pb-icon">
                    <Timer size={16} />
                  </span>
                  <div className="row-main">
                    <div className="row-title-line">
                      <span className="row-title truncate">{trackLabel(pb.game, pb.track)}</span>
                      <GameBadge game={pb.game} />
                    </div>
                    <div className="row-sub truncate">{[pb.car, formatRelative(pb.setAt, now)].filter(Boolean).join(" · ")}</div>
                  </div>
                  <div className="tabular row-time text-pb">{formatLapTime(pb.lapTimeMs)}</div>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </div>
    </Panel>
  );
}
