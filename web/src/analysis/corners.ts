import { bracketIndex, firstIndexAtOrAfter, interpolateIn, timeAt, traceLength } from "./interpolate";
import type { CornerComparison, CornerMetrics, CornerSpan, LapTrace } from "./types";

/** Fewer samples than this hold no corners. */
export const MIN_CORNER_SAMPLES = 20;
/** Half-width of the window in which a corner's apex must be the slowest sample, m. */
export const APEX_WINDOW_M = 120;
/** How far back the approach speed is looked for, m. */
export const APPROACH_M = 450;
/** Smallest speed drop from the approach to the apex that makes a corner, km/h. */
export const MIN_DROP_KPH = 12;
/** Apexes must lie more than this apart, m. */
export const MIN_APEX_GAP_M = 150;
/** A corner starts at least this far after the previous apex, m. */
export const START_AFTER_APEX_M = 40;
/** A corner ends this far after its apex unless cut earlier, m. */
export const EXIT_LENGTH_M = 160;

/** Corners as deep speed minima along the lap. */
export function detectCorners(trace: LapTrace): CornerSpan[] {
  const n = traceLength(trace);
  const corners: CornerSpan[] = [];
  if (n < MIN_CORNER_SAMPLES) return corners;
  const { d, speed } = trace;
  let r = 0;
  while (r < n) {
    const lo = firstIndexAtOrAfter(d, n, d[r] - APEX_WINDOW_M);
    const hi = firstIndexAtOrAfter(d, n, d[r] + APEX_WINDOW_M);
    if (!isWindowMinimum(speed, r, lo, hi)) {
      r += 1;
      continue;
    }
    // Fastest sample on the approach; the first of equals wins.
    let p = r;
    for (let k = firstIndexAtOrAfter(d, n, d[r] - APPROACH_M); k < r; k++) {
      if (speed[k] > speed[p]) p = k;
    }
    const drop = speed[p] - speed[r];
    const prev = corners.length > 0 ? corners[corners.length - 1] : null;
    if (drop >= MIN_DROP_KPH && (prev === null || d[r] - prev.apex > MIN_APEX_GAP_M)) {
      corners.push({
        start: prev === null ? Math.max(d[p], 0) : Math.max(d[p], prev.apex + START_AFTER_APEX_M),
        apex: d[r],
        end: d[r] + EXIT_LENGTH_M,
      });
    }
    // Never step backwards, even over distances that run back.
    r = Math.max(hi, r) + 1;
  }
  const lastD = d[n - 1];
  for (let k = 0; k < corners.length; k++) {
    const next = corners[k + 1];
    if (next && next.start < corners[k].end) corners[k].end = next.start;
  }
  if (corners.length > 0) {
    const last = corners[corners.length - 1];
    if (lastD < last.end) last.end = lastD;
  }
  return corners;
}

/** True when no sample of [lo, hi] is strictly slower than sample r. */
function isWindowMinimum(speed: LapTrace["speed"], r: number, lo: number, hi: number): boolean {
  const v = speed[r];
  // The neighbours settle most samples on a slope at once.
  if ((r > lo && speed[r - 1] < v) || (r < hi && speed[r + 1] < v)) return false;
  for (let k = lo; k <= hi; k++) if (speed[k] < v) return false;
  return true;
}

/** Pedal thresholds of the corner metrics. */
const COAST_PEDAL = 0.1;
export const BRAKE_ON = 0.15;
const FULL_THROTTLE = 0.9;
/** How many samples past the span the full-throttle search may run. */
const THROTTLE_SEARCH_SAMPLES = 40;
/**
 * Braking samples at most this far apart are one braking run: a driver
 * modulating the pedal lets it dip under the threshold for a few metres, m.
 */
export const BRAKE_RUN_GAP_M = 10;
/**
 * A braking run leads into the apex (it reaches near it) when the car keeps
 * slowing from the run's last braking sample to the apex: no sample between
 * them is faster than that sample by more than this, km/h. A run after which
 * the car speeds up again was a brush or a trail off an earlier corner.
 */
