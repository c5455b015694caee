// The comparison of lap A with its reference B: header and actions, lap and
// sector cards, coach, charts, map, corners, setup and the multi-lap card.
import { startTransition, useCallback, useDeferredValue, useEffect, useMemo, useState } from "react";
import { Link } from "react-router-dom";
import { useQuery } from "@tanstack/react-query";
import {
  buildChartRows,
  coachTips,
  compareCorners,
  cornerLabel,
  deltaRate,
  sectorBoundaries,
  type ChartRow,
  type CornerComparison,
  type TrackMapMode,
} from "../../analysis";
import { Button, ErrorPanel, GameBadge, PageHeader, Skeleton } from "../../components/ui";
import { UserText } from "../../components/UserText";
import { afterPaint } from "../../lib/afterPaint";
import { trackLabel } from "../../lib/format";
import { queries, useChange } from "../../lib/queries";
import type { LapDetail, LapTrace } from "../../lib/types";
import { ChartsCard, type ChartHover, type ChartsCardProps } from "./ChartsCard";
import { CoachCard } from "./CoachCard";
import { CornersCard } from "./CornersCard";
import { CsvButton, ReferenceSelect, ShareBox, ShareButton, type ShareState } from "./HeaderActions";
import { LapCards, SectorCards } from "./LapCards";
import { MapCard } from "./MapCard";
import { MultiLapCard } from "./MultiLapCard";
import { SetupCard } from "./SetupCard";
import {
  comparableReferenceLaps,
  driverName,
  multiLapCandidates,
  parseMenuValue,
  quickReference,
  referenceLapLabel,
  referenceMenu,
  referenceNote,
  sessionLapLabel,
  setupComparison,
  zoomWindow,
  type AnalysisSearch,
  type RefKind,
  type RemoteDriver,
} from "./model";
import { personalBestFor } from "./personalBest";
import { useBoard, usePreviousRuns, useRemoteReference } from "./queries";

const NO_ROWS: readonly ChartRow[] = [];
const NO_CORNERS: CornerComparison[] = [];

/**
 * Whether the cards below the first screen are drawn: once `shown` has been painted, so the charts and
 * the map come first and the corner table and the rest follow in a later, interruptible render.
 */
function useBelowTheFold(shown: boolean): boolean {
  const [below, setBelow] = useState(false);
  useEffect(() => {
    if (!shown || below) return;
    return afterPaint(() => startTransition(() => setBelow(true)));
  }, [shown, below]);
  return below;
}

type ChartsProps = Omit<ChartsCardProps, "rows" | "hasB" | "domain"> & {
  /** Lap A's trace; null while the view waits for the others. */
  a: LapTrace | null;
  b: LapTrace | null;
  zoom: readonly [number, number] | null;
};

/** The charts of lap A against B, their rows worked out here: a part of the view's render of its own. */
function LapCharts({ a, b, zoom, ...rest }: ChartsProps) {
  const rows = useMemo(() => (a ? buildChartRows(a, b) : NO_ROWS), [a, b]);
  const visibleRows = useMemo(() => (zoom ? rows.filter((r) => r.d >= zoom[0] && r.d <= zoom[1]) : rows), [rows, zoom]);
  const domain = useMemo<[number, number]>(() => {
    if (zoom) return [zoom[0], zoom[1]];
    return rows.length > 0 ? [rows[0].d, rows[rows.length - 1].d] : [0, 1];
  }, [zoom, rows]);
  return <ChartsCard rows={visibleRows} hasB={b !== null} domain={domain} {...rest} />;
}

export interface RemoteInfo {
  kind: "shared" | "board";
  driver: RemoteDriver | null;
}

interface ViewProps {
  lapA: LapDetail;
  /** Lap A from the cloud; null for an own lap. */
  remote: RemoteInfo | null;
  search: AnalysisSearch;
  /** Navigates to the chosen reference (both empty: the default reference). */
  onChoose: (choice: { b?: number; rb?: number }) => void;
}

