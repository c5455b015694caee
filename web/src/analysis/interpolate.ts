import { LAP_TRACE_CHANNEL_NAMES } from "../lib/lapTrace";
import type { Column, LapTrace } from "./types";

/**
 * Number of usable samples: stored traces are read without comparing column
 * lengths, so only the samples present in every column count.
 */
export function traceLength(trace: LapTrace | null | undefined): number {
  if (!trace) return 0;
  // A lap read only to be measured holds just the channels measured: count those it has.
  let n = Infinity;
  for (const c of LAP_TRACE_CHANNEL_NAMES) if (trace[c]) n = Math.min(n, trace[c].length);
  return n === Infinity ? 0 : n;
}

/**
 * Index i of the bracket [i, i + 1] that holds x, or -1 / n - 1 when x lies at or
 * beyond the first / last element. Shared by every interpolation so that one
 * search can serve several channels.
 */
export function bracketIndex(xs: Column, n: number, x: number): number {
  if (x <= xs[0]) return -1;
  if (x >= xs[n - 1]) return n - 1;
  let i = 0;
  let j = n - 1;
  while (j - i > 1) {
    const m = (i + j) >> 1;
    if (xs[m] <= x) i = m;
    else j = m;
  }
  return i;
}

/** Interpolates ys at x within the bracket found by `bracketIndex`. */
export function interpolateIn(xs: Column, ys: Column, n: number, i: number, x: number): number {
  if (i < 0) return ys[0];
  if (i >= n - 1) return ys[n - 1];
  const span = xs[i + 1] - xs[i] || 1;
  return ys[i] + ((ys[i + 1] - ys[i]) * (x - xs[i])) / span;
}

/**
 * Linear interpolation of ys along the non-decreasing axis xs, held at both
 * ends (never extrapolated). NaN for empty input.
 */
export function interpolateAt(xs: Column, ys: Column, x: number): number {
  const n = Math.min(xs.length, ys.length);
  if (n === 0) return NaN;
  return interpolateIn(xs, ys, n, bracketIndex(xs, n, x), x);
}

/** First index in d[0, n) whose value is at least x; the last one when none is; 0 when empty. */
export function firstIndexAtOrAfter(d: Column, n: number, x: number): number {
  let lo = 0;
  let hi = n - 1;
  if (hi < 0) return 0;
  while (lo < hi) {
    const m = (lo + hi) >> 1;
    if (d[m] < x) lo = m + 1;
    else hi = m;
  }
  return lo;
}

/** First sample whose distance is at least x (the last sample when none reaches it). */
export function firstAtOrAfter(trace: LapTrace, x: number): number {
  return firstIndexAtOrAfter(trace.d, traceLength(trace), x);
}

/**
 * Live delta to a reference lap in ms: positive when the lap in progress is
 * behind the reference at this distance. Null without a usable reference or
 * before the line.
 */
export function lapDelta(
  reference: LapTrace | null | undefined,
  lapDistance: number,
  currentLapMs: number,
): number | null {
  const n = traceLength(reference);
  if (!reference || n < 2 || !(lapDistance > 0)) return null;
  return currentLapMs - interpolateIn(reference.d, reference.t, n, bracketIndex(reference.d, n, lapDistance), lapDistance);
}

/** Lap time at distance x on a trace of n usable samples. */
export function timeAt(trace: LapTrace, n: number, x: number): number {
  if (n === 0) return NaN;
  return interpolateIn(trace.d, trace.t, n, bracketIndex(trace.d, n, x), x);
}
