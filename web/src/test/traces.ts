// Synthetic laps for the analysis tests and benchmarks.
import { LAP_TRACE_CHANNEL_NAMES, emptyLapTrace, type LapTrace, type LapTraceChannel } from "../lib/lapTrace";

export interface SampleSpec {
  speed: number;
  throttle?: number;
  brake?: number;
  steer?: number;
  gear?: number;
  x?: number;
  z?: number;
}

/**
 * A trace with one sample at every distance in `ds`; lap time is integrated
 * from the speeds, so a slower lap really takes longer.
 */
export function traceAt(ds: readonly number[], sample: (d: number, i: number) => SampleSpec): LapTrace {
  const tr = emptyLapTrace();
  let t = 0;
  let prevD = 0;
  let prevV = 0;
  ds.forEach((d, i) => {
    const s = sample(d, i);
    if (i > 0) {
      const v = Math.max(1, (s.speed + prevV) / 2) / 3.6;
      t += ((d - prevD) / v) * 1000;
    }
    prevD = d;
    prevV = s.speed;
    const values: Partial<Record<LapTraceChannel, number>> = {
      d,
      t: Math.round(t),
      speed: s.speed,
      throttle: s.throttle ?? 1,
      brake: s.brake ?? 0,
      steer: s.steer ?? 0,
      gear: s.gear ?? 4,
      rpm: 8000,
      x: s.x ?? d,
      z: s.z ?? 0,
    };
    // A channel left unset above reads 0, so every column has a sample.
    for (const c of LAP_TRACE_CHANNEL_NAMES) tr[c].push(values[c] ?? 0);
  });
  return tr;
}

/** Distances 0, step, 2·step, … up to `length` inclusive. */
export function distances(length: number, step = 1): number[] {
  const out: number[] = [];
  for (let k = 0; k * step <= length + 1e-9; k++) out.push(Math.round(k * step * 1000) / 1000);
  return out;
}

/** A V-shaped speed dip of `depth` km/h at `apex`, `half` metres wide on each side. */
export const dip = (d: number, apex: number, depth: number, half: number) =>
  depth * Math.max(0, 1 - Math.abs(d - apex) / half);

/**
 * A closed circuit of `length` metres (one sample a metre) with braking
 * zones: speed falls to each apex and climbs after it, pedals follow.
 */
export function circuitLap(length: number, apexes: readonly number[], slowdown = 1): LapTrace {
  const radius = length / (2 * Math.PI);
  return traceAt(distances(length, 1), (d) => {
    let drop = 0;
    let braking = false;
    for (const a of apexes) {
      const v = dip(d, a, 110, 260);
      if (v > drop) {
        drop = v;
        braking = d < a && d > a - 120;
      }
    }
    const speed = (250 - drop) * slowdown;
    const angle = (d / length) * 2 * Math.PI;
    return {
      speed,
      throttle: braking ? 0 : drop > 60 ? 0.5 : 1,
      brake: braking ? 0.9 : 0,
      steer: drop > 40 ? 0.4 : 0,
      gear: speed > 200 ? 7 : speed > 150 ? 5 : 3,
      x: radius * Math.cos(angle) * 1.3,
      z: radius * Math.sin(angle) + 20 * Math.sin(angle * 7),
    };
  });
}
