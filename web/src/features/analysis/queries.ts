// What the analysis page loads: lap A and its reference, the personal best,
// corner names, the session's laps, reference laps, earlier runs of a route
// and the cloud's leaderboard.
import { queryOptions, useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect } from "react";
import { cloudRequest, publicQueries } from "../../lib/cloud";
import { LAP_DETAIL_KEEP_MS, queries } from "../../lib/queries";
import type { LapDetail, LapRecord, SessionSummary } from "../../lib/types";
import { personalBestFor } from "./personalBest";
import { readBoard, readRemoteLap, type AnalysisSearch, type BoardEntry, type RemoteLap } from "./model";

/** Earlier point-to-point sessions looked at for a sprint lap. */
export const PREVIOUS_RUN_SESSIONS = 5;

/**
 * Asks for own lap `id`'s personal best as soon as the lap and the overview are in, before the page
 * draws anything with them: the view waits for that lap too.
 */
export function usePersonalBestSoon(id: number): void {
  const qc = useQueryClient();
  useEffect(() => {
    let live = true;
    Promise.all([qc.ensureQueryData(queries.lap(id)), qc.ensureQueryData(queries.overview())])
      .then(([a, overview]) => {
        const pb = personalBestFor(overview, a);
        if (live && pb && pb.lapId !== a.lap.id) void qc.prefetchQuery(queries.lap(pb.lapId));
      })
      // The page's own queries show what failed.
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [qc, id]);
}

/** Point-to-point sessions of the same Horizon route, lap A's own left out, newest first. */
export function previousRunSessions(sessions: SessionSummary[] | undefined, a: LapDetail | undefined): SessionSummary[] {
  if (!sessions || !a || a.lap.kind !== "sprint") return [];
  return sessions
    .filter(
      (s) =>
        s.id !== a.lap.sessionId &&
        s.game === "forza_horizon" &&
        s.sessionType === "Point-to-point" &&
        (s.track ?? null) === (a.track ?? null),
    )
    .slice(0, PREVIOUS_RUN_SESSIONS);
}

/** Raw cloud answers holding a lap: public, shared, league and friend's laps. */
export const remoteQueries = {
  publicLap: (id: number) => queryOptions({ ...publicQueries.lap(id), gcTime: LAP_DETAIL_KEEP_MS }),
  sharedLap: (slug: string) => queryOptions({ ...publicQueries.shared(slug), gcTime: LAP_DETAIL_KEEP_MS }),
  leagueLap: (league: number, id: number) =>
    queryOptions({
      queryKey: ["league-lap", league, id],
      queryFn: () =>
        cloudRequest({
          path: `/api/leagues/${encodeURIComponent(String(league))}/laps/${encodeURIComponent(String(id))}`,
        }),
      staleTime: Infinity,
      gcTime: LAP_DETAIL_KEEP_MS,
    }),
  friendLap: (id: number) =>
    queryOptions({
      queryKey: ["friend-lap", id],
      queryFn: () => cloudRequest({ path: `/api/friends/laps/${encodeURIComponent(String(id))}` }),
      staleTime: Infinity,
      gcTime: LAP_DETAIL_KEEP_MS,
    }),
};

/** The lap of a cloud answer; an answer of another shape fails the query. */
export function selectRemoteLap(answer: unknown): RemoteLap {
  const lap = readRemoteLap(answer);
  if (!lap) throw new Error("Unexpected response from the server");
  return lap;
}

/** The reference B chosen by the search keys. */
export function useRemoteReference(search: AnalysisSearch) {
  const { rb, lg, fr } = search;
  const opts =
    rb === undefined
      ? remoteQueries.publicLap(-1)
      : lg !== undefined
        ? remoteQueries.leagueLap(lg, rb)
        : fr
          ? remoteQueries.friendLap(rb)
          : remoteQueries.publicLap(rb);
  return useQuery({ ...(opts as ReturnType<typeof remoteQueries.friendLap>), enabled: rb !== undefined, retry: false, select: selectRemoteLap });
}

/** The cloud's public board of a game and track: asked once, never retried; no cloud, no entries. */
export function useBoard(game: string | undefined, track: string | null | undefined) {
  const q = useQuery({
    ...publicQueries.board(game ?? "", track ?? null),
    enabled: !!game,
    retry: false,
    staleTime: Infinity,
  });
  return q.isSuccess ? readBoard(q.data) : ([] as BoardEntry[]);
}

/** The sprint laps of up to five earlier runs of lap A's route. */
export function usePreviousRuns(a: LapDetail | undefined): LapRecord[] {
  const sessions = useQuery({ ...queries.sessions(), enabled: a?.lap.kind === "sprint" });
  const earlier = previousRunSessions(sessions.data, a);
  const details = useQueries({ queries: earlier.map((s) => queries.session(s.id)) });
  const laps: LapRecord[] = [];
  for (const d of details) {
    for (const l of d.data?.laps ?? []) if (l.source === "player" && l.kind === "sprint") laps.push(l);
  }
  return laps;
}
