import { useMemo, useState } from "react";
import { useNavigate } from "react-router-dom";
import { Flag, Search, SearchX, Trophy, X } from "lucide-react";
import { Button, EmptyState, ErrorPanel, GameBadge, PageHeader, Panel, Skeleton } from "../../components/ui";
import { useOverview, useSessions } from "../../lib/queries";
import { formatCount, formatLapTime, formatTimeOfDay, gameLabel, trackLabel } from "../../lib/format";
import type { SessionSummary } from "../../lib/types";
import {
  NO_FILTERS,
  NO_TYPE,
  filterSessions,
  filtersActive,
  gameOptions,
  groupByDay,
  holdsPersonalBest,
  lapsColumn,
  personalBestKeys,
  trackOptions,
  typeOptions,
  withGame,
  type ListFilters,
} from "./model";
import "./sessions.css";

export function SessionList() {
  const sessions = useSessions();
  const overview = useOverview();
  const [filters, setFilters] = useState<ListFilters>(NO_FILTERS);
  const all = useMemo(() => sessions.data ?? [], [sessions.data]);
  const shown = useMemo(() => filterSessions(all, filters), [all, filters]);
  const groups = useMemo(() => groupByDay(shown, Date.now()), [shown]);
  const pbKeys = useMemo(() => personalBestKeys(overview.data), [overview.data]);
  const laps = shown.reduce((n, s) => n + s.lapCount, 0);

  return (
    <div className="sessions-page" data-testid="session-list">
      <PageHeader
        eyebrow="History"
        title="Sessions"
        actions={
          sessions.data ? (
            <span className="list-counts tabular" data-testid="list-counts">
              {formatCount(shown.length)} sessions · {formatCount(laps)} laps
            </span>
          ) : null
        }
      />
      {sessions.isError ? (
        <ErrorPanel error={sessions.error} />
      ) : sessions.isPending ? (
        <Panel className="list-skeleton" aria-busy="true">
          {[0, 1, 2, 3, 4, 5].map((i) => (
            <Skeleton key={i} height={44} />
          ))}
        </Panel>
      ) : all.length === 0 ? (
        <Panel>
          <EmptyState icon={<Flag size={20} />} title="Nothing here yet" text="Sessions appear as soon as you complete your first full lap." />
        </Panel>
      ) : (
        <>
          <Filters sessions={all} filters={filters} onChange={setFilters} />
          {shown.length === 0 ? (
            <Panel>
              <EmptyState icon={<SearchX size={20} />} title="No sessions match these filters" />
            </Panel>
          ) : (
            groups.map((g) => (
              <section key={g.day} className="day-group" data-testid="day-group">
                <h2 className="eyebrow day-label">{g.label}</h2>
                <Panel className="table-panel">
                  <SessionTable sessions={g.sessions} pbKeys={pbKeys} />
                </Panel>
              </section>
            ))
          )}
        </>
      )}
    </div>
  );
}

function Filters({
  sessions,
  filters,
  onChange,
}: {
  sessions: SessionSummary[];
  filters: ListFilters;
  onChange: (f: ListFilters) => void;
}) {
  const games = gameOptions(sessions);
  const tracks = trackOptions(sessions, filters.game);
  const types = typeOptions(sessions);
  return (
    <div className="filters" data-testid="filters">
      <label className="search-box">
        <Search size={16} className="muted" />
        <input
          type="search"
          value={filters.search}
          placeholder="Search circuit, car or session type"
          aria-label="Search sessions"
          onChange={(e) => onChange({ ...filters, search: e.target.value })}
        />
      </label>
      <select
        className="select"
        aria-label="Game"
        value={filters.game ?? ""}
        onChange={(e) => onChange(withGame(filters, e.target.value || null))}
      >
        <option value="">All games</option>
        {games.map((g) => (
          <option key={g} value={g}>
            {gameLabel(g)}
          </option>
        ))}
      </select>
      <select
        className="select"
        aria-label="Circuit"
        value={filters.track ?? ""}
        onChange={(e) => onChange({ ...filters, track: e.target.value || null })}
      >
        <option value="">All circuits</option>
        {tracks.map((t) => (
          <option key={t} value={t}>
            {t}
          </option>
        ))}
      </select>
      <select
        className="select"
        aria-label="Session type"
        value={filters.sessionType ?? ""}
        onChange={(e) => onChange({ ...filters, sessionType: e.target.value || null })}
      >
        <option value="">All session types</option>
        {types.map((t) => (
          <option key={t} value={t}>
            {t}
          </option>
        ))}
      </select>
      {filtersActive(filters) ? (
        <Button onClick={() => onChange(NO_FILTERS)}>
          <X size={14} />
          Clear
        </Button>
      ) : null}
    </div>
  );
}

function SessionTable({ sessions, pbKeys }: { sessions: SessionSummary[]; pbKeys: ReadonlySet<string> }) {
  const navigate = useNavigate();
  return (
    <table className="data-table session-table">
      <thead>
        <tr>
          <th className="col-game">Game</th>
          <th className="col-circuit">Circuit</th>
          <th>Car</th>
          <th className="num col-best">Best lap</th>
          <th className="num col-laps">Laps</th>
          <th className="num col-start">Start</th>
        </tr>
      </thead>
      <tbody>
        {sessions.map((s) => {
          const open = () => navigate(`/sessions/${s.id}`);
          const pb = holdsPersonalBest(s, pbKeys);
          return (
            <tr
              key={s.id}
              className="clickable"
              data-testid="session-row"
              data-session-id={s.id}
              tabIndex={0}
              onClick={open}
              onKeyDown={(e) => {
                if (e.key === "Enter") open();
              }}
            >
              <td className="col-game">
                <GameBadge game={s.game} />
              </td>
              <td>
                <div className="cell-title truncate">{trackLabel(s.game, s.track)}</div>
                <div className="cell-sub">{s.sessionType ?? NO_TYPE}</div>
              </td>
              <td className="body-text truncate">{s.car ?? "—"}</td>
              <td className="num tabular">
                {pb ? (
                  <span className="text-pb pb-time" data-testid="pb-time">
                    <Trophy size={13} aria-label="Personal best">
                      <title>Personal best</title>
                    </Trophy>
                    {formatLapTime(s.bestLapMs)}
                  </span>
                ) : (
                  formatLapTime(s.bestLapMs)
                )}
              </td>
              <td className="num tabular" data-testid="laps-cell">
                {lapsColumn(s)}
              </td>
              <td className="num tabular muted">{formatTimeOfDay(s.startedAt)}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}