export const APEX_SPEEDUP_KPH = 2;

/** Braking and acceleration figures of one lap through the span [start, end]. */
export function cornerMetrics(trace: LapTrace, start: number, end: number): CornerMetrics {
  const n = traceLength(trace);
  if (n === 0) {
    return {
      brakePoint: null,
      brakePeak: 0,
      entrySpeed: NaN,
      minSpeed: NaN,
      apex: NaN,
      throttleOn: null,
      exitSpeed: NaN,
      coastM: 0,
    };
  }
  const { d, speed, brake, throttle } = trace;
  const i0 = firstIndexAtOrAfter(d, n, start);
  const i1 = Math.max(i0, firstIndexAtOrAfter(d, n, end));
  let ia = i0;
  let peak = 0;
  let coastM = 0;
  for (let i = i0; i <= i1; i++) {
    if (speed[i] < speed[ia]) ia = i;
    if (brake[i] > peak) peak = brake[i];
    if (i > i0 && throttle[i] < COAST_PEDAL && brake[i] < COAST_PEDAL) coastM += d[i] - d[i - 1];
  }
  const brakePoint = brakePointBefore(trace, i0, ia);
  let throttleOn: number | null = null;
  const searchEnd = Math.min(n - 1, i1 + THROTTLE_SEARCH_SAMPLES);
  for (let i = ia; i <= searchEnd; i++) {
    if (throttle[i] >= FULL_THROTTLE) {
      throttleOn = d[i];
      break;
    }
  }
  return {
    brakePoint,
    brakePeak: peak * 100,
    entrySpeed: speed[i0],
    minSpeed: speed[ia],
    apex: d[ia],
    throttleOn,
    exitSpeed: interpolateIn(d, speed, n, bracketIndex(d, n, end), end),
    coastM,
  };
}

/**
 * Where the braking run that leads into the apex (sample ia) begins: the last
 * rise of the brake above BRAKE_ON in [i0, ia], earlier braking less than
 * BRAKE_RUN_GAP_M before it counting as the same run. None when the car
 * speeds up again between that run and the apex: the corner is then taken
 * with a lift, and the braking belonged to something else.
 */
function brakePointBefore(trace: LapTrace, i0: number, ia: number): number | null {
  const { d, speed, brake } = trace;
  let last = ia;
  while (last >= i0 && !(brake[last] > BRAKE_ON)) last--;
  if (last < i0) return null;
  const released = speed[last];
  for (let i = last + 1; i <= ia; i++) if (speed[i] > released + APEX_SPEEDUP_KPH) return null;
  let first = last;
  // An adjacent sample may always be looked at; past it only while within the gap.
  for (let i = last - 1; i >= i0 && (i === first - 1 || d[first] - d[i] <= BRAKE_RUN_GAP_M); i--) {
    if (brake[i] > BRAKE_ON) first = i;
  }
  return d[first];
}

/**
 * Lap A against lap B corner by corner. Corners come from `cornerTrace` (the
 * personal best, so that numbers stay put whatever the reference) or from A.
 * `timeLostMs` is positive when A lost time in the corner; it and `b` exist
 * only when both laps cover the whole corner.
 */
export function compareCorners(
  a: LapTrace,
  b: LapTrace | null | undefined,
  cornerTrace?: LapTrace | null,
): CornerComparison[] {
  const corners = detectCorners(cornerTrace ?? a);
  const na = traceLength(a);
  const nb = traceLength(b);
  const lastA = na > 0 ? a.d[na - 1] : -Infinity;
  const lastB = b && nb > 0 ? b.d[nb - 1] : -Infinity;
  return corners.map((c, index) => {
    const row: CornerComparison = { index, start: c.start, apex: c.apex, end: c.end, a: cornerMetrics(a, c.start, c.end) };
    if (b && nb > 1 && c.end <= lastB && c.end <= lastA) {
      row.b = cornerMetrics(b, c.start, c.end);
      const gap = (x: number) => timeAt(a, na, x) - timeAt(b, nb, x);
      row.timeLostMs = gap(c.end) - gap(c.start);
    }
    return row;
  });
}
