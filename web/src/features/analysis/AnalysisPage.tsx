// The lap analysis routes: `/analysis` (an own lap, or the picker without
// `a`), `/l/$slug` (a shared lap) and `/laps/$lapId` (a public lap).
import { useCallback, useMemo } from "react";
import { Link, useNavigate, useParams, useSearchParams } from "react-router-dom";
import { useQuery } from "@tanstack/react-query";
import { Trophy } from "lucide-react";
import { CardHeader, EmptyState, ErrorPanel, GameBadge, PageHeader, Panel, Skeleton } from "../../components/ui";
import { formatLapTime, trackLabel } from "../../lib/format";
import { queries, useOverview } from "../../lib/queries";
import { ComparisonView, type RemoteInfo } from "./ComparisonView";
import { analysisQuery, readAnalysisSearch, searchId, type AnalysisSearch } from "./model";
import { remoteQueries, selectRemoteLap, usePersonalBestSoon } from "./queries";
import "./analysis.css";

function useAnalysisSearch(): [AnalysisSearch, string] {
  const [params] = useSearchParams();
  const search = useMemo(() => readAnalysisSearch(params), [params]);
  return [search, analysisQuery(search)];
}

function LoadingView() {
  return (
    <div className="an-stack" data-testid="analysis-loading">
      <Skeleton height={56} />
      <Skeleton height={96} />
      <Skeleton height={480} />
    </div>
  );
}

export function AnalysisPage() {
  const [search, key] = useAnalysisSearch();
  const navigate = useNavigate();
  const a = search.a;
  const choose = useCallback(
    (c: { b?: number; rb?: number }) => {
      if (a === undefined) return;
      navigate(`/analysis${analysisQuery({ a, ...c })}`);
    },
    [a, navigate],
  );
  if (a === undefined) return <Picker />;
  // A new key starts a fresh view: no hover, the corner of the address, speed colouring.
  return <OwnLap key={key} id={a} search={search} onChoose={choose} />;
}

function OwnLap({ id, search, onChoose }: { id: number; search: AnalysisSearch; onChoose: (c: { b?: number; rb?: number }) => void }) {
  const lap = useQuery(queries.lap(id));
  // Asked alongside lap A rather than after it: the view needs them as soon as A is there.
  useQuery(queries.overview());
  useQuery({ ...queries.lap(search.b ?? -1), enabled: search.b !== undefined });
  usePersonalBestSoon(id);
  if (lap.isError) return <ErrorPanel error={lap.error} />;
  if (!lap.data) return <LoadingView />;
  return <ComparisonView lapA={lap.data} remote={null} search={search} onChoose={onChoose} />;
}

/** A lap from the cloud as lap A; only `rb` chooses its reference. */
function RemoteLap({
  kind,
  query,
  search,
  path,
}: {
  kind: RemoteInfo["kind"];
  query: { queryKey: readonly unknown[]; queryFn?: unknown } | null;
  search: AnalysisSearch;
  path: string;
}) {
  const navigate = useNavigate();
  const remoteSearch: AnalysisSearch = search.rb !== undefined ? { rb: search.rb } : {};
  const lap = useQuery({
    queryKey: query?.queryKey ?? ["public", "none"],
    queryFn: (query?.queryFn as () => Promise<unknown>) ?? (async () => null),
    staleTime: Infinity,
    gcTime: Infinity,
    enabled: query !== null,
    retry: false,
    select: selectRemoteLap,
  });
  const choose = useCallback(
    (c: { b?: number; rb?: number }) => navigate(`${path}${c.rb !== undefined ? `?rb=${c.rb}` : ""}`),
    [navigate, path],
  );
  if (query === null) return <ErrorPanel error="Lap not found" />;
  if (lap.isError) return <ErrorPanel error={lap.error} />;
  if (!lap.data) return <LoadingView />;
  return (
    <ComparisonView
      lapA={lap.data.detail}
      remote={{ kind, driver: lap.data.driver }}
      search={remoteSearch}
      onChoose={choose}
    />
  );
}

export function SharedLapPage() {
  const { slug = "" } = useParams();
  const [search, key] = useAnalysisSearch();
  return (
    <RemoteLap
      key={`${slug}${key}`}
      kind="shared"
      query={slug ? remoteQueries.sharedLap(slug) : null}
      search={search}
      path={`/l/${encodeURIComponent(slug)}`}
    />
  );
}

export function PublicLapPage() {
  const { lapId } = useParams();
  const [search, key] = useAnalysisSearch();
  const id = searchId(lapId);
  return (
    <RemoteLap
      key={`${lapId}${key}`}
      kind="board"
      query={id !== undefined ? remoteQueries.publicLap(id) : null}
      search={search}
      path={`/laps/${encodeURIComponent(lapId ?? "")}`}
    />
  );
}

export function Picker() {
  const overview = useOverview();
  const bests = overview.data?.personalBests ?? [];
  return (
    <div className="analysis" data-testid="analysis-picker">
      <PageHeader eyebrow="Analysis" title="Pick a lap to analyse" />
      {overview.isError ? <ErrorPanel error={overview.error} /> : null}
      <Panel>
        <CardHeader title="Your personal bests" hint="Or open a session and select one or two laps" />
        <div className="card-body">
          {overview.isPending ? (
            <Skeleton height={160} />
          ) : bests.length === 0 ? (
            <EmptyState title="No laps yet" text="Drive a few laps first — they show up here automatically." />
          ) : (
            <div className="an-picker">
              {bests.map((p) => (
                <Link key={p.lapId} to={`/analysis?a=${p.lapId}`} className="an-picker-row" data-testid="pb-row">
                  <Trophy size={16} className="text-pb" />
                  <span className="an-picker-track truncate">{trackLabel(p.game, p.track)}</span>
                  <GameBadge game={p.game} />
                  <span className="muted truncate">{p.car ?? ""}</span>
                  <span className="tabular text-pb an-picker-time">{formatLapTime(p.lapTimeMs)}</span>
                </Link>
              ))}
            </div>
          )}
        </div>
      </Panel>
    </div>
  );
}
