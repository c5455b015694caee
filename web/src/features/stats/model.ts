// The statistics page's pure parts: formats, streaks, the calendar and the heat map.
import { formatDuration } from "../../lib/format";
import type { DayTotals, HeatmapCell, TrackStats } from "../../lib/types";

const HOUR_MS = 3_600_000;
const DAY_MS = 86_400_000;

/** "1 lap", "3 laps". */
export function countNoun(n: number, noun: string): string {
  return `${n} ${noun}${n === 1 ? "" : "s"}`;
}

/** Whole hours from 10 hours on ("10h"), else hours and minutes ("9h 40m"). */
export function longDuration(ms: number): string {
  if (ms >= 10 * HOUR_MS) return `${Math.round(ms / HOUR_MS)}h`;
  return formatDuration(ms);
}

/** Shade of a cell: 0 empty, 1 (25 %) to 4 (full accent). */
export function intensity(v: number, max: number): 0 | 1 | 2 | 3 | 4 {
  if (!(v > 0)) return 0;
  const r = v / Math.max(1, max);
  return r > 0.75 ? 4 : r > 0.5 ? 3 : r > 0.25 ? 2 : 1;
}

export const WEEKDAYS = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"] as const;

/** 0 = Sunday … 6 = Saturday to the Monday-first name. */
export function weekdayName(w: number): string {
  return WEEKDAYS[(((w + 6) % 7) + 7) % 7];
}

/** The local date as the database writes it, "YYYY-MM-DD". */
export function dayKey(d: Date): string {
  const p = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

/** Local noon of a "YYYY-MM-DD" day. */
function noonOf(day: string): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12) : null;
}

/** A local calendar day k days from a date, at noon (steps days, never 24-hour blocks). */
function addDays(d: Date, k: number): Date {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() + k, 12);
}

export function streaks(days: readonly string[], today: Date): { current: number; longest: number } {
  const sorted = [...new Set(days)].sort();
  let longest = 0;
  let run = 0;
  let prev: Date | null = null;
  for (const day of sorted) {
    const at = noonOf(day);
    if (!at) continue;
    run = prev && Math.round((at.getTime() - prev.getTime()) / DAY_MS) === 1 ? run + 1 : 1;
    longest = Math.max(longest, run);
    prev = at;
  }
  const have = new Set(sorted);
  let start = addDays(today, 0);
  if (!have.has(dayKey(start))) start = addDays(today, -1);
  let current = 0;
  while (have.has(dayKey(addDays(start, -current)))) current++;
  return { current, longest };
}

export interface CalendarCell {
  day: string;
  date: Date;
  future: boolean;
  laps: number;
  drivingMs: number;
  level: 0 | 1 | 2 | 3 | 4;
}

/** 26 weeks of 7 days (Monday first), ending with the current week. */
export function calendar(days: readonly DayTotals[], today: Date): CalendarCell[][] {
  const byDay = new Map(days.map((d) => [d.day, d]));
  const max = Math.max(0, ...days.map((d) => d.laps));
  const first = addDays(today, -((today.getDay() + 6) % 7) - 175);
  const todayKey = dayKey(today);
  const weeks: CalendarCell[][] = [];
  for (let w = 0; w < 26; w++) {
    const week: CalendarCell[] = [];
    for (let r = 0; r < 7; r++) {
      const date = addDays(first, w * 7 + r);
      const day = dayKey(date);
      const entry = byDay.get(day);
      const future = day > todayKey;
      const laps = future ? 0 : (entry?.laps ?? 0);
      week.push({ day, date, future, laps, drivingMs: future ? 0 : (entry?.drivingMs ?? 0), level: intensity(laps, max) });
    }
    weeks.push(week);
  }
  return weeks;
}

export interface HeatGrid {
  /** Rows Monday to Sunday, 24 hours each. */
  cells: number[][];
  max: number;
  hint: string | null;
}

const hh = (h: number) => String(h).padStart(2, "0");

export function heatGrid(entries: readonly HeatmapCell[]): HeatGrid {
  const cells = WEEKDAYS.map(() => new Array<number>(24).fill(0));
  const dayTotals = new Map<number, number>();
  const hourTotals = new Map<number, number>();
  for (const e of entries) {
    if (!Number.isInteger(e.weekday) || !Number.isInteger(e.hour) || e.hour < 0 || e.hour > 23) continue;
    const row = (((e.weekday + 6) % 7) + 7) % 7;
    cells[row][e.hour] += e.laps;
    dayTotals.set(e.weekday, (dayTotals.get(e.weekday) ?? 0) + e.laps);
    hourTotals.set(e.hour, (hourTotals.get(e.hour) ?? 0) + e.laps);
  }
  const max = Math.max(0, ...cells.flat());
  const top = (m: Map<number, number>) => {
    let best: number | null = null;
    for (const [k, v] of m) if (best === null || v > m.get(best)!) best = k;
    return best;
  };
  const day = top(dayTotals);
  const hour = top(hourTotals);
  const hint = day !== null && hour !== null ? `Most often on ${weekdayName(day)}s around ${hh(hour)}:00` : null;
  return { cells, max, hint };
}

export function heatTooltip(row: number, hour: number, laps: number): string {
  return `${WEEKDAYS[row]} ${hh(hour)}:00 · ${countNoun(laps, "lap")}`;
}

/** Distinct track names; an absent track counts once per game. */
export function distinctCircuits(tracks: readonly TrackStats[]): number {
  return new Set(tracks.map((t) => (t.track === null ? `\u0000${t.game}` : `t:${t.track}`))).size;
}

export function mostImproved(tracks: readonly TrackStats[]): TrackStats | null {
  let best: TrackStats | null = null;
  for (const t of tracks) {
    if (t.firstBestMs === null || t.bestLapMs === null || !(t.firstBestMs > t.bestLapMs)) continue;
    if (!best || t.firstBestMs - t.bestLapMs > best.firstBestMs! - best.bestLapMs!) best = t;
  }
  return best;
}

