// Pure pieces shared by the live page and the HUD: the engine-speed ratio, the
// personal best of a frame's game and track, and the pedals.
import type { Overview, PersonalBest } from "./types";

/** Engine limit assumed when a game does not publish one. */
export const DEFAULT_MAX_RPM = 13_000;

/** A finite number, or null for anything else (null, NaN, a string, …). */
export function finite(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) ? v : null;
}

/** rpm / limit, at most 1; the limit is maxRpm when it is set, else 13,000. */
// The user's own digit grouping (12,000 in English, 12.000 in German); made once.
const rpmFormat = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

/** Engine speed, rounded, with the locale's digit grouping. */
export function formatRpm(rpm: number): string {
  return rpmFormat.format(Math.round(rpm));
}

export function rpmRatio(rpm: unknown, maxRpm: unknown): number {
  const r = finite(rpm) ?? 0;
  const m = finite(maxRpm);
  const limit = m !== null && m !== 0 ? m : DEFAULT_MAX_RPM;
  const ratio = r / limit;
  if (!(ratio > 0)) return 0;
  return Math.min(1, ratio);
}

/**
 * The personal best of a game and track. Sessions without a track may each have been driven on
 * another circuit, so each has a best of its own: an absent track finds only the best of the given
 * session, and nothing without one.
 */
export function findPersonalBest(
  overview: Overview | null | undefined,
  game: string | null | undefined,
  track: string | null | undefined,
  sessionId: number | null | undefined,
): PersonalBest | null {
  if (!overview || !game) return null;
  if (track === null || track === undefined) {
    if (sessionId === null || sessionId === undefined) return null;
    return overview.personalBests.find((pb) => pb.game === game && (pb.track ?? null) === null && pb.sessionId === sessionId) ?? null;
  }
  return overview.personalBests.find((pb) => pb.game === game && pb.track === track) ?? null;
}

/** round(clamp(v, 0, 1) × 100): a pedal as a whole percentage. */
export function pedalPercent(v: unknown): number {
  const x = finite(v) ?? 0;
  return Math.round(Math.min(1, Math.max(0, x)) * 100);
}
