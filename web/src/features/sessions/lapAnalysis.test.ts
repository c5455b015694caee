import { describe, expect, it } from "vitest";
import { cornerConsistency, measurableLaps, segmentTable } from "../../analysis";
import type { LapDetail } from "../../lib/types";
import { circuitLap } from "../../test/traces";
import { lapRecord } from "../../test/laps";
import { answerLapRequest } from "./lapAnalysis";

const APEXES = [400, 1100, 1900, 2500];

/** Lap `id` as get_lap answers it: the higher the id, the slower the lap. */
function detail(id: number, more: Partial<LapDetail["lap"]> = {}): LapDetail {
  const trace = circuitLap(3000, APEXES, 1 - id / 200);
  return {
    lap: lapRecord({ id, lapNumber: id, lapTimeMs: trace.t[trace.t.length - 1], kind: "flying", valid: true, ...more }),
    game: "f1_25",
    track: "Silverstone",
    car: null,
    setup: { frontWing: id, rearWing: 10 },
    trace,
  };
}

/** A shelf holding the given laps, read from their answers' text as the worker reads them. */
function shelfOf(laps: LapDetail[]) {
  const shelf = new Map<number, LapDetail>();
  for (const l of laps) expect(answerLapRequest(shelf, { kind: "read", id: l.lap.id, text: JSON.stringify(l) })).toEqual({ setup: l.setup });
  return shelf;
}

describe("the lap reader's answers", () => {
  const laps = [detail(1), detail(2, { valid: false }), detail(3), detail(4)];

  it.each([false, true])("give the page's segment table over the laps read from text (invalid laps counted: %s)", (includeInvalid) => {
    const shelf = shelfOf(laps);
    const ask = { ids: [3, 1, 2, 4], referenceId: 1, includeInvalid };
    const want = segmentTable([laps[2], laps[0], laps[1], laps[3]], laps[0], includeInvalid);
    expect(answerLapRequest(shelf, { kind: "segments", ask })).toEqual(want);
  });

  it("measure consistency over the laps that loaded, fastest first, and name the fastest one's time", () => {
    const shelf = shelfOf([laps[0], laps[2], laps[3]]);
    const answer = answerLapRequest(shelf, { kind: "consistency", ids: [1, 2, 3, 4] });
    expect(answer).toEqual({ result: cornerConsistency(measurableLaps([laps[0], laps[2], laps[3]])), bestLapMs: laps[0].lap.lapTimeMs });
    expect(answerLapRequest(shelf, { kind: "consistency", ids: [9] })).toEqual({ result: null, bestLapMs: null });
  });

  it("refuse a segment table over a lap not held, and an answer without a lap", () => {
    const shelf = shelfOf(laps.slice(0, 2));
    answerLapRequest(shelf, { kind: "drop", id: 2 });
    expect(() => answerLapRequest(shelf, { kind: "segments", ask: { ids: [1, 2], referenceId: 1, includeInvalid: false } })).toThrow("Lap 2 is not loaded");
    expect(() => answerLapRequest(shelf, { kind: "read", id: 5, text: "null" })).toThrow("Lap 5 not found");
    expect(() => answerLapRequest(shelf, { kind: "read", id: 6, text: "{\"lap\":" })).toThrow();
  });
});
