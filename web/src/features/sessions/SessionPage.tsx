import { memo, useCallback, useDeferredValue, useMemo, useState } from "react";
import { Link, useNavigate, useParams } from "react-router-dom";
import { useQuery } from "@tanstack/react-query";
import { ArrowLeft, LineChart as LineChartIcon, Trash2 } from "lucide-react";
import { Button, ErrorPanel, GameBadge, Panel, Skeleton } from "../../components/ui";
import { CompoundBadge } from "../../components/CompoundBadge";
import { Switch } from "../../components/Switch";
import { queries, useSession } from "../../lib/queries";
import { deltaClass, deltaTone, formatDateTime, formatLapTime, formatSessionDiff, trackLabel } from "../../lib/format";
import type { CarSetup, LapRecord, SessionDetail } from "../../lib/types";
import { consistencyCandidates, fuelUnit, fuelUsed, meanWear, validLapStats } from "../../analysis";
import { KIND_LABELS, analyseTarget, existingTicks, focusedLap, lapSets, parseSessionId, toggleTick, wingOf, withoutInvalid } from "./model";
import { useDeleteSession, useHeldLaps, useHeldTrace, useSegmentTable } from "./queries";
import { useKept } from "./useKept";
import type { LapFacts, SegmentsAsk } from "./lapAnalysis";
import { Confirm } from "./Confirm";
import { LapChart } from "./LapChart";
import { LapsTable } from "./LapsTable";
import { ConsistencyCard } from "./ConsistencyCard";
import { GhostLapsCard, StintsCard, TyreWearCard } from "./LapCards";
import { SegmentsCard, TrackCard } from "./TrackCards";
import { SprintView } from "./SprintView";
import "./sessions.css";

export function SessionPage() {
  const { sessionId } = useParams();
  const id = parseSessionId(sessionId);
  if (id === null) return <SessionError message={`Session ${sessionId ?? ""} not found`} />;
  // A new visit starts with empty page state.
  return <SessionLoader key={id} id={id} />;
}

function SessionError({ message }: { message: unknown }) {
  return (
    <div className="sessions-page" data-testid="session-page">
      <BackLink />
      <ErrorPanel error={message} />
    </div>
  );
}

function BackLink() {
  return (
    <Link to="/sessions" className="back-link">
      <ArrowLeft size={14} />
      Sessions
    </Link>
  );
}

function SessionLoader({ id }: { id: number }) {
  const session = useSession(id);
  if (session.isError) return <SessionError message={session.error} />;
  if (!session.data)
    return (
      <div className="sessions-page" aria-busy="true">
        <Skeleton height={20} width={120} />
        <Skeleton height={56} width={360} />
        <div className="session-grid">
          <Skeleton height={420} />
          <Skeleton height={420} />
        </div>
      </div>
    );
  return <SessionView detail={session.data} />;
}

const NO_FACTS: ReadonlyMap<number, LapFacts> = new Map();

export interface PageState {
  ticked: number[];
  focusedId: number | null;
  segment: number | null;
  showInvalid: boolean;
}

