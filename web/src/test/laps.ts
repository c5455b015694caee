import type { LapRecord } from "../lib/types";

/** A player's valid flying lap of 1:30.000 in three 30 s sectors on a 5 km track; `over` sets any field. */
export const lapRecord = (over: Partial<LapRecord> = {}): LapRecord => ({
  id: 1,
  sessionId: 1,
  lapNumber: 1,
  lapTimeMs: 90_000,
  sector1Ms: 30_000,
  sector2Ms: 30_000,
  sector3Ms: 30_000,
  valid: true,
  topSpeedKph: 300,
  lengthM: 5000,
  createdAt: 0,
  source: "player",
  driver: null,
  kind: "flying",
  tyreCompound: null,
  tyreAge: null,
  fuelStart: null,
  fuelEnd: null,
  tyreWear: null,
  ...over,
});
