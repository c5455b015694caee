// Pure helpers of the community pages: links, gaps, typed handles and invite codes.
import { formatDelta } from "./format";
import { compactCount } from "./userText";
import type { Overview, PersonalBest } from "./types";

export interface Person {
  userId: string | number;
  name: string;
  handle?: string | null;
}

export interface CircuitBoard {
  game: string;
  track: string | null;
  drivers: number;
  record?: { name?: string; lapTimeMs: number } | null;
}

export interface BoardEntry {
  rank: number;
  lapId: number | string;
  lapTimeMs: number;
  sector1Ms?: number | null;
  sector2Ms?: number | null;
  sector3Ms?: number | null;
  car?: string | null;
  setAt?: number | string | null;
}

/** The gap of an entry to the first one: "—" for the leader. */
export function gapText(entry: BoardEntry, first: BoardEntry | undefined): string {
  if (entry.rank <= 1 || !first) return "\u2014";
  return formatDelta(entry.lapTimeMs - first.lapTimeMs);
}

/** A count from the cloud with its noun: "1 driver", "3 drivers", "1.2M drivers". */
export function plural(n: number, word: string): string {
  return `${compactCount(n)} ${word}${n === 1 ? "" : "s"}`;
}

/** A typed handle as the cloud knows it: trimmed, one leading "@" dropped, lower case. */
export function friendHandle(typed: string): string {
  const t = typed.trim();
  return (t.startsWith("@") ? t.slice(1) : t).toLowerCase();
}

/** The invite code in a pasted link or a bare code: the last non-empty piece between "/". */
export function inviteCode(typed: string): string {
  const pieces = typed.trim().split("/").filter((p) => p !== "");
  return pieces.length ? pieces[pieces.length - 1] : "";
}

/** League ids are numbers; anything else never reaches a request. */
export function leagueIdOf(v: string | undefined): number | null {
  return v !== undefined && /^[0-9]{1,15}$/.test(v) ? Number(v) : null;
}

/**
 * The user's personal best on a circuit (an absent track matches an absent track). The overview
 * lists a best per session without a track; a board without a track holds all such laps, so it is
 * set against the fastest of them.
 */
export function personalBestFor(overview: Overview | undefined, game: string, track: string | null): PersonalBest | undefined {
  let best: PersonalBest | undefined;
  for (const pb of overview?.personalBests ?? []) {
    if (pb.game !== game || (pb.track ?? null) !== (track ?? null)) continue;
    if (!best || pb.lapTimeMs < best.lapTimeMs) best = pb;
  }
  return best;
}

/** A link with search members; absent members are left out, never sent empty. */
export function withSearch(path: string, members: [string, string | number | null | undefined][]): string {
  const kept = members.filter(([, v]) => v !== null && v !== undefined && v !== "");
  const q = new URLSearchParams(kept.map(([k, v]) => [k, String(v)])).toString();
  return q ? `${path}?${q}` : path;
}

export type Circle = { fr: 1 } | { lg: number } | null;

export function compareHref(pbLapId: number, lapId: number | string, circle: Circle = null): string {
  const members: [string, string | number][] = [
    ["a", pbLapId],
    ["rb", lapId],
  ];
  if (circle && "fr" in circle) members.push(["fr", 1]);
  if (circle && "lg" in circle) members.push(["lg", circle.lg]);
  return withSearch("/analysis", members);
}

/** Times from the cloud come as epoch milliseconds or ISO text. */
export function instantMs(v: number | string | null | undefined): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v === "string" && v !== "") {
    const t = Date.parse(v);
    return Number.isNaN(t) ? null : t;
  }
  return null;
}
