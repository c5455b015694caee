// Round axis ticks for the hand-drawn charts.

/** Round tick values: about `count` of them covering [lo, hi]. */
export function niceTicks(lo: number, hi: number, count: number): number[] {
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [];
  if (hi <= lo) return [lo];
  const raw = (hi - lo) / Math.max(1, count - 1);
  const mag = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * mag).find((s) => s >= raw) ?? 10 * mag;
  const out: number[] = [];
  for (let v = Math.ceil(lo / step - 1e-9) * step; v <= hi + step * 1e-9; v += step) out.push(Math.round(v / step) * step + 0); // + 0: never -0
  return out;
}

/** A step of one significant digit (1, 2, 3 … 9, 10 times a power of ten), at least `raw`. */
function roundStep(raw: number): number {
  const mag = 10 ** Math.floor(Math.log10(raw));
  return Math.ceil(raw / mag - 1e-9) * mag;
}

/**
 * Ticks for a fixed domain: from `lo` up at a round step, and `hi` itself, so both ends carry a label;
 * a step tick closer than half a step to `hi` is left out. `whole`: whole-number steps and ticks.
 */
export function domainTicks(lo: number, hi: number, count: number, whole = false): number[] {
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [];
  if (hi <= lo) return [lo];
  let step = roundStep((hi - lo) / Math.max(1, count - 1));
  if (whole) step = Math.max(1, Math.ceil(step));
  const out: number[] = [];
  // Counted in steps, not summed, so the values carry no rounding drift.
  for (let k = 0; lo + k * step < hi - step / 2; k++) out.push(Math.round((lo + k * step) * 1e9) / 1e9);
  out.push(hi);
  return whole ? out.map(Math.round) : out;
}

/** A scale from 0 up to the first round step at or above `max`, with its ticks. */
export function zeroBasedTicks(max: number, count: number): number[] {
  if (!Number.isFinite(max) || max <= 0) return [0, 1];
  const step = roundStep(max / Math.max(1, count - 1));
  const steps = Math.ceil(max / step - 1e-9);
  return Array.from({ length: steps + 1 }, (_, k) => Math.round(k * step * 1e9) / 1e9);
}

/**
 * Every how many evenly spaced labels one is drawn so that none overlaps the next: `spacing` pixels
 * apart, the widest `labelWidth` pixels wide, with a gap between them.
 */
export function labelEvery(spacing: number, labelWidth: number, gap = 6): number {
  if (!(spacing > 0)) return Number.MAX_SAFE_INTEGER;
  return Math.max(1, Math.ceil((labelWidth + gap) / spacing));
}

/** A text's width without measuring it: a generous average glyph width for the chart's font. */
export function textWidth(text: string, fontSize: number): number {
  return text.length * fontSize * 0.65;
}

/** The index of the position nearest to `at` (positions ascending); -1 when there are none. */
export function nearestIndex(count: number, position: (i: number) => number, at: number): number {
  let best = -1;
  for (let i = 0; i < count; i++) if (best < 0 || Math.abs(position(i) - at) < Math.abs(position(best) - at)) best = i;
  return best;
}
