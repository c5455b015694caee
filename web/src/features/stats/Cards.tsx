import type { ReactNode } from "react";
import { Link } from "react-router-dom";
import { Clock, Compass, Gauge, TrendingDown } from "lucide-react";
import { CardHeader, GameBadge, Panel, StatTile } from "../../components/ui";
import { deltaTone, formatCount, formatDelta, formatLapTime, formatLocalDate, numberFormatter, trackLabel } from "../../lib/format";
import type { NameTotals, Stats, TrackStats } from "../../lib/types";
import { countNoun, distinctCircuits, longDuration, mostImproved, streaks } from "./model";

const KM_PER_MILE = 1.609344;
const EARTH_KM = 40075;
const twoDecimals = numberFormatter(undefined, { maximumFractionDigits: 2 });

export function FreeRoamCard({ freeRoam }: { freeRoam: Stats["freeRoam"] }) {
  return (
    <Panel data-testid="free-roam-card">
      <CardHeader title="Horizon free roam" hint="Activity recorded on this device" />
      <div className="card-body free-roam">
        <div>
          <div className="eyebrow">Moving time</div>
          <div className="fact-value tabular">{longDuration(freeRoam.movingMs)}</div>
        </div>
        <div>
          <div className="eyebrow">Distance</div>
          <div className="fact-value tabular">
            {`${twoDecimals(freeRoam.distanceKm)} km`}{" "}
            <span className="muted fact-minor">{`${twoDecimals(freeRoam.distanceKm / KM_PER_MILE)} mi`}</span>
          </div>
        </div>
        <div>
          <div className="eyebrow">Active days</div>
          <div className="fact-value tabular">{freeRoam.activeDays}</div>
        </div>
      </div>
    </Panel>
  );
}

export function Tiles({ stats: s, today }: { stats: Stats; today: Date }) {
  const streak = streaks(
    s.days.map((d) => d.day),
    today,
  );
  return (
    <div className="stats-tiles" data-testid="stats-tiles">
      <StatTile
        testId="tile-time"
        label="Time driven"
        accent
        value={longDuration(s.drivingMs)}
        sub={`${countNoun(s.sessions, "session")} · ${countNoun(s.sprintRuns, "sprint recording")}`}
      />
      <StatTile
        testId="tile-laps"
        label="Laps"
        value={formatCount(s.totalLaps)}
        sub={`${Math.round((s.validLaps / Math.max(1, s.totalLaps)) * 100)}% valid · ${s.flyingLaps} flying`}
      />
      <StatTile
        testId="tile-distance"
        label="Distance"
        value={`${formatCount(Math.round(s.distanceKm))} km`}
        sub={`${((s.distanceKm / EARTH_KM) * 100).toFixed(2)}% around the Earth`}
      />
      <StatTile
        testId="tile-days"
        label="Active days"
        value={s.days.length}
        sub={`${countNoun(distinctCircuits(s.tracks), "circuit")} driven`}
      />
      <StatTile
        testId="tile-streak"
        label="Streak"
        value={countNoun(streak.current, "day")}
        sub={`Longest: ${countNoun(streak.longest, "day")}`}
      />
      <StatTile
        testId="tile-top-speed"
        label="Top speed"
        value={s.topSpeed ? `${Math.round(s.topSpeed.kph)} km/h` : "—"}
        sub={s.topSpeed ? trackLabel(s.topSpeed.game, s.topSpeed.track) : undefined}
      />
    </div>
  );
}

