// Pure parts of the live page, kept apart so they can be tested as tables.
import { formatSector, formatSigned } from "../../lib/format";
import { finite, rpmRatio } from "../../lib/live";
import type { GhostCar, LapRecord, TelemetryFrame } from "../../lib/types";

export const SHIFT_LIGHTS = 15;

/**
 * Lit shift lights: round(max(0, (ratio − 0.55) / 0.43) × 15), at most 15
 * (the formula alone gives 16 at a ratio of 1).
 */
export function shiftLightsLit(rpm: unknown, maxRpm: unknown): number {
  const ratio = rpmRatio(rpm, maxRpm);
  const lit = Math.round(Math.max(0, (ratio - 0.55) / 0.43) * SHIFT_LIGHTS);
  return Math.min(SHIFT_LIGHTS, lit);
}

export type LightColour = "green" | "red" | "purple";

/** Lights 1–5 green, 6–10 red, 11–15 purple (index is 0-based). */
export function shiftLightColour(index: number): LightColour {
  return index < 5 ? "green" : index < 10 ? "red" : "purple";
}

export type SectorColour = "purple" | "green" | "gold" | "neutral";

/**
 * A completed sector time T against the personal-best sector P and the session
 * best S: purple at or under P, else green at or under S, else gold when either
 * exists. A P or S of 0 (or none) counts as none.
 */
export function sectorColour(t: number, p: number | null | undefined, s: number | null | undefined): SectorColour {
  const pb = finite(p) ?? 0;
  const sb = finite(s) ?? 0;
  if (pb !== 0 && t <= pb) return "purple";
  if (sb !== 0 && t <= sb) return "green";
  if (pb !== 0 || sb !== 0) return "gold";
  return "neutral";
}

export type SectorCellKind = "done" | "running" | "empty";

export interface SectorCell {
  label: string;
  text: string;
  kind: SectorCellKind;
  /** The completed time, for the colour rule. */
  ms: number | null;
}

type SectorFrame = Pick<TelemetryFrame, "sector" | "sector1Ms" | "sector2Ms" | "currentLapMs">;

/**
 * S1–S3 of the lap in progress: completed times, the running time of the sector
 * being driven, "--.---" for the rest. A completed time the game has not filled
 * in yet (0) shows as not known rather than as a record.
 */
export function sectorCells(frame: SectorFrame): SectorCell[] {
  const sector = finite(frame.sector) ?? -1;
  const positive = (v: unknown) => {
    const x = finite(v);
    return x !== null && x > 0 ? x : null;
  };
  const done = [sector >= 1 ? positive(frame.sector1Ms) : null, sector >= 2 ? positive(frame.sector2Ms) : null, null];
  const running = Math.max(0, (finite(frame.currentLapMs) ?? 0) - (done[0] ?? 0) - (done[1] ?? 0));
  return done.map((ms, i) => {
    const label = `S${i + 1}`;
    if (ms !== null) return { label, text: formatSector(ms), kind: "done" as const, ms };
    if (i === sector) return { label, text: formatSector(running), kind: "running" as const, ms: null };
    return { label, text: "--.---", kind: "empty" as const, ms: null };
  });
}

/** The sector cells are for F1 games only. */
export function hasSectors(game: string | null | undefined): boolean {
  return typeof game === "string" && game.startsWith("f1");
}

export type SectorBests = [number | null, number | null, number | null];

/** The smallest sector times over the session's valid flying player laps; none where no lap has one. */
export function sessionSectorBests(laps: readonly LapRecord[] | null | undefined): SectorBests {
  const best: SectorBests = [null, null, null];
  for (const l of laps ?? []) {
    if (l.source !== "player" || l.kind !== "flying" || !l.valid) continue;
    [l.sector1Ms, l.sector2Ms, l.sector3Ms].forEach((v, i) => {
      const x = finite(v);
      if (x !== null && x > 0 && (best[i] === null || x < (best[i] as number))) best[i] = x;
    });
  }
  return best;
}

/** The personal-best lap's sector times in order. */
export function pbSectors(lap: Pick<LapRecord, "sector1Ms" | "sector2Ms" | "sector3Ms"> | null | undefined): SectorBests {
  if (!lap) return [null, null, null];
  return [finite(lap.sector1Ms), finite(lap.sector2Ms), finite(lap.sector3Ms)];
}

