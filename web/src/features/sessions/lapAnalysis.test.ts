import { describe, expect, it } from "vitest";
import { cornerConsistency, measurableLaps, segmentTable, type SegmentTable } from "../../analysis";
import type { LapDetail } from "../../lib/types";
import { circuitLap } from "../../test/traces";
import { lapRecord } from "../../test/laps";
import fm7LapText from "../../analysis/fixtures/fm7-lap.json?raw";
import type { LapTrace } from "../../lib/lapTrace";
import { MEASURED_CHANNELS, answerLapRequest } from "./lapAnalysis";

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

describe("laps read with only the channels measured", () => {
  // A real lap, and the same lap driven slower from 1 km on.
  const real = JSON.parse(fm7LapText) as LapTrace;
  const slower = (msPerM: number): LapTrace => ({ ...real, t: real.t.map((t, i) => t + Math.round(Math.max(0, real.d[i] - 1000) * msPerM)) });
  const realLap = (id: number, trace: LapTrace): LapDetail => ({
    lap: lapRecord({ id, lapNumber: id, lapTimeMs: trace.t[trace.t.length - 1], kind: "flying", valid: true }),
    game: "forza_motorsport",
    track: null,
    car: null,
    setup: null,
    trace,
  });
  const measuredOnly = (l: LapDetail) =>
    JSON.stringify({ ...l, trace: Object.fromEntries(MEASURED_CHANNELS.map((c) => [c, l.trace[c]])) });

  it.each([
    ["the synthetic laps", [detail(1), detail(2), detail(3)]],
    ["a real lap and slower copies", [realLap(1, real), realLap(2, slower(0.002)), realLap(3, slower(0.005))]],
  ])("give the same segments, theoretical best and consistency as whole laps: %s", (_, laps) => {
    const whole = shelfOf(laps);
    const measured = new Map<number, LapDetail>();
    for (const l of laps) answerLapRequest(measured, { kind: "read", id: l.lap.id, text: measuredOnly(l) });
    const ids = laps.map((l) => l.lap.id);
    const ask = { ids, referenceId: ids[0], includeInvalid: false };
    const table = answerLapRequest(measured, { kind: "segments", ask });
    expect(table).toEqual(answerLapRequest(whole, { kind: "segments", ask }));
    expect(Number.isFinite((table as SegmentTable).theoreticalMs)).toBe(true);
    const consistency = answerLapRequest(measured, { kind: "consistency", ids });
    expect(consistency).toEqual(answerLapRequest(whole, { kind: "consistency", ids }));
    expect((consistency as { result: unknown }).result).not.toBeNull();
  });
});
