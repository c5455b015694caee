// The cached queries a route starts loading before its page renders; also
// used to preload a link's data when it is hovered or focused.
import type { QueryClient } from "@tanstack/react-query";
import { queries } from "../lib/queries";

export function entryQueries(path: string) {
  const p = path.length > 1 ? path.replace(/\/+$/, "") : path;
  if (p === "/") return [queries.overview(), queries.sessions()];
  if (p === "/stats") return [queries.stats()];
  if (p === "/sessions") return [queries.sessions()];
  if (p === "/setups") return [queries.setups()];
  // Only plain decimal ids: the page shows anything else as not found without asking.
  const m = /^\/sessions\/(\d{1,15})$/.exec(p);
  if (m) return [queries.session(Number(m[1]))];
  return [];
}

/** Starts loading without waiting: the page shows its skeletons meanwhile. */
export function prefetchEntry(qc: QueryClient, path: string): void {
  for (const q of entryQueries(path)) void qc.prefetchQuery(q as Parameters<QueryClient["prefetchQuery"]>[0]);
}
