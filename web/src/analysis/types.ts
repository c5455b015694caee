// Shapes the lap analysis reads. They are structural: the command answers
// (`get_lap`, `get_session`, …) fit them as they come.

import type { LapTrace } from "../lib/lapTrace";

export type { LapTrace };

/** One column of a lap trace; JSON arrays and typed arrays both fit. */
export type Column = ArrayLike<number>;

/** The members of a lap record that the analysis reads. */
export interface AnalysisLapRecord {
  id: number;
  lapTimeMs: number;
  sector1Ms?: number | null;
  sector2Ms?: number | null;
  kind: string;
  valid: boolean;
}

/** A lap with its trace, as `get_lap` answers it. */
export interface LapDetail {
  lap: AnalysisLapRecord;
  trace: LapTrace;
}

/** Corner names by apex distance in metres (keys are decimal text). */
export type CornerNames = Record<string, string>;

export interface CornerSpan {
  start: number;
  apex: number;
  end: number;
}

export interface CornerMetrics {
  brakePoint: number | null;
  brakePeak: number;
  entrySpeed: number;
  minSpeed: number;
  apex: number;
  throttleOn: number | null;
  exitSpeed: number;
  coastM: number;
}

export interface CornerComparison extends CornerSpan {
  index: number;
  a: CornerMetrics;
  b?: CornerMetrics;
  timeLostMs?: number;
}

export type TipKind = "loss" | "habit" | "gain";

export interface CoachingTip {
  corner: number | null;
  kind: TipKind;
  title: string;
  details: string[];
  ms: number;
}

export interface Coaching {
  tips: CoachingTip[];
  potentialMs: number;
}

export interface ChartRow {
  d: number;
  speedA: number;
  throttleA: number;
  brakeA: number;
  gearA: number;
  steerA: number;
  speedB?: number;
  throttleB?: number;
  brakeB?: number;
  gearB?: number;
  steerB?: number;
  delta?: number;
}

export interface Segment {
  index: number;
  start: number;
  end: number;
  apex: number;
}

export interface SegmentTable {
  segments: Segment[];
  /** Per lap (in the given order), per segment, ms. */
  times: number[][];
  /** Per segment, ms; NaN when no eligible lap has a time. */
  best: number[];
  /** Per segment; -1 when none. */
  bestLapId: number[];
  /** NaN unless every segment has a best time. */
  theoreticalMs: number;
}
