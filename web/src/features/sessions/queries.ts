// The session page's reads and deletions with their cache effects.
import { useMutation, useQueries, useQueryClient, type QueryClient } from "@tanstack/react-query";
import { api } from "../../lib/commands";
import { keys, queries } from "../../lib/queries";
import type { LapDetail, SessionDetail } from "../../lib/types";

export interface LapDetails {
  /** The answers in the order asked; undefined for a lap that failed, and for every lap until all have settled. */
  details: (LapDetail | undefined)[];
  /** Every asked lap has loaded. */
  allLoaded: boolean;
}

const NONE_YET: LapDetails = { details: [], allLoaded: false };

// Nothing is handed over until every asked lap has loaded or failed: the answers arrive one by one, and a page
// that built its tables and charts again on each arrival would spend most of its load doing so.
const combineDetails = (results: { data?: LapDetail; isPending: boolean }[]): LapDetails =>
  results.some((r) => r.isPending)
    ? NONE_YET
    : { details: results.map((r) => r.data), allLoaded: results.every((r) => r.data !== undefined) };

/**
 * One `get_lap` per lap, handed over together once all have settled; lap details never change, so they stay
 * cached for the page load. The cache shares equal results, so the answer keeps its identity while laps arrive
 * and the page renders once for them.
 */
export function useLapDetails(ids: readonly number[]): LapDetails {
  return useQueries({ queries: ids.map((id) => queries.lap(id)), combine: combineDetails });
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
