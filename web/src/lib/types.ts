// Records as the program's commands and events carry them.

import type { LapTrace } from "./lapTrace";

export type { LapTrace };

export type GameId = "f1_24" | "f1_25" | "forza_horizon" | "forza_motorsport" | "acc";
export const GAME_IDS: readonly GameId[] = ["f1_24", "f1_25", "forza_horizon", "forza_motorsport", "acc"];

export interface StatusProbe {
  game: GameId;
  sessionUid: string;
  track: string | null;
  lapNumber: number;
  lapDistance: number | null;
  currentLapMs: number;
  lastLapMs: number;
  speedKph: number | null;
  gear: number;
}

export interface ListenerStatus {
  ports: number[];
  bound: number[];
  errors: string[];
  game: GameId | null;
  adapter: string | null;
  packetsPerSec: number;
  lastPacketAt: number | null;
  sessionId: number | null;
  lapsRecorded: number;
  currentLapSamples: number;
  framesPerSec: number;
  unrecognizedPerSec: number;
  lastUnrecognized: string | null;
  probe: StatusProbe | null;
  recorderLog: string[];
  capturePath: string | null;
  capturePackets: number;
}

export type LapSource = "player" | "rival" | "pb_ghost";
export type LapKind = "flying" | "out" | "in" | "pit" | "sc" | "estimated" | "sprint";

export interface LapRecord {
  id: number;
  sessionId: number;
  lapNumber: number;
  lapTimeMs: number;
  sector1Ms: number | null;
  sector2Ms: number | null;
  sector3Ms: number | null;
  valid: boolean;
  topSpeedKph: number;
  lengthM: number;
  createdAt: number;
  source: LapSource;
  driver: string | null;
  kind: LapKind;
  tyreCompound: string | null;
  tyreAge: number | null;
  fuelStart: number | null;
  fuelEnd: number | null;
  tyreWear: number[] | null;
}

export interface SessionSummary {
  id: number;
  game: GameId;
  track: string | null;
  car: string | null;
  sessionType: string | null;
  startedAt: number;
  updatedAt: number;
  lapCount: number;
  bestLapMs: number | null;
}

export interface SessionDetail {
  session: SessionSummary;
  laps: LapRecord[];
}

export type CarSetup = Record<string, number | number[] | null>;

export interface LapDetail {
  lap: LapRecord;
  game: GameId;
  track: string | null;
  car: string | null;
  setup: CarSetup | null;
  trace: LapTrace;
}

export interface PersonalBest {
  game: GameId;
  track: string | null;
  car: string | null;
  lapId: number;
  sessionId: number;
  lapTimeMs: number;
  setAt: number;
}

export interface ActivityDay {
  day: string;
  laps: number;
}

export interface Overview {
  totalSessions: number;
  totalLaps: number;
  validLaps: number;
  totalDistanceKm: number;
  totalTimeMs: number;
  personalBests: PersonalBest[];
  activity: ActivityDay[];
}

export interface SettingsAnswer {
  udpPorts: number[];
  dataDir: string;
  closeToTray: boolean;
}

export interface SetupGroup {
  game: GameId;
  track: string | null;
  car: string | null;
  setup: CarSetup;
  laps: number;
  bestLapMs: number | null;
  bestLapId: number | null;
  firstUsed: number;
  lastUsed: number;
}

/** The statistics answer; its parts are read by the statistics page. */
export interface Stats {
  freeRoam: { movingMs: number; distanceKm: number; activeDays: number };
  totalLaps: number;
  sprintRuns: number;
  validLaps: number;
  flyingLaps: number;
  distanceKm: number;
  drivingMs: number;
  sessions: number;
  firstLapAt: number | null;
  lastLapAt: number | null;
  tracks: TrackStats[];
  cars: NameTotals[];
  games: NameTotals[];
  days: DayTotals[];
  heatmap: HeatmapCell[];
  topSpeed: TopSpeed | null;
  longestSession: LongestSession | null;
}

export interface TrackStats {
  game: string;
  track: string | null;
  laps: number;
  distanceKm: number;
  drivingMs: number;
  sessions: number;
  bestLapMs: number | null;
  firstBestMs: number | null;
  lastDriven: number;
}

export interface NameTotals {
  name: string;
  laps: number;
  drivingMs: number;
}

export interface DayTotals {
  /** Local date, "YYYY-MM-DD". */
  day: string;
  laps: number;
  drivingMs: number;
}

export interface HeatmapCell {
  /** 0 = Sunday … 6 = Saturday, local time. */
  weekday: number;
  hour: number;
  laps: number;
}

export interface TopSpeed {
  kph: number;
  game: string;
  track: string | null;
  lapId: number;
}

export interface LongestSession {
  sessionId: number;
  game: string;
  track: string | null;
  laps: number;
  drivingMs: number;
  startedAt: number;
}

export interface DeviceLink {
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  expiresAt: number;
}

export interface CloudStatus {
  url: string;
  connected: boolean;
  email: string | null;
  pending: number;
  syncing: boolean;
  lastSyncAt: number | null;
  error: string | null;
  link: DeviceLink | null;
  liveViewers: number;
}

/** No account linked and nothing to sync: the cloud's status before any sign-in. */
export const SIGNED_OUT_CLOUD: CloudStatus = {
  url: "",
  connected: false,
  email: null,
  pending: 0,
  syncing: false,
  lastSyncAt: null,
  error: null,
  link: null,
  liveViewers: 0,
};

export interface CloudAnswer {
  status: number;
  body: string;
}

export type CornerNames = Record<string, string>;

/** One other car beside the player in a frame (time-trial personal best or rival). */
export interface GhostCar {
  role: "pb_ghost" | "rival" | null;
  name: string | null;
  lapDistance: number | null;
  [member: string]: unknown;
}

/**
 * A telemetry frame as `velomark://frame` carries it. Non-finite numbers arrive
 * as null, and a game leaves members it has no value for at their empty value,
 * so every number the pages show is checked before use.
 */
export interface TelemetryFrame {
  game: GameId;
  sessionUid: string;
  track: string | null;
  car: string | null;
  sessionType?: string | null;
  speedKph: number | null;
  rpm: number | null;
  maxRpm: number | null;
  gear: number;
  throttle: number | null;
  brake: number | null;
  clutch?: number | null;
  steer?: number | null;
  drs?: boolean;
  lapNumber: number;
  lapDistance: number | null;
  currentLapMs: number;
  lastLapMs: number;
  bestLapMs: number;
  sector?: number;
  sector1Ms?: number;
  sector2Ms?: number;
  lapInvalid?: boolean;
  racePosition?: number;
  position?: (number | null)[] | null;
  gLat?: number | null;
  gLong?: number | null;
  tyreTemps?: (number | null)[] | null;
  brakeTemps?: (number | null)[] | null;
  tyreWear?: (number | null)[] | null;
  tyreCompound?: string | null;
  fuel?: number | null;
  ghosts?: GhostCar[];
  [member: string]: unknown;
}

export const EMPTY_STATUS: ListenerStatus = {
  ports: [],
  bound: [],
  errors: [],
  game: null,
  adapter: null,
  packetsPerSec: 0,
  lastPacketAt: null,
  sessionId: null,
  lapsRecorded: 0,
  currentLapSamples: 0,
  framesPerSec: 0,
  unrecognizedPerSec: 0,
  lastUnrecognized: null,
  probe: null,
  recorderLog: [],
  capturePath: null,
  capturePackets: 0,
};
