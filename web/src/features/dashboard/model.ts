// Pure parts of the dashboard, kept apart so they can be tested as tables.
import { formatDateTime, shortGameLabel, trackLabel } from "../../lib/format";
import type { ActivityDay, ListenerStatus, SessionSummary } from "../../lib/types";

const DAY_MS = 86_400_000;

export interface ProgressPoint {
  at: number;
  best: number;
  pb: number;
}

export interface ProgressSeries {
  key: string;
  label: string;
  points: ProgressPoint[];
}

/** The series a session belongs to: its game and track; a session without a track forms its own. */
function seriesOf(s: SessionSummary): { key: string; label: string } {
  const label = `${trackLabel(s.game, s.track)} · ${shortGameLabel(s.game)}`;
  // Without a track the circuit is not known: this session's laps may be on any circuit, so they
  // are never compared with another session's. Its start tells the entries apart.
  if (s.track === null || s.track === undefined) return { key: `${s.game}#${s.id}`, label: `${label} · ${formatDateTime(s.startedAt)}` };
  return { key: `${s.game}:${s.track}`, label };
}

/** One series per game and track, from the sessions with a best lap; most points first. */
export function buildProgressSeries(sessions: SessionSummary[]): ProgressSeries[] {
  const withBest = sessions
    .filter((s) => typeof s.bestLapMs === "number" && s.bestLapMs > 0)
    .slice()
    .sort((a, b) => a.startedAt - b.startedAt);
  const byKey = new Map<string, ProgressSeries>();
  for (const s of withBest) {
    const { key, label } = seriesOf(s);
    let series = byKey.get(key);
    if (!series) {
      series = { key, label, points: [] };
      byKey.set(key, series);
    }
    const prev = series.points[series.points.length - 1];
    const best = s.bestLapMs as number;
    series.points.push({ at: s.startedAt, best, pb: prev ? Math.min(prev.pb, best) : best });
  }
  // Array sort is stable: ties keep the order of first appearance.
  return [...byKey.values()].sort((a, b) => b.points.length - a.points.length);
}

export type StepState = "done" | "active" | "pending";

export interface Checklist {
  listening: boolean;
  receiving: boolean;
  lapped: boolean;
  steps: [StepState, StepState, StepState];
}

export function checklist(status: ListenerStatus | null | undefined): Checklist {
  const listening = (status?.bound?.length ?? 0) > 0;
  const receiving = (status?.framesPerSec ?? 0) > 0;
  const lapped = (status?.lapsRecorded ?? 0) > 0;
  const state = (cond: boolean, guard: boolean): StepState => (cond ? "done" : guard ? "active" : "pending");
  return {
    listening,
    receiving,
    lapped,
    steps: [state(listening, true), state(receiving, listening), state(lapped, receiving)],
  };
}

function localDayKey(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

export interface ActivityBar {
  day: string;
  at: number;
  laps: number;
}

/** 28 bars, 27 days ago to today, counted back from now in whole days of 86,400,000 ms. */
export function activityBars(activity: ActivityDay[], now: number): ActivityBar[] {
  const laps = new Map(activity.map((a) => [a.day, a.laps]));
  const bars: ActivityBar[] = [];
  for (let i = 27; i >= 0; i--) {
    const at = now - i * DAY_MS;
    const day = localDayKey(at);
    bars.push({ day, at, laps: laps.get(day) ?? 0 });
  }
  return bars;
}

/** The progress chart's lap-time range: the bests with a tenth of their spread (at least 0.25 s) either side, out to whole tenths. */
export function progressDomain(points: readonly { best: number; pb: number }[]): [number, number] {
  if (points.length === 0) return [0, 1];
  const bests = points.map((p) => p.best);
  const pad = Math.max(250, (Math.max(...bests) - Math.min(...bests)) * 0.1);
  const lo = Math.min(...bests, ...points.map((p) => p.pb));
  return [Math.floor((lo - pad) / 100) * 100, Math.ceil((Math.max(...bests) + pad) / 100) * 100];
}

/**
 * Instants spread evenly over [t0, t1], at least `minGapPx` apart across `widthPx`, and more than 25 hours
 * apart, the longest a calendar day can be, so that no two name the same day; one in the middle for less
 * than that.
 */
export function spreadTicks(t0: number, t1: number, widthPx: number, minGapPx: number): number[] {
  const longestDay = DAY_MS + 3_600_000;
  if (!(t1 - t0 > longestDay)) return [(t0 + t1) / 2];
  const count = Math.max(2, Math.min(Math.floor(widthPx / minGapPx), Math.ceil((t1 - t0) / longestDay - 1)) + 1);
  return Array.from({ length: count }, (_, k) => t0 + ((t1 - t0) * k) / (count - 1));
}
