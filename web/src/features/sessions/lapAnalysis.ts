// What the session page works out from its laps' traces, the same whether it runs in the lap worker or
// on the page's own thread: the traces stay where they were read and only these results travel.
import { cornerConsistency, measurableLaps, segmentTable, type Consistency, type SegmentTable } from "../../analysis";
import type { LapTrace, LapTraceChannel } from "../../lib/lapTrace";
import type { CarSetup, LapDetail } from "../../lib/types";

/**
 * The channels the figures below read. Every lap is measured but only the focused one is drawn, so the
 * others are asked for with these alone: about half of a lap's answer.
 */
export const MEASURED_CHANNELS: readonly LapTraceChannel[] = ["d", "t", "speed", "throttle", "brake"];

/** `get_lap`'s arguments for a lap read only to be measured. */
export const measuredLapArgs = (id: number) => ({ id, channels: MEASURED_CHANNELS });

/** The little of a lap's answer the page keeps besides the results below. */
export interface LapFacts {
  setup: CarSetup | null;
}

export const lapFacts = (detail: LapDetail): LapFacts => ({ setup: detail.setup ?? null });

export interface SegmentsAsk {
  /** The laps, in the table's order; every one loaded. */
  ids: number[];
  /** The lap whose corners cut the segments. */
  referenceId: number;
  includeInvalid: boolean;
}

export interface ConsistencyAnswer {
  result: Consistency | null;
  /** The fastest measured lap's time. */
  bestLapMs: number | null;
}

/** The laps read so far, by id. */
export type LapShelf = ReadonlyMap<number, LapDetail>;

function lapsOf(shelf: LapShelf, ids: readonly number[]): LapDetail[] {
  return ids.map((id) => {
    const d = shelf.get(id);
    if (!d) throw new Error(`Lap ${id} is not loaded`);
    return d;
  });
}

export function segmentsOf(shelf: LapShelf, ask: SegmentsAsk): SegmentTable {
  const laps = lapsOf(shelf, ask.ids);
  return segmentTable(laps, shelf.get(ask.referenceId) ?? laps[0], ask.includeInvalid);
}

/** Consistency over the given laps that were loaded (fastest first); a lap that failed is left out. */
export function consistencyOf(shelf: LapShelf, ids: readonly number[]): ConsistencyAnswer {
  const measured = measurableLaps(lapsOf(shelf, ids.filter((id) => shelf.has(id))));
  return { result: cornerConsistency(measured), bestLapMs: measured[0]?.lap.lapTimeMs ?? null };
}

/** What the page asks of the laps' reader, and what it answers. */
export type LapRequest =
  | { kind: "read"; id: number; text: string }
  | { kind: "segments"; ask: SegmentsAsk }
  | { kind: "consistency"; ids: number[] }
  /** A whole lap's answer, read only for its trace. */
  | { kind: "trace"; id: number; text: string }
  | { kind: "drop"; id: number };

export type LapReply = LapFacts | SegmentTable | ConsistencyAnswer | LapTrace | null;

function parseLap(id: number, text: string): LapDetail {
  const detail = JSON.parse(text) as LapDetail | null;
  if (!detail || typeof detail !== "object" || !detail.trace) throw new Error(`Lap ${id} not found`);
  return detail;
}

/** Reads an answer's text into the shelf and answers the lap's facts. */
export function readLap(shelf: Map<number, LapDetail>, id: number, text: string): LapFacts {
  const detail = parseLap(id, text);
  shelf.set(id, detail);
  return lapFacts(detail);
}

/** Answers one request against the shelf. */
export function answerLapRequest(shelf: Map<number, LapDetail>, req: LapRequest): LapReply {
  switch (req.kind) {
    case "read":
      return readLap(shelf, req.id, req.text);
    case "segments":
      return segmentsOf(shelf, req.ask);
    case "consistency":
      return consistencyOf(shelf, req.ids);
    case "trace":
      return parseLap(req.id, req.text).trace;
    case "drop":
      shelf.delete(req.id);
      return null;
  }
}
