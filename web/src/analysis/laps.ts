import { detectCorners } from "./corners";
import { bracketIndex, interpolateIn, timeAt, traceLength } from "./interpolate";
import type { CornerNames, LapDetail, Segment, SegmentTable } from "./types";

/**
 * Distances at which sectors 2 and 3 begin, from the lap's sector times and
 * its trace; null when the lap lacks them or they make no sense.
 */
export function sectorBoundaries(lap: LapDetail | null | undefined): [number, number] | null {
  if (!lap) return null;
  const s1 = lap.lap.sector1Ms;
  const s2 = lap.lap.sector2Ms;
  if (!s1 || !s2) return null;
  const { trace } = lap;
  const n = traceLength(trace);
  if (n < 2) return null;
  const at = (ms: number) => interpolateIn(trace.t, trace.d, n, bracketIndex(trace.t, n, ms), ms);
  const b2 = at(s1);
  const b3 = at(s1 + s2);
  return b2 > 0 && b3 > b2 ? [b2, b3] : null;
}

/** Corner names are matched to an apex within this distance, m. */
export const CORNER_NAME_RADIUS_M = 60;

/**
 * The name stored nearest to the apex, within 60 m. Keys are taken in the
 * order the program answers them (byte order of the key text), so a tie goes
 * the same way whatever order the object was built in.
 */
export function cornerName(names: CornerNames | null | undefined, apex: number): string | null {
  if (!names) return null;
  let best: string | null = null;
  let bestDist = Infinity;
  for (const key of Object.keys(names).sort()) {
    const dist = Math.abs(Number(key) - apex);
    if (key.trim() !== "" && dist <= CORNER_NAME_RADIUS_M && dist < bestDist) {
      best = names[key];
      bestDist = dist;
    }
  }
  return best;
}

/** "T" + number, and " · " + the corner's name when one is stored near its apex. */
export function cornerLabel(index: number, apex: number, names: CornerNames | null | undefined): string {
  const name = cornerName(names, apex);
  return name ? `T${index + 1} · ${name}` : `T${index + 1}`;
}

/**
 * Segments (each a corner and the straight after it, cut on the reference's
 * corners), every lap's time in each, the best per segment over the eligible
 * laps and the theoretical best lap built from them.
 */
export function segmentTable(
  laps: LapDetail[],
  reference: LapDetail | null | undefined,
  includeInvalid: boolean,
): SegmentTable {
  const ref = reference?.trace;
  const nRef = traceLength(ref);
  const L = ref && nRef > 0 ? ref.d[nRef - 1] : 0;
  const corners = ref ? detectCorners(ref) : [];
  let segments: Segment[];
  if (corners.length === 0 || !(L > 0)) {
    segments = [{ index: 0, start: 0, end: L, apex: L / 2 }];
  } else {
    segments = corners.map((c, k) => ({
      index: k,
      start: k === 0 ? 0 : c.start,
      end: k === corners.length - 1 ? L : corners[k + 1].start,
      apex: c.apex,
    }));
  }
  const last = segments.length - 1;

  const times = laps.map(({ lap, trace }) => {
    const n = traceLength(trace);
    return segments.map((s, k) => {
      const s0 = k === 0 ? 0 : timeAt(trace, n, s.start);
      return k === last ? lap.lapTimeMs - s0 : timeAt(trace, n, s.end) - s0;
    });
  });

  const best = segments.map(() => NaN);
  const bestLapId = segments.map(() => -1);
  laps.forEach(({ lap }, li) => {
    if (lap.kind !== "flying" || !(lap.valid || includeInvalid)) return;
    times[li].forEach((ms, k) => {
      if (ms > 0 && !(ms >= best[k])) {
        best[k] = ms;
        bestLapId[k] = lap.id;
      }
    });
  });
  const theoreticalMs = best.every((ms) => Number.isFinite(ms)) ? best.reduce((sum, ms) => sum + ms, 0) : NaN;
  return { segments, times, best, bestLapId, theoreticalMs };
}

/** Sample standard deviation (divisor n - 1); null for fewer than 2 values. */
export function sampleStdDev(values: readonly number[]): number | null {
  const n = values.length;
  if (n < 2) return null;
  let mean = 0;
  for (const v of values) mean += v;
  mean /= n;
  let sq = 0;
  for (const v of values) sq += (v - mean) * (v - mean);
  return Math.sqrt(sq / (n - 1));
}
