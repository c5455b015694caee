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
  const m = /^\/sessions\/([^/]+)$/.exec(p);
  if (m) {
    const id = Number(m[1]);
    if (Number.isInteger(id)) return [queries.session(id)];
  }
  return [];
}

/** Starts loading without waiting: the page shows its skeletons meanwhile. */
export function prefetchEntry(qc: QueryClient, path: string): void {
  for (const q of entryQueries(path)) void qc.prefetchQuery(q as Parameters<QueryClient["prefetchQuery"]>[0]);
}
