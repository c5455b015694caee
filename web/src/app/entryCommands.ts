// What each page asks the program for first, and what follows from those answers. It imports only
// small modules without imports of their own, so that the entry can ask while the app's code is still
// arriving.
import { personalBestFor } from "../features/analysis/personalBest";
import type { CommandName } from "../lib/contract";
import type { LapDetail, Overview } from "../lib/types";

export interface EntryCommand {
  cmd: CommandName;
  args: Record<string, unknown>;
}

const ask = (cmd: CommandName, args: Record<string, unknown> = {}): EntryCommand => ({ cmd, args });

// Only plain decimal ids: the page shows anything else as not found, or asks for nothing.
function plainId(v: string | null | undefined): number | undefined {
  return v && /^\d{1,15}$/.test(v) ? Number(v) : undefined;
}

/** `search` is the address's query ("?a=3&b=2"), which only the lap analysis reads. */
export function entryCommands(path: string, search = ""): EntryCommand[] {
  const p = path.length > 1 ? path.replace(/\/+$/, "") : path;
  if (p === "/") return [ask("get_overview"), ask("list_sessions")];
  if (p === "/stats") return [ask("get_stats")];
  if (p === "/sessions") return [ask("list_sessions")];
  if (p === "/setups") return [ask("list_setups")];
  if (p === "/analysis") {
    const params = new URLSearchParams(search);
    const a = plainId(params.get("a"));
    const b = plainId(params.get("b"));
    if (a === undefined) return [];
    return [ask("get_lap", { id: a }), ask("get_overview"), ...(b !== undefined ? [ask("get_lap", { id: b })] : [])];
  }
  const id = plainId(/^\/sessions\/([^/]+)$/.exec(p)?.[1]);
  return id !== undefined ? [ask("get_session", { id })] : [];
}

/**
 * What the page asks for next, once `answers` (to `entryCommands(path, search)`, in that order) are
 * in: a lap's personal best, when the page has not asked for it already. A session's laps are not
 * asked for here: arriving while the app starts, they held back its first view, and came no sooner.
 */
export function entryFollowUps(path: string, search: string, answers: unknown[]): EntryCommand[] {
  const first = entryCommands(path, search);
  if (first.length === 0 || answers.length !== first.length) return [];
  if (first[0].cmd === "get_lap") {
    const [a, overview] = answers as [LapDetail | null, Overview | null];
    if (!a?.lap || !Array.isArray(overview?.personalBests)) return [];
    const pb = personalBestFor(overview, a);
    const asked = new Set(first.filter((c) => c.cmd === "get_lap").map((c) => c.args.id));
    return pb && !asked.has(pb.lapId) ? [ask("get_lap", { id: pb.lapId })] : [];
  }
  return [];
}
