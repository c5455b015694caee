// Frames for the demo run mode: a car lapping the demo circuit at Silverstone
// about 30 times a second, a little off the demo personal best so the delta moves.
import { demoOverview, demoTrackPoint } from "./demo";
import type { TelemetryFrame } from "./types";

export const DEMO_FRAME_MS = 33;
const LENGTH_M = 5891;

export function demoFrameAt(elapsedMs: number, pbLapMs: number): TelemetryFrame {
  // The lap runs up to ~0.6 s off the personal best, drifting over the lap.
  const lapMs = pbLapMs + 600 * Math.sin(elapsedMs / 47_000);
  const lapIndex = Math.floor(elapsedMs / lapMs);
  const into = elapsedMs - lapIndex * lapMs;
  const f = into / lapMs;
  const p = demoTrackPoint(f);
  const s1 = Math.round(lapMs * 0.31);
  const s2 = Math.round(lapMs * 0.37);
  const sector = into >= s1 + s2 ? 2 : into >= s1 ? 1 : 0;
  const heat = (base: number, k: number) => Math.round((base + 6 * Math.sin(elapsedMs / 9000 + k)) * 10) / 10;
  const ghostF = ((into + 900) % pbLapMs) / pbLapMs;
  const rivalF = ((into - 700 + pbLapMs) % pbLapMs) / pbLapMs;
  return {
    game: "f1_25",
    sessionUid: "5e1a9c40d2b7f013",
    track: "Silverstone",
    car: "McLaren",
    sessionType: "Time Trial",
    speedKph: p.speed,
    rpm: p.rpm + 3000,
    maxRpm: 13_000,
    gear: p.gear,
    throttle: p.throttle,
    brake: p.brake,
    clutch: 0,
    steer: p.steer,
    drs: p.speed > 280,
    lapNumber: 4 + lapIndex,
    lapDistance: f * LENGTH_M,
    currentLapMs: Math.round(into),
    lastLapMs: Math.round(pbLapMs + 412),
    bestLapMs: Math.round(pbLapMs + 412),
    sector,
    sector1Ms: sector >= 1 ? s1 : 0,
    sector2Ms: sector >= 2 ? s2 : 0,
    lapInvalid: false,
    racePosition: 0,
    position: [p.x, 0, p.z],
    gLat: Math.round(p.steer * 3.2 * 100) / 100,
    gLong: Math.round((p.throttle * 0.8 - p.brake * 4.5) * 100) / 100,
    tyreTemps: [heat(94, 0), heat(96, 1), heat(101, 2), heat(99, 3)],
    brakeTemps: [heat(540, 0), heat(552, 1), heat(430, 2), heat(441, 3)],
    tyreWear: [3.4, 3.9, 5.1, 5.6],
    tyreCompound: "Soft",
    fuel: Math.round((12.6 - elapsedMs / 200_000) * 10) / 10,
    ghosts: [
      { role: "pb_ghost", name: null, lapDistance: ghostF * LENGTH_M },
      { role: "rival", name: "Max", lapDistance: rivalF * LENGTH_M },
    ],
  };
}

/** Calls `onFrame` about 30 times a second until the returned function is called. */
export function startDemoFrames(onFrame: (frame: TelemetryFrame) => void): () => void {
  const pb = demoOverview().personalBests.find((b) => b.game === "f1_25" && b.track === "Silverstone");
  const pbLapMs = pb?.lapTimeMs ?? 87_800;
  const start = Date.now();
  const timer = setInterval(() => onFrame(demoFrameAt(Date.now() - start, pbLapMs)), DEMO_FRAME_MS);
  return () => clearInterval(timer);
}
