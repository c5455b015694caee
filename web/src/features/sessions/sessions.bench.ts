// Script time of the session page's heavy parts on a 60-lap session of 5,400-sample laps.
import { bench, describe } from "vitest";
import { consistencyCandidates, cornerConsistency, measurableLaps, segmentTable, type LapDetail } from "../../analysis";
import { circuitLap } from "../../test/traces";

const APEXES = [350, 900, 1300, 1750, 2200, 2600, 3050, 3500, 3900, 4400, 4900, 5200];
const laps: LapDetail[] = Array.from({ length: 60 }, (_, i) => {
  const trace = circuitLap(5399, APEXES, 1 - ((i * 37) % 11) / 500);
  return { lap: { id: i + 1, lapTimeMs: trace.t[5399], kind: "flying", valid: true }, trace };
});
const records = laps.map((l, i) => ({ ...l.lap, lapNumber: i + 1, source: "player" }));
const fastest = laps.reduce((a, b) => (b.lap.lapTimeMs < a.lap.lapTimeMs ? b : a));
const candidates = consistencyCandidates(records).map((r) => laps[r.id - 1]);

describe("session page, 60 laps x 5,400 samples", () => {
  bench("segment table and theoretical best", () => {
    segmentTable(laps, fastest, false);
  });

  bench("consistency over the 20 fastest laps", () => {
    cornerConsistency(measurableLaps(candidates));
  });
});
