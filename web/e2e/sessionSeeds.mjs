// Seeds for the session pages' browser tests and benchmark: laps built from a
// real Forza Motorsport 7 lap, driven slower here and there.
import { readFileSync } from "node:fs";
import path from "node:path";
import { here } from "./harness.mjs";

export const DAY = 86_400_000;

export const realTrace = () => JSON.parse(readFileSync(path.join(here, "../src/analysis/fixtures/fm7-lap.json"), "utf8"));

/** The lap driven slower by `fraction` between two distances. */
export function slowerBetween(trace, from, to, fraction) {
  const t = trace.t.slice();
  let lost = 0;
  for (let i = 1; i < t.length; i++) {
    if (trace.d[i] > from && trace.d[i] <= to) lost += (trace.t[i] - trace.t[i - 1]) * fraction;
    t[i] = trace.t[i] + Math.round(lost);
  }
  return { ...trace, t };
}

/** The trace resampled to n samples along its distance (for long-lap benchmarks). */
export function resample(trace, n) {
  const last = trace.d.length - 1;
  const out = Object.fromEntries(Object.keys(trace).map((k) => [k, new Array(n)]));
  let j = 0;
  for (let i = 0; i < n; i++) {
    const d = (trace.d[last] * i) / (n - 1);
    while (j < last - 1 && trace.d[j + 1] < d) j++;
    const span = trace.d[j + 1] - trace.d[j] || 1;
    const f = Math.min(1, Math.max(0, (d - trace.d[j]) / span));
    for (const k of Object.keys(trace)) {
      const v = trace[k][j] + (trace[k][j + 1] - trace[k][j]) * f;
      out[k][i] = k === "gear" || k === "t" ? Math.round(v) : Math.round(v * 100) / 100;
    }
  }
  return out;
}

export const SETUP = JSON.stringify({
  frontWing: 5, rearWing: 7, diffOnThrottle: 60, diffOffThrottle: 55, frontCamber: -3.5, rearCamber: -2.0,
  frontToe: 0.05, rearToe: 0.2, frontSuspension: 11, rearSuspension: 3, frontAntiRollBar: 10, rearAntiRollBar: 4,
  frontRideHeight: 3, rearRideHeight: 6, brakePressure: 100, brakeBias: 56, engineBraking: 50,
  tyrePressures: [23.5, 23.4, 21.7, 21.6], ballast: 6, fuelLoad: 12.34,
});

const q = (v) => (v === null || v === undefined ? "NULL" : typeof v === "number" ? String(v) : `'${String(v).replace(/'/g, "''")}'`);

/** A lap row for the harness plus the extra columns it does not write. */
export function makeLap(id, sessionId, lapNumber, trace, more = {}) {
  const lapTimeMs = more.lapTimeMs ?? trace.t[trace.t.length - 1];
  const s1 = Math.round(lapTimeMs * 0.31);
  const s2 = Math.round(lapTimeMs * 0.36);
  const lap = {
    id, sessionId, lapNumber, lapTimeMs,
    sector1Ms: more.kind === "sprint" ? null : s1,
    sector2Ms: more.kind === "sprint" ? null : s2,
    sector3Ms: more.kind === "sprint" ? null : lapTimeMs - s1 - s2,
    valid: more.valid ?? true, topSpeedKph: more.topSpeedKph ?? 221.4, lengthM: trace.d[trace.d.length - 1],
    createdAt: more.createdAt ?? Date.now(), source: more.source ?? "player", kind: more.kind ?? "flying",
    trace: JSON.stringify(trace),
  };
  const sets = [];
  for (const [col, key] of [["tyre_compound", "tyreCompound"], ["tyre_age", "tyreAge"], ["fuel_start", "fuelStart"], ["fuel_end", "fuelEnd"], ["driver", "driver"], ["setup", "setup"]])
    if (more[key] !== undefined) sets.push(`${col} = ${q(more[key])}`);
  if (more.tyreWear) sets.push(`tyre_wear = ${q(JSON.stringify(more.tyreWear))}`);
  const sql = sets.length ? [`UPDATE laps SET ${sets.join(", ")} WHERE id = ${id};`] : [];
  return { lap, sql };
}

export function seedOf(sessions, built) {
  return { sessions, laps: built.map((b) => b.lap), sql: built.flatMap((b) => b.sql) };
}
