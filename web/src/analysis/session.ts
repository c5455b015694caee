// Pure helpers of the session pages: the difference format, stints by tyre set
// and the consistency of every corner over the fastest laps.
import { cornerMetrics, detectCorners } from "./corners";
import { timeAt, traceLength } from "./interpolate";
import { sampleStdDev } from "./laps";
import type { LapDetail } from "./types";

export { formatSessionDiff } from "../lib/format";

/** The lap members the session helpers read. */
export interface SessionLap {
  id: number;
  lapNumber: number;
  lapTimeMs: number;
  valid: boolean;
  kind: string;
  source?: string;
  tyreCompound?: string | null;
  tyreAge?: number | null;
  fuelStart?: number | null;
  fuelEnd?: number | null;
  tyreWear?: readonly number[] | null;
}

const present = (v: number | null | undefined): v is number => v !== null && v !== undefined && Number.isFinite(v);

const mean = (xs: number[]) => (xs.length > 0 ? xs.reduce((s, x) => s + x, 0) / xs.length : null);

/** Fuel used over the lap, never negative; null unless both ends are known. */
export function fuelUsed(lap: SessionLap): number | null {
  return present(lap.fuelStart) && present(lap.fuelEnd) ? Math.max(0, lap.fuelStart - lap.fuelEnd) : null;
}

/** Mean of the four tyre wear percentages; null without them. */
export function meanWear(lap: SessionLap): number | null {
  const w = lap.tyreWear;
  if (!w || w.length !== 4 || !w.every(present)) return null;
  return (w[0] + w[1] + w[2] + w[3]) / 4;
}

/** F1 reports fuel in kilograms, ACC in litres, Forza as a percentage of the tank. */
export function fuelUnit(game: string): string {
  return game.startsWith("f1") ? "kg" : game === "acc" ? "L" : "%";
}

/**
 * Average and spread of the valid flying lap times; the spread divides by n
 * and exists only for more than one lap.
 */
export function validLapStats(laps: readonly SessionLap[]): { average: number | null; spread: number | null } {
  const times = laps.filter((l) => l.valid && l.kind === "flying").map((l) => l.lapTimeMs);
  const average = mean(times);
  if (average === null || times.length < 2) return { average, spread: null };
  const sq = times.reduce((s, x) => s + (x - average) ** 2, 0);
  return { average, spread: Math.sqrt(sq / times.length) };
}

export interface Stint {
  index: number;
  compound: string | null;
  laps: number;
  firstLap: number;
  lastLap: number;
  avgLapMs: number | null;
  bestLapMs: number | null;
  fuelPerLap: number | null;
  wearPerLap: number | null;
}

/**
 * Laps grouped by tyre set: a new stint starts when the compound changes or
 * the tyre age goes down.
 */
export function buildStints(laps: readonly SessionLap[]): Stint[] {
  const groups: SessionLap[][] = [];
  let prev: SessionLap | null = null;
  for (const lap of laps) {
    const compound = lap.tyreCompound ?? null;
    const newSet =
      prev === null ||
      compound !== (prev.tyreCompound ?? null) ||
      (present(lap.tyreAge) && present(prev.tyreAge) && lap.tyreAge < prev.tyreAge);
    if (newSet) groups.push([lap]);
    else groups[groups.length - 1].push(lap);
    prev = lap;
  }
  return groups.map((group, index) => {
    const times = group.filter((l) => l.valid && l.kind === "flying").map((l) => l.lapTimeMs);
    const fuel = group.map(fuelUsed).filter((v): v is number => v !== null && v > 0);
    let wearPerLap: number | null = null;
    for (let k = group.length - 1; k >= 0; k--) {
      const w = meanWear(group[k]);
      if (w !== null) {
        wearPerLap = w / Math.max(1, (group[k].tyreAge ?? 0) + 1);
        break;
      }
    }
    return {
      index,
      compound: group[0].tyreCompound ?? null,
      laps: group.length,
      firstLap: group[0].lapNumber,
      lastLap: group[group.length - 1].lapNumber,
      avgLapMs: mean(times),
      bestLapMs: times.length > 0 ? Math.min(...times) : null,
      fuelPerLap: mean(fuel),
      wearPerLap,
    };
  });
}

/** At most this many of the fastest laps are measured for consistency. */
export const CONSISTENCY_MAX_LAPS = 20;
/** Fewer measured laps than this give no consistency figures. */
export const CONSISTENCY_MIN_LAPS = 3;
/** Traces with no more samples than this are not measured. */
const CONSISTENCY_MIN_SAMPLES = 20;

/** The laps worth measuring: valid flying player laps, fastest first, at most 20. */
export function consistencyCandidates<T extends SessionLap>(shown: readonly T[]): T[] {
  return shown
    .filter((l) => (l.source ?? "player") === "player" && l.kind === "flying" && l.valid)
    .sort((x, y) => x.lapTimeMs - y.lapTimeMs)
    .slice(0, CONSISTENCY_MAX_LAPS);
}

/** Laps whose traces can be measured, in the order given. */
export function measurableLaps(details: readonly LapDetail[]): LapDetail[] {
  return details.filter((l) => traceLength(l.trace) > CONSISTENCY_MIN_SAMPLES);
}

export interface ConsistencyRow {
  index: number;
  apex: number;
  timeAvg: number;
  timeSd: number;
  bestMs: number;
  brakeSd: number | null;
  apexSpeedSd: number | null;
}

export interface Consistency {
  rows: ConsistencyRow[];
  lapSd: number | null;
  lost: number;
  laps: number;
}

/**
 * How evenly every corner is driven over the measured laps (fastest first);
 * corners come from the first lap. Null with fewer than 3 laps.
 */
export function cornerConsistency(measured: readonly LapDetail[]): Consistency | null {
  if (measured.length < CONSISTENCY_MIN_LAPS) return null;
  const corners = detectCorners(measured[0].trace);
  const rows: ConsistencyRow[] = corners.map((c, index) => {
    const times: number[] = [];
    const brakes: number[] = [];
    const apexSpeeds: number[] = [];
    for (const { trace } of measured) {
      const n = traceLength(trace);
      times.push(timeAt(trace, n, c.end) - timeAt(trace, n, c.start));
      const m = cornerMetrics(trace, c.start, c.end);
      if (m.brakePoint !== null) brakes.push(m.brakePoint);
      apexSpeeds.push(m.minSpeed);
    }
    const timeAvg = times.reduce((s, x) => s + x, 0) / times.length;
    return {
      index,
      apex: c.apex,
      timeAvg,
      timeSd: sampleStdDev(times) ?? 0,
      bestMs: Math.min(...times),
      brakeSd: brakes.length >= 3 ? sampleStdDev(brakes) : null,
      apexSpeedSd: sampleStdDev(apexSpeeds),
    };
  });
  const lost = rows.reduce((s, r) => s + (r.timeAvg - r.bestMs), 0);
  rows.sort((x, y) => y.timeSd - x.timeSd);
  return { rows, lapSd: sampleStdDev(measured.map((l) => l.lap.lapTimeMs)), lost, laps: measured.length };
}
