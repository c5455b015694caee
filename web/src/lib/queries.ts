// The query cache: fixed keys, refresh rules and what each change refreshes.
import { QueryClient, queryOptions, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { api } from "./commands";
import { NOT_SIGNED_IN, errorText } from "./errors";
import type { CloudStatus, CornerNames, ListenerStatus } from "./types";

export const FRESH_MS = 10_000;
/** How long a lap's detail stays cached once no page shows it: back and forth within a visit asks once. */
export const LAP_DETAIL_KEEP_MS = 5 * 60_000;
export const STATUS_POLL_MS = 2000;
export const SYNC_NOW_REFRESH_MS = 2500;

/** Repeat a failed request once, except "Not signed in", which is never repeated. */
export function shouldRetry(failureCount: number, error: unknown): boolean {
  if (errorText(error) === NOT_SIGNED_IN) return false;
  return failureCount < 1;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: FRESH_MS,
        refetchOnWindowFocus: false,
        retry: shouldRetry,
      },
      mutations: { retry: false },
    },
  });
}

export const keys = {
  status: ["status"] as const,
  overview: ["overview"] as const,
  sessions: ["sessions"] as const,
  session: (id: number) => ["session", id] as const,
  lap: (id: number) => ["lap", id] as const,
  settings: ["settings"] as const,
  setups: ["setups"] as const,
  stats: ["stats"] as const,
  cloudStatus: ["cloud-status"] as const,
  cornerNames: (game: string, track: string | null) => ["corner-names", game, track] as const,
  referenceLaps: (game: string, track: string | null) => ["reference-laps", game, track] as const,
  pref: (key: string) => ["pref", key] as const,
  appVersion: ["app-version"] as const,
  autostart: ["autostart"] as const,
};

export const queries = {
  status: () =>
    queryOptions({ queryKey: keys.status, queryFn: api.status, refetchInterval: STATUS_POLL_MS }),
  overview: () => queryOptions({ queryKey: keys.overview, queryFn: api.overview }),
  sessions: () => queryOptions({ queryKey: keys.sessions, queryFn: api.sessions }),
  session: (id: number) => queryOptions({ queryKey: keys.session(id), queryFn: () => api.session(id) }),
  lap: (id: number) =>
    // Never stale, so switching references back and forth never asks again; released a while
    // after no page shows it, so a long visit does not keep every lap it ever opened.
    queryOptions({ queryKey: keys.lap(id), queryFn: () => api.lap(id), staleTime: Infinity, gcTime: LAP_DETAIL_KEEP_MS }),
  settings: () => queryOptions({ queryKey: keys.settings, queryFn: api.settings }),
  setups: () => queryOptions({ queryKey: keys.setups, queryFn: api.setups }),
  stats: () => queryOptions({ queryKey: keys.stats, queryFn: api.stats }),
  cloudStatus: () => queryOptions({ queryKey: keys.cloudStatus, queryFn: api.cloudStatus }),
  cornerNames: (game: string, track: string | null) =>
    queryOptions({ queryKey: keys.cornerNames(game, track), queryFn: () => api.cornerNames(game, track) }),
  referenceLaps: (game: string, track: string | null) =>
    queryOptions({ queryKey: keys.referenceLaps(game, track), queryFn: () => api.referenceLaps(game, track) }),
  pref: (key: string) => queryOptions({ queryKey: keys.pref(key), queryFn: () => api.getPreference(key) }),
};

export const useStatus = () => useQuery(queries.status());
export const useOverview = () => useQuery(queries.overview());
export const useSessions = () => useQuery(queries.sessions());
export const useSession = (id: number) => useQuery(queries.session(id));
export const useLap = (id: number) => useQuery(queries.lap(id));
export const useSettings = () => useQuery(queries.settings());
export const useSetups = () => useQuery(queries.setups());
export const useStats = () => useQuery(queries.stats());
export const useCloudStatus = (refetchInterval?: number) =>
  useQuery({ ...queries.cloudStatus(), refetchInterval });

/**
 * Changes with their cache effects. Each takes the cache it refreshes, so the
 * same rules serve the hooks below and the tests.
 */
export const changes = {
  async setPorts(qc: QueryClient, ports: number[]): Promise<ListenerStatus> {
    const status = await api.setPorts(ports);
    qc.setQueryData(keys.status, status);
    void qc.invalidateQueries({ queryKey: keys.settings });
    return status;
  },
  async setCapture(qc: QueryClient, enabled: boolean): Promise<string | null> {
    const path = await api.setCapture(enabled);
    void qc.invalidateQueries({ queryKey: keys.status });
    return path;
  },
  async setCloseToTray(qc: QueryClient, enabled: boolean): Promise<void> {
    await api.setCloseToTray(enabled);
    void qc.invalidateQueries({ queryKey: keys.settings });
  },
  async cloudLink(qc: QueryClient) {
    const link = await api.cloudLink();
    void qc.invalidateQueries({ queryKey: keys.cloudStatus });
    return link;
  },
  async cloudDisconnect(qc: QueryClient): Promise<void> {
    await api.cloudDisconnect();
    void qc.invalidateQueries({ queryKey: keys.cloudStatus });
  },
  async cloudSyncNow(qc: QueryClient): Promise<void> {
    await api.cloudSyncNow();
    setTimeout(() => void qc.invalidateQueries({ queryKey: keys.cloudStatus }), SYNC_NOW_REFRESH_MS);
  },
  async setCloudUrl(qc: QueryClient, url: string): Promise<CloudStatus> {
    const status = await api.setCloudUrl(url);
    qc.setQueryData(keys.cloudStatus, status);
    return status;
  },
  async setCornerName(qc: QueryClient, game: string, track: string | null, apexM: number, name: string) {
    const names: CornerNames = await api.setCornerName(game, track, apexM, name);
    qc.setQueryData(keys.cornerNames(game, track), names);
    return names;
  },
};

type ChangeName = keyof typeof changes;
type ChangeArgs<K extends ChangeName> = Parameters<(typeof changes)[K]> extends [QueryClient, ...infer R] ? R : never;
type ChangeResult<K extends ChangeName> = Awaited<ReturnType<(typeof changes)[K]>>;

/** A mutation hook for one of the changes above: mutate(args as an array). */
export function useChange<K extends ChangeName>(name: K) {
  const qc = useQueryClient();
  return useMutation<ChangeResult<K>, Error, ChangeArgs<K>>({
    mutationFn: (args) => (changes[name] as (qc: QueryClient, ...a: unknown[]) => Promise<ChangeResult<K>>)(qc, ...args),
  });
}