export function CircuitsCard({ tracks }: { tracks: TrackStats[] }) {
  const shown = tracks.slice(0, 8);
  const top = Math.max(1, shown[0]?.laps ?? 1);
  return (
    <Panel data-testid="circuits-card">
      <CardHeader title="Most driven circuits" hint="Ranked by laps · best = fastest valid flying lap" />
      <div className="card-body">
        <ol className="circuit-rows">
          {shown.map((t, i) => {
            const gain = t.firstBestMs !== null && t.bestLapMs !== null ? t.firstBestMs - t.bestLapMs : null;
            return (
              <li key={`${t.game}:${t.track ?? ""}`} className="circuit-row" data-testid="circuit-row">
                <div className="circuit-bar" style={{ width: `${Math.max(4, (t.laps / top) * 100)}%` }} />
                <span className="circuit-rank tabular">{i + 1}</span>
                <div className="row-main">
                  <div className="row-title-line">
                    <span className="row-title truncate">{trackLabel(t.game, t.track)}</span>
                    <GameBadge game={t.game} />
                  </div>
                  <div className="row-sub">{`${countNoun(t.laps, "lap")} · ${longDuration(t.drivingMs)}`}</div>
                </div>
                <span className="tabular text-pb circuit-best">{formatLapTime(t.bestLapMs)}</span>
                {gain !== null && deltaTone(-gain) === "good" ? (
                  <span className="tabular text-good circuit-gain" title="Improvement since your first session here">
                    {formatDelta(-gain)}
                  </span>
                ) : (
                  <span className="muted circuit-gain">—</span>
                )}
              </li>
            );
          })}
        </ol>
      </div>
    </Panel>
  );
}

export function NameBars({ title, hint, items, testId }: { title: string; hint?: string; items: NameTotals[]; testId: string }) {
  const max = Math.max(1, ...items.map((x) => x.laps));
  return (
    <Panel data-testid={testId}>
      <CardHeader title={title} hint={hint} />
      <div className="card-body name-bars">
        {items.map((x) => (
          <div key={x.name} className="name-bar">
            <div className="name-bar-line">
              <span className="truncate">{x.name}</span>
              <span className="muted small-text">{`${countNoun(x.laps, "lap")} · ${longDuration(x.drivingMs)}`}</span>
            </div>
            <div className="bar-track">
              <div className="bar-fill" style={{ width: `${(x.laps / max) * 100}%` }} />
            </div>
          </div>
        ))}
      </div>
    </Panel>
  );
}

function Highlight({ icon, label, value, line }: { icon: ReactNode; label: string; value: string; line: ReactNode }) {
  return (
    <Panel className="highlight">
      <div className="highlight-icon">{icon}</div>
      <div className="row-main">
        <div className="eyebrow">{label}</div>
        <div className="fact-value tabular">{value}</div>
        <div className="row-sub truncate">{line}</div>
      </div>
    </Panel>
  );
}

export function Highlights({ stats: s }: { stats: Stats }) {
  const improved = mostImproved(s.tracks);
  const long = s.longestSession;
  const top = s.topSpeed;
  return (
    <div className="highlights" data-testid="highlights">
      <Highlight
        icon={<TrendingDown size={18} />}
        label="Most improved"
        value={improved ? formatDelta(-(improved.firstBestMs! - improved.bestLapMs!)) : "—"}
        line={
          improved
            ? `${trackLabel(improved.game, improved.track)}: ${formatLapTime(improved.firstBestMs)} → ${formatLapTime(improved.bestLapMs)}`
            : "Drive a circuit in more than one session"
        }
      />
      <Highlight
        icon={<Clock size={18} />}
        label="Longest session"
        value={long ? longDuration(long.drivingMs) : "—"}
        line={
          long ? (
            <Link className="card-link" to={`/sessions/${long.sessionId}`}>
              {`${trackLabel(long.game, long.track)} · ${countNoun(long.laps, "lap")} · ${formatLocalDate(long.startedAt)}`}
            </Link>
          ) : null
        }
      />
      <Highlight
        icon={top ? <Gauge size={18} /> : <Compass size={18} />}
        label="Fastest moment"
        value={top ? `${Math.round(top.kph)} km/h` : "—"}
        line={
          top ? (
            <Link className="card-link" to={`/analysis?a=${top.lapId}`}>
              {`${trackLabel(top.game, top.track)} · open lap`}
            </Link>
          ) : null
        }
      />
    </div>
  );
}
