// The cached queries a route starts loading before its page renders; also
// used to preload a link's data when it is hovered or focused.
import type { QueryClient } from "@tanstack/react-query";
import type { CommandName } from "../lib/contract";
import { queries } from "../lib/queries";
import { entryCommands } from "./entryCommands";

// The cached query of each command a page asks for first.
const QUERY_OF: Partial<Record<CommandName, (args: Record<string, unknown>) => unknown>> = {
  get_overview: () => queries.overview(),
  list_sessions: () => queries.sessions(),
  get_stats: () => queries.stats(),
  list_setups: () => queries.setups(),
  get_session: (args) => queries.session(Number(args.id)),
  get_lap: (args) => queries.lap(Number(args.id)),
};

export function entryQueries(path: string, search = "") {
  return entryCommands(path, search).flatMap((c) => {
    const query = QUERY_OF[c.cmd];
    return query ? [query(c.args) as Parameters<QueryClient["prefetchQuery"]>[0]] : [];
  });
}

/** Starts loading without waiting: the page shows its skeletons meanwhile. */
export function prefetchEntry(qc: QueryClient, path: string, search = ""): void {
  for (const q of entryQueries(path, search)) void qc.prefetchQuery(q);
}
