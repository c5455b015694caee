// Real-shaped laps for the analysis page's browser tests and benchmark: the
// Forza Motorsport 7 lap of the recording (exported into the analysis
// fixtures), a copy driven slower through its second corner, and longer
// resampled copies.
import { readFileSync } from "node:fs";
import path from "node:path";
import { here } from "./harness.mjs";
import { COLUMNS } from "./traceText.mjs";

export const REAL_LAP = JSON.parse(readFileSync(path.join(here, "../src/analysis/fixtures/fm7-lap.json"), "utf8"));
/** The game's own time for the recorded lap. */
export const REAL_LAP_MS = 64_297;
export const TRACK = "Recorded circuit";
export const SLOW_FROM_M = 1100;
export const SLOW_TO_M = 1350;

const round = (v, k) => Math.round(v * 10 ** k) / 10 ** k;

/**
 * The lap driven up to `depth` slower between two distances: speeds there are
 * scaled down smoothly and every sample after the slow part comes later.
 */
export function slowerThrough(trace, from = SLOW_FROM_M, to = SLOW_TO_M, depth = 0.1) {
  const out = Object.fromEntries(COLUMNS.map((c) => [c, [...trace[c]]]));
  const factor = (d) => (d > from && d < to ? 1 - depth * Math.sin((Math.PI * (d - from)) / (to - from)) ** 2 : 1);
  let lost = 0;
  for (let i = 0; i < trace.d.length; i++) {
    if (i > 0) {
      const dt = trace.t[i] - trace.t[i - 1];
      const f = factor((trace.d[i] + trace.d[i - 1]) / 2);
      lost += dt / f - dt;
    }
    out.t[i] = Math.round(trace.t[i] + lost);
    out.speed[i] = round(trace.speed[i] * factor(trace.d[i]), 2);
  }
  return { trace: out, lostMs: Math.round(lost) };
}

/** The lap resampled to n samples along its distance (linear in every column). */
export function resample(trace, n) {
  const last = trace.d[trace.d.length - 1];
  const out = Object.fromEntries(COLUMNS.map((c) => [c, []]));
  let j = 0;
  for (let i = 0; i < n; i++) {
    const d = (last * i) / (n - 1);
    while (j < trace.d.length - 2 && trace.d[j + 1] < d) j++;
    const span = trace.d[j + 1] - trace.d[j] || 1;
    const k = Math.min(1, Math.max(0, (d - trace.d[j]) / span));
    for (const c of COLUMNS) {
      const v = trace[c][j] + (trace[c][j + 1] - trace[c][j]) * k;
      out[c].push(c === "gear" ? Math.round(v) : c === "t" ? Math.round(v) : round(v, 3));
    }
    out.d[i] = round(d, 2);
  }
  return out;
}

const lapRow = (over) => ({
  sector1Ms: null,
  sector2Ms: null,
  sector3Ms: null,
  valid: true,
  topSpeedKph: 221.4,
  lengthM: 2794,
  source: "player",
  kind: "flying",
  ...over,
});

/** Ids of the seeded laps. */
export const LAPS = { best: 101, slow: 102, outLap: 103, rival: 104, sprint: 201, earlierSprint: 301, f1Best: 401, f1Other: 402 };

/** An F1 car setup as the program stores it. */
export function carSetup(over = {}) {
  return {
    frontWing: 5, rearWing: 7, diffOnThrottle: 60, diffOffThrottle: 55, frontCamber: -3.5, rearCamber: -2,
    frontToe: 0.05, rearToe: 0.2, frontSuspension: 20, rearSuspension: 10, frontAntiRollBar: 8, rearAntiRollBar: 5,
    frontRideHeight: 22, rearRideHeight: 48, brakePressure: 95, brakeBias: 56, engineBraking: 50,
    tyrePressures: [22.5, 22.6, 21.0, 21.1], ballast: 6, fuelLoad: 12.5, ...over,
  };
}

export function analysisSeed(now = Date.now()) {
  const slow = slowerThrough(REAL_LAP);
  const real = JSON.stringify(REAL_LAP);
  const sessions = [
    { id: 1, game: "forza_motorsport", track: TRACK, car: "Porsche 911 GT3 RS", sessionType: "Practice", startedAt: now - 3_600_000, updatedAt: now - 1_800_000 },
    { id: 2, game: "forza_horizon", track: "Goliath", car: "Toyota GR Supra", sessionType: "Point-to-point", startedAt: now - 600_000, updatedAt: now - 500_000 },
    { id: 3, game: "forza_horizon", track: "Goliath", car: "Toyota GR Supra", sessionType: "Point-to-point", startedAt: now - 86_400_000, updatedAt: now - 86_300_000 },
    { id: 4, game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", startedAt: now - 7_200_000, updatedAt: now - 7_000_000 },
  ];
  const laps = [
    lapRow({ id: LAPS.best, sessionId: 1, lapNumber: 2, lapTimeMs: REAL_LAP_MS, createdAt: now - 3_000_000, trace: real }),
    lapRow({ id: LAPS.slow, sessionId: 1, lapNumber: 3, lapTimeMs: REAL_LAP_MS + slow.lostMs, createdAt: now - 2_900_000, trace: JSON.stringify(slow.trace) }),
    lapRow({ id: LAPS.outLap, sessionId: 1, lapNumber: 1, lapTimeMs: 78_120, kind: "out", createdAt: now - 3_100_000 }),
    lapRow({ id: LAPS.rival, sessionId: 1, lapNumber: 3, lapTimeMs: REAL_LAP_MS + 850, source: "rival", createdAt: now - 2_900_000, trace: real }),
    lapRow({ id: LAPS.sprint, sessionId: 2, lapNumber: 1, lapTimeMs: 151_200, kind: "sprint", createdAt: now - 500_000, trace: real }),
    lapRow({ id: LAPS.earlierSprint, sessionId: 3, lapNumber: 1, lapTimeMs: 153_900, kind: "sprint", createdAt: now - 86_300_000, trace: real }),
    lapRow({ id: LAPS.f1Best, sessionId: 4, lapNumber: 2, lapTimeMs: REAL_LAP_MS, sector1Ms: 20_100, sector2Ms: 24_050, sector3Ms: 20_147, createdAt: now - 7_100_000, trace: real }),
    lapRow({
      id: LAPS.f1Other, sessionId: 4, lapNumber: 3, lapTimeMs: REAL_LAP_MS + slow.lostMs, sector1Ms: 20_100, sector2Ms: 24_050 + slow.lostMs, sector3Ms: 20_147,
      createdAt: now - 7_050_000, trace: JSON.stringify(slow.trace),
    }),
  ];
  const setupSql = (id, setup) => `UPDATE laps SET setup = '${JSON.stringify(setup)}' WHERE id = ${id};`;
  return {
    sessions,
    laps,
    sql: [
      `UPDATE laps SET driver = 'Rival driver' WHERE id = ${LAPS.rival};`,
      setupSql(LAPS.f1Best, carSetup()),
      setupSql(LAPS.f1Other, carSetup({ rearWing: 9, brakeBias: 58 })),
    ],
    slowLostMs: slow.lostMs,
  };
}
