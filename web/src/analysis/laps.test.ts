import { describe, expect, it } from "vitest";
import { cornerLabel, cornerName, sampleStdDev, sectorBoundaries, segmentTable } from "./laps";
import { circuitLap, distances, traceAt } from "../test/traces";
import type { LapDetail, LapTrace } from "./types";

/** 100 m every 1000 ms. */
const steady = traceAt(distances(3000, 100), () => ({ speed: 360 }));
const lapOf = (trace: LapTrace, lap: Partial<LapDetail["lap"]> = {}): LapDetail => ({
  lap: { id: 1, lapTimeMs: trace.t[trace.t.length - 1], kind: "flying", valid: true, ...lap },
  trace,
});

describe("sectorBoundaries", () => {
  it.each([
    [10000, 9000, [1000, 1900]],
    [0, 9000, null], // sector times 0: none
    [10000, 0, null],
    [null, 9000, null],
    [10000, -20000, null], // sector 3 would start before sector 2
    [40000, 1000, null], // beyond the lap: held at the end, so s3 is not after s2
  ])("sectors %s / %s give %j", (s1, s2, want) => {
    expect(sectorBoundaries(lapOf(steady, { sector1Ms: s1, sector2Ms: s2 }))).toEqual(want);
  });
  it("needs a lap with a trace of two samples", () => {
    expect(sectorBoundaries(null)).toBeNull();
    expect(sectorBoundaries(lapOf(traceAt([0], () => ({ speed: 1 })), { sector1Ms: 1, sector2Ms: 1 }))).toBeNull();
  });
});

describe("cornerName", () => {
  const names = { "1060": "Hairpin", "250": "Copse", "300": "Maggotts" };
  it.each([
    [1000, "Hairpin"],
    [1120, "Hairpin"],
    [999.9, null],
    [1120.1, null],
    [270, "Copse"], // the nearer of two
    [290, "Maggotts"],
  ])("apex %s -> %s", (apex, want) => {
    expect(cornerName(names, apex)).toBe(want);
  });
  it("settles a tie by the key order the program answers in", () => {
    // "1040" comes before "960" as text.
    expect(cornerName({ "960": "Early", "1040": "Late" }, 1000)).toBe("Late");
  });
  it("needs a map", () => {
    expect(cornerName(null, 10)).toBeNull();
    expect(cornerName({}, 10)).toBeNull();
  });
  it("labels corners with their name when one is near", () => {
    expect(cornerLabel(0, 1010, names)).toBe("T1 · Hairpin");
    expect(cornerLabel(4, 600, names)).toBe("T5");
    expect(cornerLabel(2, 600, null)).toBe("T3");
  });
});

describe("segmentTable", () => {
  const apexes = [600, 1500, 2600, 3500];
  const ref = lapOf(circuitLap(4000, apexes), { id: 10 });
  const slower = lapOf(circuitLap(4000, apexes, 0.97), { id: 11 });
  const invalidFast = lapOf(circuitLap(4000, apexes, 1.05), { id: 12, valid: false });

  it("cuts a segment per corner and the straight after it; times add up to each lap time", () => {
    const table = segmentTable([ref, slower, invalidFast], ref, false);
    expect(table.segments).toHaveLength(4);
    expect(table.segments[0].start).toBe(0);
    expect(table.segments[3].end).toBe(4000);
    expect(table.segments.map((s) => s.apex)).toEqual(apexes);
    for (let k = 1; k < 4; k++) expect(table.segments[k].start).toBe(table.segments[k - 1].end);
    [ref, slower, invalidFast].forEach((l, i) => {
      const sum = table.times[i].reduce((s, x) => s + x, 0);
      expect(sum).toBeCloseTo(l.lap.lapTimeMs, 6);
    });
    // The invalid lap is fastest everywhere but is left out.
    expect(table.bestLapId).toEqual([10, 10, 10, 10]);
    expect(table.theoreticalMs).toBeCloseTo(ref.lap.lapTimeMs, 6);
  });

  it("counts invalid flying laps when asked", () => {
    const table = segmentTable([ref, invalidFast], ref, true);
    expect(table.bestLapId).toEqual([12, 12, 12, 12]);
    expect(table.theoreticalMs).toBeCloseTo(invalidFast.lap.lapTimeMs, 6);
  });

  it("builds the theoretical best from the best lap in each segment; the first wins a tie", () => {
    // Lap 20 is quick in the first half, lap 21 in the second.
    const mixed = (id: number, firstHalf: number, secondHalf: number) =>
      lapOf(
        traceAt(distances(4000, 1), (d) => ({ speed: 250 * (d < 2000 ? firstHalf : secondHalf) })),
        { id },
      );
    const a = mixed(20, 1.1, 1);
    const b = mixed(21, 1, 1.1);
    const withCorners = lapOf(circuitLap(4000, [1000, 3000]));
    const table = segmentTable([a, b, lapOf(a.trace, { id: 22 })], withCorners, false);
    expect(table.segments).toHaveLength(2);
    expect(table.bestLapId).toEqual([20, 21]);
    expect(table.theoreticalMs).toBeCloseTo(table.best[0] + table.best[1], 6);
    expect(table.theoreticalMs).toBeLessThan(a.lap.lapTimeMs);
  });

  it("makes one segment without corners and none of non-flying laps", () => {
    const table = segmentTable([lapOf(steady, { kind: "out" })], lapOf(steady), false);
    expect(table.segments).toEqual([{ index: 0, start: 0, end: 3000, apex: 1500 }]);
    expect(table.times[0]).toEqual([30000]);
    expect(table.best[0]).toBeNaN();
    expect(table.bestLapId).toEqual([-1]);
    expect(table.theoreticalMs).toBeNaN();
  });

  it("has no theoretical best when a segment has no positive time", () => {
    const table = segmentTable([lapOf(steady, { lapTimeMs: 0 })], lapOf(steady), false);
    expect(table.theoreticalMs).toBeNaN();
  });

  it("works on an empty reference", () => {
    const table = segmentTable([], null, false);
    expect(table.segments).toEqual([{ index: 0, start: 0, end: 0, apex: 0 }]);
    expect(table.theoreticalMs).toBeNaN();
  });
});

describe("sampleStdDev", () => {
  it.each([
    [[], null],
    [[5], null],
    [[3, 3], 0],
    [[2, 4, 4, 4, 5, 5, 7, 9], Math.sqrt(32 / 7)],
  ])("%j -> %s", (values, want) => {
    const got = sampleStdDev(values);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 12);
  });
});