function SessionView({ detail }: { detail: SessionDetail }) {
  const { session, laps } = detail;
  const navigate = useNavigate();
  const [state, setState] = useState<PageState>({ ticked: [], focusedId: null, segment: null, showInvalid: false });
  const [confirming, setConfirming] = useState(false);
  const removeSession = useDeleteSession();

  const sets = useMemo(() => lapSets(laps, state.showInvalid), [laps, state.showInvalid]);
  const ticked = existingTicks(laps, state.ticked);
  const focused = focusedLap(sets.shown, state.focusedId, sets.fastest);
  const shownIds = useMemo(() => sets.shown.map((l) => l.id), [sets.shown]);
  // The consistency card's laps are asked for first: it can show before every lap has arrived.
  const fetchOrder = useMemo(() => {
    const first = consistencyCandidates(sets.shown).map((l) => l.id);
    const asked = new Set(first);
    return [...first, ...shownIds.filter((id) => !asked.has(id))];
  }, [sets.shown, shownIds]);
  const loaded = useHeldLaps(fetchOrder);
  // While a newly shown lap loads, the laps' facts and results worked out before stay on screen.
  const byId =
    useKept(
      useMemo(() => {
        if (!loaded.settled) return null;
        const m = new Map<number, LapFacts>();
        loaded.facts.forEach((d, i) => {
          if (d) m.set(fetchOrder[i], d);
        });
        return m;
      }, [loaded, fetchOrder]),
    ) ?? NO_FACTS;

  const segmentsAsk: SegmentsAsk | null = useMemo(
    () =>
      loaded.allLoaded && shownIds.length > 0
        ? { ids: shownIds, referenceId: sets.fastest?.id ?? shownIds[0], includeInvalid: state.showInvalid }
        : null,
    [loaded.allLoaded, shownIds, sets.fastest, state.showInvalid],
  );
  const worked = useKept(useSegmentTable(segmentsAsk));
  const table = worked?.table ?? null;
  // Only the focused lap's trace is needed here, for its map; the reader keeps the others.
  const focusedTrace = useHeldTrace(focused?.id ?? null);
  const theoretical = table && Number.isFinite(table.theoreticalMs) ? table.theoreticalMs : null;
  // The chart's line reads its own length while drawing, which lays the page out on the spot: drawn after the rest
  // of the laps' results, it finds the page already laid out.
  const chartTheoretical = useDeferredValue(theoretical);
  // The table's rows are the laps it was worked out over, which are not the shown ones while it is worked out again.
  const focusedIndex = focused && worked ? worked.ask.ids.indexOf(focused.id) : -1;
  const theoreticalIncludesInvalid = worked?.ask.includeInvalid ?? state.showInvalid;
  const segmentDiffs = useMemo(
    () => (table && focusedIndex >= 0 ? table.times[focusedIndex].map((ms, k) => ms - table.best[k]) : null),
    [table, focusedIndex],
  );
  // Wing settings as text, so the laps table changes only when one of them does.
  const wingText = shownIds
    .map((id) => {
      const w = wingOf(byId.get(id)?.setup);
      return w ? `${w.front}/${w.rear}` : "";
    })
    .join(",");
  const wings = useMemo(() => {
    const texts = wingText.split(",");
    return new Map(shownIds.map((id, i) => [id, texts[i] || null]));
  }, [wingText, shownIds]);
  const focus = useCallback((lapId: number) => setState((s) => ({ ...s, focusedId: lapId })), []);
  const tick = useCallback(
    (lapId: number) => setState((s) => ({ ...s, ticked: toggleTick(existingTicks(laps, s.ticked), lapId) })),
    [laps],
  );
  const chooseSegment = useCallback((k: number | null) => setState((s) => ({ ...s, segment: k })), []);

  const cornerNames = useQuery(queries.cornerNames(session.game, session.track)).data ?? null;

  const deleteSession = (yes: boolean) => {
    setConfirming(false);
    if (!yes) return;
    removeSession.mutate(session.id, { onSuccess: () => navigate("/sessions") });
  };

  if (focused?.kind === "sprint") return <SprintView session={session} lap={focused} trace={focusedTrace.data} error={focusedTrace.error} />;

  const setShowInvalid = (on: boolean) =>
    setState((s) => (on ? { ...s, showInvalid: true } : { ...s, showInvalid: false, ...withoutInvalid(laps, s.ticked, s.focusedId) }));
  const analyse = analyseTarget(ticked, focused?.id ?? null);

  return (
    <div className="sessions-page" data-testid="session-page">
      <BackLink />
      <header className="page-header session-header">
        <div style={{ minWidth: 0 }}>
          <div className="eyebrow session-eyebrow">
            <GameBadge game={session.game} />
            <span>
              {session.sessionType ?? "Session"} · {formatDateTime(session.startedAt)}
            </span>
          </div>
          <h1 className="page-title" data-testid="session-title">
            {trackLabel(session.game, session.track)}
          </h1>
          {session.car ? <div className="body-text session-car">{session.car}</div> : null}
        </div>
        <div className="page-actions session-actions">
          {focused ? (
            <span className="chip chip-accent tabular" data-testid="chip-focus">
              Lap {focused.lapNumber} · {formatLapTime(focused.lapTimeMs)}
            </span>
          ) : null}
          <span className="chip tabular" title="Your best time in every segment, combined" data-testid="chip-theoretical">
            Theoretical best{theoreticalIncludesInvalid ? " (incl. invalid)" : ""} · {formatLapTime(theoretical)}
          </span>
          {sets.invalidCount > 0 ? (
            <label className="invalid-switch" title="Show invalid laps and include them in segment analysis">
              <Switch checked={state.showInvalid} onChange={setShowInvalid} aria-labelledby="invalid-switch-label" />
              <span id="invalid-switch-label">{`Show invalid laps (${sets.invalidCount})`}</span>
            </label>
          ) : null}
          <Button
            variant="primary"
            disabled={analyse === null}
            title="Analyses the focused lap, or the laps you ticked in the table"
            onClick={() => analyse && navigate(analyse)}
          >
            <LineChartIcon size={16} />
            {ticked.length === 2 ? "Compare laps" : "Analyse lap"}
          </Button>
          <Button variant="danger" aria-label="Delete session" title="Delete session" onClick={() => setConfirming(true)}>
            <Trash2 size={16} />
          </Button>
        </div>
      </header>
      {removeSession.isError ? <ErrorPanel error={removeSession.error} /> : null}
      {confirming ? (
        <Confirm question="Delete this session and all of its laps? This cannot be undone." action="Delete session" onAnswer={deleteSession} />
      ) : null}

      <div className="session-grid">
        <div className="session-main">
          {focused ? (
            <FocusCard
              lap={focused}
              game={session.game}
              isFastest={focused.id === sets.fastest?.id}
              theoretical={theoretical}
              setup={byId.get(focused.id)?.setup}
            />
          ) : null}
          <StatsTable sets={sets} theoretical={theoretical} showInvalid={state.showInvalid} />
          {sets.shown.length > 0 ? (
            <LapChart laps={sets.shown} theoretical={chartTheoretical} focusedId={focused?.id ?? null} onFocus={focus} />
          ) : null}
        </div>
        <aside className="session-side">
          <TrackCard
            focused={focused}
            trace={focusedTrace.data}
            table={table}
            diffs={segmentDiffs}
            segment={state.segment}
            onSegment={chooseSegment}
          />
          <SegmentsCard
            table={table}
            focusedIndex={focusedIndex}
            focused={focused}
            diffs={segmentDiffs}
            cornerNames={cornerNames}
            segment={state.segment}
            onSegment={chooseSegment}
          />
        </aside>
        <div className="session-wide">
          <LapsTable
            sets={sets}
            game={session.game}
            theoretical={theoretical}
            focusedId={focused?.id ?? null}
            ticked={ticked}
            wings={wings}
            sessionId={session.id}
            onFocus={focus}
            onTick={tick}
          />
          <div className="session-pair">
            <div className="session-col">
              <ConsistencyCard shown={sets.shown} cornerNames={cornerNames} />
              <TyreWearCard shown={sets.shown} />
            </div>
            <div className="session-col">
              <StintsCard shown={sets.shown} game={session.game} />
              <GhostLapsCard ghosts={sets.ghosts} focusedId={focused?.id ?? null} />
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}

const FocusCard = memo(function FocusCard({
  lap,
  game,
  isFastest,
  theoretical,
  setup,
}: {
  lap: LapRecord;
  game: string;
  isFastest: boolean;
  theoretical: number | null;
  setup: CarSetup | null | undefined;
}) {
  const kind = KIND_LABELS[lap.kind];
  const fuel = fuelUsed(lap);
  const wear = meanWear(lap);
  const wing = wingOf(setup);
  return (
    <Panel className="focus-card" data-testid="focus-card">
      <div className="focus-main">
        <div className="eyebrow">
          Lap {lap.lapNumber}
          {kind ? ` · ${kind} lap` : ""}
          {lap.valid ? "" : " · invalid"}
        </div>
        <div className="focus-time tabular">
          <span className={isFastest ? "text-pb" : undefined}>{formatLapTime(lap.lapTimeMs)}</span>
          {theoretical !== null ? <span className={`focus-diff ${deltaClass(lap.lapTimeMs - theoretical)}`}>{formatSessionDiff(lap.lapTimeMs - theoretical)}</span> : null}
        </div>
        <div className="muted focus-when">{formatDateTime(lap.createdAt)} · click a lap below to focus it</div>
      </div>
      <div className="focus-facts">
        {lap.tyreCompound ? (
          <Fact label="Tyres">
            <CompoundBadge compound={lap.tyreCompound} age={lap.tyreAge} />
          </Fact>
        ) : null}
        {fuel !== null ? <Fact label="Fuel used">{`${fuel.toFixed(2)} ${fuelUnit(game)}`}</Fact> : null}
        {wear !== null ? <Fact label="Wear">{`${wear.toFixed(1)}%`}</Fact> : null}
        {wing ? <Fact label="Wing">{`${wing.front}/${wing.rear}`}</Fact> : null}
        <Fact label="Vmax">{`${Math.round(lap.topSpeedKph)} km/h`}</Fact>
      </div>
    </Panel>
  );
});

function Fact({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="fact">
      <div className="eyebrow">{label}</div>
      <div className="fact-value tabular">{children}</div>
    </div>
  );
}

const StatsTable = memo(function StatsTable({
  sets,
  theoretical,
  showInvalid,
}: {
  sets: ReturnType<typeof lapSets>;
  theoretical: number | null;
  showInvalid: boolean;
}) {
  const { average, spread } = validLapStats(sets.shown);
  const diff = (ms: number | null) => (ms === null || theoretical === null ? null : ms - theoretical);
  const rows: [string, number | null][] = [
    ["Fastest lap", sets.fastest?.lapTimeMs ?? null],
    ["Theoretical best", theoretical],
    [showInvalid ? "Average (valid laps)" : "Average", average],
  ];
  const validPlayer = sets.player.length - sets.invalidCount;
  return (
    <Panel className="table-panel">
      <table className="data-table stats-table" data-testid="stats-table">
        <thead>
          <tr>
            <th>Stats</th>
            <th className="num">Lap time</th>
            <th className="num">Diff to theoretical</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(([label, ms]) => {
            const d = diff(ms);
            return (
              <tr key={label}>
                <td>{label}</td>
                <td className="num tabular">{formatLapTime(ms)}</td>
                <td className={`num tabular ${deltaTone(d) === "bad" ? "text-bad" : "muted"}`}>{formatSessionDiff(d)}</td>
              </tr>
            );
          })}
          <tr>
            <td>Consistency</td>
            <td className="num tabular" data-testid="spread">
              {spread === null ? "—" : `±${(spread / 1000).toFixed(3)}s`}
            </td>
            <td className="num muted">
              {validPlayer} of {sets.player.length} laps valid
            </td>
          </tr>
        </tbody>
      </table>
    </Panel>
  );
});
