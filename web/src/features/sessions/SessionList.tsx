import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { useNavigate } from "react-router-dom";
import { Flag, Search, SearchX, Trophy, X } from "lucide-react";
import { Button, EmptyState, ErrorPanel, GameBadge, PageHeader, Panel, Skeleton } from "../../components/ui";
import { useOverview, useSessions } from "../../lib/queries";
import { formatCount, formatLapTime, formatTimeOfDay, gameLabel, trackLabel } from "../../lib/format";
import type { SessionSummary } from "../../lib/types";
import { useLocalDay } from "../../lib/useNow";
import { useListWindow } from "../../components/listWindow";
import {
  NO_FILTERS,
  NO_TYPE,
  filterSessions,
  filtersActive,
  gameOptions,
  groupByDay,
  holdsPersonalBest,
  type DayGroup,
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
  const today = useLocalDay();
  const groups = useMemo(() => groupByDay(shown, today), [shown, today]);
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
            <DayGroups groups={groups} pbKeys={pbKeys} />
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

// The list as one run of items: per day its heading, its table's column row and its sessions. Each item's
// element takes all of the item's height (spacing is padding inside it, the panel's edge an outline), so the
// heights the window counts with are the heights on screen.
type Item = { kind: "day"; group: number } | { kind: "columns"; group: number } | { kind: "session"; group: number; row: number };

// Heights as the style sheet sets them; each is measured once drawn.
const DAY_PX = 44;
const FIRST_DAY_PX = 28;
const COLUMNS_PX = 37;
const SESSION_PX = 58;

function listItems(groups: DayGroup[]): { items: Item[]; starts: number[] } {
  const items: Item[] = [];
  const starts: number[] = []; // per day, the index of its heading
  groups.forEach((g, group) => {
    starts.push(items.length);
    items.push({ kind: "day", group }, { kind: "columns", group });
    g.sessions.forEach((_, row) => items.push({ kind: "session", group, row }));
  });
  return { items, starts };
}

/** The day groups, drawn as a window over what the main area shows. */
function DayGroups({ groups, pbKeys }: { groups: DayGroup[]; pbKeys: ReadonlySet<string> }) {
  const navigate = useNavigate();
  const listRef = useRef<HTMLDivElement>(null);
  const { items, starts } = useMemo(() => listItems(groups), [groups]);
  const estimate = useCallback(
    (i: number) => (items[i].kind === "session" ? SESSION_PX : items[i].kind === "columns" ? COLUMNS_PX : i === 0 ? FIRST_DAY_PX : DAY_PX),
    [items],
  );
  // A drawn session's table is drawn with its day's heading and column row.
  const withHeads = useCallback(
    (indexes: number[]) => indexes.flatMap((i) => [starts[items[i].group], starts[items[i].group] + 1, i]),
    [items, starts],
  );
  const win = useListWindow({ count: items.length, estimate, listRef, extra: withHeads });

  // One section per drawn day; drawn items that do not follow each other leave empty space of the skipped height.
  const out: ReactNode[] = [];
  let open: { group: number; rows: ReactNode[] } | null = null;
  const close = (day: { group: number; rows: ReactNode[] } | null) => {
    if (!day) return;
    const g = groups[day.group];
    const head = starts[day.group];
    out.push(
      <section key={g.day} className="day-group" data-testid="day-group">
        <div className={head === 0 ? "day-head day-head-first" : "day-head"} ref={win.measure} data-index={head}>
          <h2 className="eyebrow day-label" id={`day-${g.day}`}>
            {g.label}
          </h2>
        </div>
        <div className="panel table-panel day-panel">
          <table className="data-table session-table" aria-labelledby={`day-${g.day}`} aria-rowcount={g.sessions.length + 1}>
            <thead>
              <tr ref={win.measure} data-index={head + 1} aria-rowindex={1}>
                <th className="col-game">Game</th>
                <th className="col-circuit">Circuit</th>
                <th>Car</th>
                <th className="num col-best">Best lap</th>
                <th className="num col-laps">Laps</th>
                <th className="num col-start">Start</th>
              </tr>
            </thead>
            <tbody>{day.rows}</tbody>
          </table>
        </div>
      </section>,
    );
  };
  let drawnTo = 0;
  for (const v of win.items) {
    const item = items[v.index];
    const gap = win.top(v) - drawnTo;
    drawnTo = win.bottom(v);
    if (item.kind === "day") {
      close(open);
      if (gap > 0) out.push(<div key={`gap-${v.index}`} aria-hidden="true" style={{ height: gap }} />);
      open = { group: item.group, rows: [] };
    } else if (item.kind === "session" && open) {
      if (gap > 0)
        open.rows.push(
          <tr key={`gap-${v.index}`} aria-hidden="true" className="row-gap">
            <td colSpan={6} style={{ height: gap }} />
          </tr>,
        );
      const s = groups[item.group].sessions[item.row];
      open.rows.push(
        <SessionRow
          key={s.id}
          session={s}
          pb={holdsPersonalBest(s, pbKeys)}
          rowIndex={item.row + 2}
          index={v.index}
          measure={win.measure}
          onOpen={navigate}
        />,
      );
    }
  }
  close(open);
  if (win.height > drawnTo) out.push(<div key="rest" aria-hidden="true" style={{ height: win.height - drawnTo }} />);
  return (
    <div className="day-groups" ref={listRef} {...win.focusProps}>
      {out}
    </div>
  );
}

function SessionRow({
  session: s,
  pb,
  rowIndex,
  index,
  measure,
  onOpen,
}: {
  session: SessionSummary;
  pb: boolean;
  rowIndex: number;
  index: number;
  measure: (el: Element | null) => void;
  onOpen: (path: string) => void;
}) {
  const open = () => onOpen(`/sessions/${s.id}`);
  return (
    <tr
      ref={measure}
      data-index={index}
      aria-rowindex={rowIndex}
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
        <div className="cell-sub truncate">{s.sessionType ?? NO_TYPE}</div>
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
}