export interface GhostGap {
  label: string;
  seconds: number;
  text: string;
  tone: "ahead" | "behind" | "level";
}

export function ghostLabel(ghost: Pick<GhostCar, "role" | "name">): string {
  if (ghost.role === "rival") return ghost.name ? `Rival ${ghost.name}` : "Rival ";
  return "PB ghost";
}

/**
 * Seconds between a ghost and the player at the player's speed (at least 10 m/s):
 * positive when the ghost is ahead on the lap. Red above +0.05 s, green below −0.05 s.
 * Null when either distance is unknown.
 */
export function ghostGap(
  ghost: Pick<GhostCar, "role" | "name" | "lapDistance">,
  lapDistance: unknown,
  speedKph: unknown,
): GhostGap | null {
  const gd = finite(ghost.lapDistance);
  const d = finite(lapDistance);
  if (gd === null || d === null) return null;
  const mps = Math.max(10, (finite(speedKph) ?? 0) / 3.6);
  const g = (gd - d) / mps;
  const text = formatSigned(g, 2, "s");
  const tone = g > 0.05 ? "ahead" : g < -0.05 ? "behind" : "level";
  return { label: ghostLabel(ghost), seconds: g, text, tone };
}

export type TyreBand = "blue" | "cyan" | "green" | "amber" | "red";

/** Surface temperature bands: below 70 blue, 85 cyan, 105 green, 115 amber, else red. */
export function tyreBand(celsius: number): TyreBand {
  if (celsius < 70) return "blue";
  if (celsius < 85) return "cyan";
  if (celsius < 105) return "green";
  if (celsius < 115) return "amber";
  return "red";
}

export const WHEELS = ["FL", "FR", "RL", "RR"] as const;

/** "Qualifying · Ferrari" from the members present. */
export function sessionLine(frame: Pick<TelemetryFrame, "sessionType" | "car">): string {
  return [frame.sessionType, frame.car].filter((v): v is string => typeof v === "string" && v !== "").join(" · ");
}

/** "Lap 4", with " · P3" when a race position is known. */
export function lapLine(frame: Pick<TelemetryFrame, "lapNumber" | "racePosition">): string {
  const lap = finite(frame.lapNumber) ?? 0;
  const pos = finite(frame.racePosition) ?? 0;
  return pos > 0 ? `Lap ${lap} · P${pos}` : `Lap ${lap}`;
}

/** Steering knob position: 50 + clamp(steer, −1, 1) × 50 per cent from the left. */
export function steerKnobPercent(steer: unknown): number {
  const s = finite(steer) ?? 0;
  return 50 + Math.min(1, Math.max(-1, s)) * 50;
}

/** The personal-best lap time plus the delta, when both exist. */
export function predictedLapMs(pbLapMs: number | null | undefined, delta: number | null): number | null {
  const pb = finite(pbLapMs);
  if (pb === null || pb === 0 || delta === null) return null;
  return pb + delta;
}

/** A number with a fixed count of decimals, or "—" when it is missing. */
export function fixed(v: unknown, digits: number): string {
  const x = finite(v);
  return x === null ? "—" : x.toFixed(digits);
}

/**
 * Three evenly spaced ticks from 0 that hold `max`: 0, s, 2s with s a round step
 * (1, 1.5, 2, 2.5, 3 or 5 times a power of ten). Without data the axis runs to 1.
 */
export function niceTicks3(max: number): [number, number, number] {
  if (!(max > 0) || !Number.isFinite(max)) return [0, 0.5, 1];
  const half = max / 2;
  const pow = 10 ** Math.floor(Math.log10(half));
  const step = [1, 1.5, 2, 2.5, 3, 5, 10].map((m) => m * pow).find((s) => s >= half) ?? 10 * pow;
  return [0, step, 2 * step];
}

/**
 * An SVG path through one channel of the history, x = sample index, y = value
 * scaled so that `top` is 0 and 0 is `height`. A missing value breaks the line.
 */
export function tracePath(values: readonly (number | null)[], top: number, height: number): string {
  let d = "";
  let pen = false;
  const k = top > 0 ? height / top : 0;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v === null || !Number.isFinite(v)) {
      pen = false;
      continue;
    }
    const y = height - Math.min(top, Math.max(0, v)) * k;
    d += `${pen ? "L" : "M"}${i} ${Math.round(y * 100) / 100}`;
    pen = true;
  }
  return d;
}
