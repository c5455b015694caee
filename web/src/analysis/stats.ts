// Pure helpers of the statistics page: day streaks, cell intensity and its formats.
import { formatDuration } from "../lib/format";

/** "1 lap", "3 laps". */
export function countNoun(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}

/** Whole hours ("10h") from ten hours on, else the duration format. */
export function longDuration(ms: number): string {
  return ms >= 36_000_000 ? `${Math.round(ms / 3_600_000)}h` : formatDuration(ms);
}

export const WEEKDAY_NAMES = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"] as const;

/** Name of a weekday numbered from 0 = Sunday. */
export function weekdayName(weekday: number): string {
  return WEEKDAY_NAMES[(((weekday + 6) % 7) + 7) % 7];
}

/**
 * Strength of a calendar or heat-map cell against the largest value: 0 for
 * an empty cell, else the accent's opacity (1, 0.7, 0.45 or 0.25).
 */
export function intensity(value: number, max: number): number {
  if (!(value > 0)) return 0;
  const r = value / Math.max(1, max);
  if (r > 0.75) return 1;
  if (r > 0.5) return 0.7;
  if (r > 0.25) return 0.45;
  return 0.25;
}

/** A local calendar date as "YYYY-MM-DD". */
export function localDay(date: Date): string {
  const y = String(date.getFullYear()).padStart(4, "0");
  const m = String(date.getMonth() + 1).padStart(2, "0");
  const d = String(date.getDate()).padStart(2, "0");
  return `${y}-${m}-${d}`;
}

/** Local noon of a "YYYY-MM-DD" day; null when the text is no such date. */
function noonOf(day: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const date = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
  return Number.isNaN(date.getTime()) ? null : date;
}

const DAY_MS = 86_400_000;

export interface Streaks {
  current: number;
  longest: number;
}

/**
 * Runs of consecutive driving days. The current streak counts back from
 * today, or from yesterday when today has no entry yet.
 */
export function streaks(days: readonly string[], today: Date): Streaks {
  const noons = [...new Set(days)]
    .map(noonOf)
    .filter((d): d is Date => d !== null)
    .sort((a, b) => a.getTime() - b.getTime());
  let longest = 0;
  let run = 0;
  for (let i = 0; i < noons.length; i++) {
    const continues = i > 0 && Math.round((noons[i].getTime() - noons[i - 1].getTime()) / DAY_MS) === 1;
    run = continues ? run + 1 : 1;
    longest = Math.max(longest, run);
  }

  const have = new Set(noons.map(localDay));
  const cursor = new Date(today.getFullYear(), today.getMonth(), today.getDate(), 12);
  if (!have.has(localDay(cursor))) cursor.setDate(cursor.getDate() - 1);
  let current = 0;
  while (have.has(localDay(cursor))) {
    current += 1;
    cursor.setDate(cursor.getDate() - 1);
  }
  return { current, longest };
}
