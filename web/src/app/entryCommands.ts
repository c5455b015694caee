// What each page asks the program for first. Kept free of the app's own imports, so that the entry
// can ask while the app's code is still arriving.
import type { CommandName } from "../lib/contract";

export interface EntryCommand {
  cmd: CommandName;
  args: Record<string, unknown>;
}

const ask = (cmd: CommandName, args: Record<string, unknown> = {}): EntryCommand => ({ cmd, args });

export function entryCommands(path: string): EntryCommand[] {
  const p = path.length > 1 ? path.replace(/\/+$/, "") : path;
  if (p === "/") return [ask("get_overview"), ask("list_sessions")];
  if (p === "/stats") return [ask("get_stats")];
  if (p === "/sessions") return [ask("list_sessions")];
  if (p === "/setups") return [ask("list_setups")];
  // Only plain decimal ids: the page shows anything else as not found without asking.
  const m = /^\/sessions\/(\d{1,15})$/.exec(p);
  if (m) return [ask("get_session", { id: Number(m[1]) })];
  return [];
}