export function ComparisonView({ lapA, remote, search, onChoose }: ViewProps) {
  const own = remote === null;
  const a = lapA.lap;
  const game = lapA.game;
  const track = lapA.track ?? null;

  // Reference data of an own lap.
  const overview = useQuery({ ...queries.overview(), enabled: own });
  const pb = own ? personalBestFor(overview.data, lapA) : null;
  const defaultRefId = own && search.b === undefined && search.rb === undefined && pb && pb.lapId !== a.id ? pb.lapId : null;
  const ownBId = search.rb !== undefined ? null : (search.b ?? defaultRefId);
  const ownB = useQuery({ ...queries.lap(ownBId ?? -1), enabled: ownBId !== null });
  const pbId = pb && pb.lapId !== a.id ? pb.lapId : null;
  const pbLap = useQuery({ ...queries.lap(pbId ?? -1), enabled: pbId !== null });
  const names = useQuery({ ...queries.cornerNames(game, track), enabled: own });
  const session = useQuery({ ...queries.session(a.sessionId), enabled: own });
  const refLapsQ = useQuery({ ...queries.referenceLaps(game, track), enabled: own });
  const previousRuns = usePreviousRuns(own ? lapA : undefined);
  // A board without a track mixes circuits: none for such a lap.
  const board = useBoard(track === null ? undefined : game, track);
  const remoteB = useRemoteReference(search);
  const rename = useChange("setCornerName");

  const [hover, setHover] = useState<ChartHover | null>(null);
  const [mapHover, setMapHover] = useState<number | null>(null);
  const [selected, setSelected] = useState<number | null>(search.corner ?? null);
  const [mode, setMode] = useState<TrackMapMode>("speed");
  const [share, setShare] = useState<ShareState>(null);
  const [csvError, setCsvError] = useState<string | null>(null);

  const pending =
    (own && overview.isPending) ||
    (ownBId !== null && ownB.isPending) ||
    (pbId !== null && pbLap.isPending) ||
    (search.rb !== undefined && remoteB.isPending);
  // The full view comes in a render that yields to the page between its parts, so no task runs long;
  // until then the skeletons stay.
  const waiting = useDeferredValue(pending, true);
  const below = useBelowTheFold(!waiting);

  const b: LapDetail | null =
    search.rb !== undefined ? (remoteB.data?.detail ?? null) : ownBId !== null ? (ownB.data ?? null) : null;
  const refKind: RefKind =
    search.rb !== undefined
      ? search.lg !== undefined
        ? "league"
        : search.fr
          ? "friend"
          : "board"
      : ownBId !== null && ownBId === defaultRefId
        ? "default"
        : "own";
  const boardDriver =
    search.rb !== undefined
      ? (driverName(remoteB.data?.driver) ?? driverName(board.find((e) => e.lapId === search.rb)?.driver))
      : null;
  const bNote = b ? referenceNote(refKind, boardDriver) : null;
  const aNote = remote ? driverName(remote.driver) || "Shared lap" : null;

  const cornerDetail: LapDetail = pbId !== null && pbLap.data ? pbLap.data : lapA;
  const cornerNames = own ? (names.data ?? null) : null;
  const bTrace = b?.trace ?? null;

  // Worked out once the laps are all in, not for each one as it comes.
  const corners = useMemo(
    () => (waiting ? NO_CORNERS : compareCorners(lapA.trace, bTrace, cornerDetail.trace)),
    [waiting, lapA.trace, bTrace, cornerDetail.trace],
  );
  const coaching = useMemo(
    () => coachTips(corners, (c: CornerComparison) => cornerLabel(c.index, c.apex, cornerNames)),
    [corners, cornerNames],
  );
  const sectors = useMemo(() => sectorBoundaries(cornerDetail), [cornerDetail]);
  // Only the map's delta colouring reads it.
  const deltaAt = useMemo(
    () => (bTrace && !waiting && mode === "delta" ? deltaRate(lapA.trace, bTrace) : null),
    [waiting, mode, lapA.trace, bTrace],
  );
  const mapCorners = useMemo(
    () => corners.map((c) => ({ index: c.index, start: c.start, end: c.end, apex: c.apex, score: c.timeLostMs ?? null })),
    [corners],
  );
  const selectedCorner = selected !== null && selected < corners.length ? corners[selected] : null;
  const zoom = useMemo(() => zoomWindow(selectedCorner), [selectedCorner]);

  const clearZoom = useCallback(() => setSelected(null), []);
  const selectCorner = useCallback((i: number | null) => setSelected(i), []);
  // The mutation object changes with its state; its mutateAsync stays the same.
  const renameAsync = rename.mutateAsync;
  const onRename = useCallback(
    (apexM: number, name: string) => renameAsync([game, track, apexM, name]),
    [renameAsync, game, track],
  );

  const sessionLaps = useMemo(
    () => (session.data?.laps ?? []).filter((l) => l.source === "player" && l.id !== a.id),
    [session.data, a.id],
  );
  const referenceLaps = useMemo(() => comparableReferenceLaps(refLapsQ.data ?? [], a, track), [refLapsQ.data, a, track]);
  const boardEntries = useMemo(
    () => (remote?.kind === "board" ? board.filter((e) => e.lapId !== a.id) : board),
    [board, remote, a.id],
  );
  const menu = referenceMenu({
    defaultRefMs: defaultRefId !== null && pb ? pb.lapTimeMs : null,
    board: boardEntries,
    referenceLaps,
    sessionLaps,
    previousRuns,
    b: search.b,
    rb: search.rb,
  });
  const listed = menu.selected === "" || menu.groups.some((g) => g.options.some((o) => o.value === menu.selected));
  const extra =
    listed || !b
      ? null
      : {
          value: menu.selected,
          label: b.lap.source === "player" ? sessionLapLabel(b.lap) : referenceLapLabel(b.lap),
        };
  const quick = own ? quickReference(referenceLaps, ownBId) : null;
  const candidates = useMemo(() => multiLapCandidates(sessionLaps, referenceLaps, a.id), [sessionLaps, referenceLaps, a.id]);
  const setup = useMemo(() => (b ? setupComparison(lapA.setup, b.setup) : null), [lapA.setup, b]);

  const eyebrow = (
    <span className="an-eyebrow">
      <GameBadge game={game} />
      {remote ? (
        <span>
          {remote.kind === "shared" ? "Shared lap" : "Leaderboard lap"}
          {remote.driver?.displayName ? (
            <>
              {" · "}
              {remote.driver.handle ? (
                <Link className="link" to={`/drivers/${encodeURIComponent(remote.driver.handle)}`}>
                  <UserText text={remote.driver.displayName} />
                </Link>
              ) : (
                <UserText text={remote.driver.displayName} />
              )}
            </>
          ) : null}
        </span>
      ) : (
        <span>{a.kind === "sprint" ? "Sprint analysis" : "Lap analysis"}</span>
      )}
    </span>
  );

  const actions = (
    <>
      {own && a.source === "player" ? <ShareButton lapId={a.id} state={share} onState={setShare} /> : null}
      <CsvButton lap={lapA} own={own} onError={setCsvError} />
      <ReferenceSelect menu={menu} extra={extra} onChoose={(v) => onChoose(parseMenuValue(v))} />
      {quick ? (
        <Button onClick={() => onChoose({ b: quick.lap.id })} title={quick.title} data-testid="quick-reference">
          {quick.label}
        </Button>
      ) : null}
    </>
  );

  const hoverD = hover?.d ?? null;
  const caption = selectedCorner
    ? `Zoomed on ${cornerLabel(selectedCorner.index, selectedCorner.apex, cornerNames)} · ${Math.round(zoom![0])}–${Math.round(zoom![1])} m`
    : "Full lap · click a corner on the map or table to zoom";

  return (
    <div className="analysis" data-testid="analysis-view">
      <PageHeader eyebrow={eyebrow} title={trackLabel(game, track)} actions={actions} />
      <ShareBox state={share} />
      {csvError ? <ErrorPanel error={csvError} /> : null}
      {/* The charts card stands while the references load, so its width is known when they come. */}
      <div className="an-stack" data-testid={waiting ? "analysis-waiting" : below ? "analysis-ready" : "analysis-first-view"}>
        {waiting ? (
          <Skeleton height={96} />
        ) : (
          <>
            <LapCards a={lapA} b={b} aNote={aNote} bNote={bNote} />
            <SectorCards a={lapA} b={b} />
          </>
        )}
        <div className="an-grid">
          <LapCharts
            a={waiting ? null : lapA.trace}
            b={bTrace}
            zoom={zoom}
            sectors={sectors}
            caption={caption}
            onFullLap={selectedCorner ? clearZoom : null}
            hover={hover}
            mapHover={mapHover}
            onHover={setHover}
          />
          <div className="an-side">
            {waiting ? (
              <Skeleton height={480} />
            ) : (
              <>
                <MapCard
                  trace={lapA.trace}
                  compareTrace={bTrace}
                  mode={mode}
                  onMode={setMode}
                  deltaAt={deltaAt}
                  corners={mapCorners}
                  selectedCorner={selectedCorner ? selectedCorner.index : null}
                  onCornerClick={selectCorner}
                  onHover={setMapHover}
                  focus={zoom}
                  sectors={sectors}
                  markerDistance={hoverD ?? mapHover}
                  hintDistance={mapHover ?? hoverD}
                />
                <CoachCard coaching={coaching} hasB={b !== null} onSelect={selectCorner} />
              </>
            )}
          </div>
        </div>
        {below ? (
          <>
            <CornersCard
              corners={corners}
              names={cornerNames}
              selected={selectedCorner ? selectedCorner.index : null}
              onSelect={selectCorner}
              onHover={setMapHover}
              onRename={own ? onRename : null}
            />
            <div className="an-grid-2">
              {setup ? <SetupCard comparison={setup} /> : null}
              {own && !session.isPending && !refLapsQ.isPending && candidates.length > 0 ? (
                <MultiLapCard a={lapA} candidates={candidates} />
              ) : null}
            </div>
          </>
        ) : null}
      </div>
    </div>
  );
}
