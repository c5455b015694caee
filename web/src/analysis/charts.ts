import { bracketIndex, interpolateIn, timeAt, traceLength } from "./interpolate";
import type { ChartRow, LapTrace } from "./types";

/** Charts never get more rows than this, whatever the lap length. */
export const MAX_CHART_ROWS = 1400;

/**
 * Rows of the comparison charts: every step-th sample of lap A, with lap B's
 * channels interpolated at the same distance where B covers it. `delta` is in
 * seconds, positive when lap A reached the distance earlier.
 */
export function buildChartRows(a: LapTrace, b: LapTrace | null | undefined): ChartRow[] {
  const na = traceLength(a);
  const nb = traceLength(b);
  const step = Math.max(1, Math.ceil(na / MAX_CHART_ROWS));
  const lastB = b && nb > 0 ? b.d[nb - 1] : 0;
  const rows: ChartRow[] = [];
  for (let i = 0; i < na; i += step) {
    const d = a.d[i];
    const row: ChartRow = {
      d,
      speedA: a.speed[i],
      throttleA: a.throttle[i] * 100,
      brakeA: a.brake[i] * 100,
      gearA: a.gear[i],
      steerA: a.steer[i] * 100,
    };
    if (b && nb > 1 && d <= lastB) {
      const k = bracketIndex(b.d, nb, d);
      row.speedB = interpolateIn(b.d, b.speed, nb, k, d);
      row.throttleB = interpolateIn(b.d, b.throttle, nb, k, d) * 100;
      row.brakeB = interpolateIn(b.d, b.brake, nb, k, d) * 100;
      row.gearB = Math.round(interpolateIn(b.d, b.gear, nb, k, d));
      row.steerB = interpolateIn(b.d, b.steer, nb, k, d) * 100;
      row.delta = (interpolateIn(b.d, b.t, nb, k, d) - a.t[i]) / 1000;
    }
    rows.push(row);
  }
  return rows;
}

/** How far ahead the time-loss rate looks, in samples. */
const RATE_LOOKAHEAD = 8;

/**
 * Rate at which lap A loses time to lap B around a sample of A: positive when
 * A loses time over the next 8 samples. Indexes outside A give 0.
 */
export function deltaRate(a: LapTrace, b: LapTrace): (i: number) => number {
  const n = traceLength(a);
  const nb = traceLength(b);
  const g = new Float64Array(n);
  for (let i = 0; i < n; i++) g[i] = timeAt(b, nb, a.d[i]) - a.t[i];
  return (i: number) => {
    if (!(i >= 0 && i < n)) return 0;
    const k = Math.floor(i);
    return (g[k] - g[Math.min(n - 1, k + RATE_LOOKAHEAD)]) * 10;
  };
}
