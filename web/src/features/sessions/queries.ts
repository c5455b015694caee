// The session page's reads and deletions with their cache effects.
import { useMemo } from "react";
import { useMutation, useQueries, useQuery, useQueryClient, type QueryClient } from "@tanstack/react-query";
import type { SegmentTable } from "../../analysis";
import { api } from "../../lib/commands";
import { LAP_DETAIL_KEEP_MS, keys } from "../../lib/queries";
import type { SessionDetail } from "../../lib/types";
import type { ConsistencyAnswer, LapFacts, SegmentsAsk } from "./lapAnalysis";
import { lapReaderOf, readerKeys, type LapReader } from "./lapReader";

export interface HeldLaps {
  /** The laps' facts in the order asked; undefined for a lap that failed, and for every lap until all have settled. */
  facts: (LapFacts | undefined)[];
  /** Every asked lap has loaded. */
  allLoaded: boolean;
  /** Every asked lap has loaded or failed. */
  settled: boolean;
}

const NONE_YET: HeldLaps = { facts: [], allLoaded: false, settled: false };

// Nothing is handed over until every asked lap has loaded or failed: the answers arrive one by one, and a page
// that built its tables and charts again on each arrival would spend most of its load doing so.
const combineHeld = (results: { data?: LapFacts; isPending: boolean }[]): HeldLaps =>
  results.some((r) => r.isPending)
    ? NONE_YET
    : { facts: results.map((r) => r.data), allLoaded: results.every((r) => r.data !== undefined), settled: true };

/**
 * One `get_lap` per lap, read and kept by the lap reader, handed over together once all have settled; lap details
 * never change, so they stay held for a while after no page shows them. The cache shares equal results, so the
 * answer keeps its identity while laps arrive and the page renders once for them.
 */
export function useHeldLaps(ids: readonly number[]): HeldLaps {
  const reader = lapReaderOf(useQueryClient());
  return useQueries({ queries: ids.map((id) => heldLap(reader, id)), combine: combineHeld });
}

const heldLap = (reader: LapReader, id: number) => ({
  queryKey: readerKeys.held(id),
  queryFn: () => reader.load(id),
  staleTime: Infinity,
  gcTime: LAP_DETAIL_KEEP_MS,
});

/** The whole trace of the lap the page draws, read by the lap reader. */
export function useHeldTrace(id: number | null) {
  const reader = lapReaderOf(useQueryClient());
  return useQuery({
    queryKey: readerKeys.trace(id ?? -1),
    queryFn: () => reader.trace(id!),
    enabled: id !== null,
    staleTime: Infinity,
    gcTime: LAP_DETAIL_KEEP_MS,
  });
}

/** A segment table with what it was worked out over. */
export interface AskedTable {
  ask: SegmentsAsk;
  table: SegmentTable;
}

/** The segment table over held laps; null until asked and worked out. */
export function useSegmentTable(ask: SegmentsAsk | null): AskedTable | null {
  const reader = lapReaderOf(useQueryClient());
  const q = useQuery({
    queryKey: readerKeys.segments(ask),
    queryFn: () => reader.segments(ask!),
    enabled: ask !== null,
    staleTime: Infinity,
    gcTime: LAP_DETAIL_KEEP_MS,
  });
  const table = ask === null ? undefined : q.data;
  return useMemo(() => (ask && table ? { ask, table } : null), [ask, table]);
}

/** Corner consistency over the given laps once all have loaded or failed; null until then. */
export function useConsistency(ids: readonly number[]): ConsistencyAnswer | null {
  const reader = lapReaderOf(useQueryClient());
  const held = useHeldLaps(ids);
  const q = useQuery({
    queryKey: readerKeys.consistency(ids),
    queryFn: () => reader.consistency([...ids]),
    enabled: held.settled,
    staleTime: Infinity,
    gcTime: LAP_DETAIL_KEEP_MS,
  });
  return held.settled ? (q.data ?? null) : null;
}

export async function deleteSession(qc: QueryClient, id: number): Promise<void> {
  await api.deleteSession(id);
  for (const key of [keys.sessions, keys.overview, keys.stats]) void qc.invalidateQueries({ queryKey: key });
}

export async function deleteLap(qc: QueryClient, sessionId: number, lapId: number): Promise<void> {
  await api.deleteLap(lapId);
  // Gone at once from the page (its ticks and focus with it), before the session is read again.
  qc.setQueryData<SessionDetail>(keys.session(sessionId), (d) => (d ? { ...d, laps: d.laps.filter((l) => l.id !== lapId) } : d));
  qc.removeQueries({ queryKey: keys.lap(lapId), exact: true });
  qc.removeQueries({ queryKey: readerKeys.held(lapId), exact: true });
  // The list's lap count and best lap change with it.
  for (const key of [keys.session(sessionId), keys.overview, keys.sessions]) void qc.invalidateQueries({ queryKey: key });
}

export function useDeleteSession() {
  const qc = useQueryClient();
  return useMutation<void, Error, number>({ mutationFn: (id) => deleteSession(qc, id) });
}

export function useDeleteLap(sessionId: number) {
  const qc = useQueryClient();
  return useMutation<void, Error, number>({ mutationFn: (lapId) => deleteLap(qc, sessionId, lapId) });
}
