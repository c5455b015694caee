import { describe, expect, it } from "vitest";
import {
  buildStints,
  consistencyCandidates,
  cornerConsistency,
  fuelUnit,
  fuelUsed,
  meanWear,
  measurableLaps,
  validLapStats,
  type SessionLap,
} from "./session";
import { circuitLap, distances, traceAt } from "../test/traces";
import type { LapDetail } from "./types";

let nextId = 1;
const lap = (lapNumber: number, more: Partial<SessionLap> = {}): SessionLap => ({
  id: nextId++,
  lapNumber,
  lapTimeMs: 90000 + lapNumber * 100,
  valid: true,
  kind: "flying",
  source: "player",
  ...more,
});

describe("per-lap values", () => {
  it("fuel used is never negative and needs both ends", () => {
    expect(fuelUsed(lap(1, { fuelStart: 50, fuelEnd: 48.5 }))).toBe(1.5);
    expect(fuelUsed(lap(1, { fuelStart: 48, fuelEnd: 50 }))).toBe(0);
    expect(fuelUsed(lap(1, { fuelStart: 48 }))).toBeNull();
  });
  it("mean wear needs four values", () => {
    expect(meanWear(lap(1, { tyreWear: [1, 2, 3, 6] }))).toBe(3);
    expect(meanWear(lap(1))).toBeNull();
  });
  it("average and spread (divisor n) of valid flying laps", () => {
    const laps = [lap(1, { lapTimeMs: 90000 }), lap(2, { lapTimeMs: 92000 }), lap(3, { lapTimeMs: 80000, valid: false }), lap(4, { lapTimeMs: 99000, kind: "in" })];
    expect(validLapStats(laps)).toEqual({ average: 91000, spread: 1000 });
    expect(validLapStats(laps.slice(0, 1))).toEqual({ average: 90000, spread: null });
    expect(validLapStats([])).toEqual({ average: null, spread: null });
  });
  it.each([
    ["f1_24", "kg"],
    ["f1_25", "kg"],
    ["acc", "L"],
    ["forza_motorsport", "%"],
    ["forza_horizon", "%"],
  ])("%s reports fuel in %s", (game, unit) => {
    expect(fuelUnit(game)).toBe(unit);
  });
});

describe("buildStints", () => {
  it("splits when the tyre age goes back on the same compound", () => {
    const laps = [0, 1, 2, 0].map((age, i) => lap(i + 1, { tyreCompound: "Soft", tyreAge: age }));
    const stints = buildStints(laps);
    expect(stints.map((s) => [s.firstLap, s.lastLap, s.laps])).toEqual([
      [1, 3, 3],
      [4, 4, 1],
    ]);
  });

  it.each<[string, Partial<SessionLap>[], number[]]>([
    ["a compound change", [{ tyreCompound: "Soft" }, { tyreCompound: "Soft" }, { tyreCompound: "Medium" }], [2, 1]],
    ["absent compounds are one set", [{}, { tyreCompound: null }, {}], [3]],
    ["an unknown age never splits", [{ tyreCompound: "Hard", tyreAge: 5 }, { tyreCompound: "Hard" }, { tyreCompound: "Hard", tyreAge: 1 }], [3]],
    ["a rising age keeps the set", [{ tyreAge: 3 }, { tyreAge: 4 }, { tyreAge: 5 }], [3]],
  ])("%s", (_name, specs, sizes) => {
    expect(buildStints(specs.map((s, i) => lap(i + 1, s))).map((s) => s.laps)).toEqual(sizes);
  });

  it("averages pace, fuel and wear of a stint", () => {
    const laps = [
      lap(1, { tyreCompound: "Medium", tyreAge: 0, kind: "out", lapTimeMs: 120000, fuelStart: 100, fuelEnd: 98 }),
      lap(2, { tyreCompound: "Medium", tyreAge: 1, lapTimeMs: 91000, fuelStart: 98, fuelEnd: 95, tyreWear: [4, 4, 4, 4] }),
      lap(3, { tyreCompound: "Medium", tyreAge: 2, lapTimeMs: 90000, fuelStart: 95, fuelEnd: 95, tyreWear: [6, 6, 6, 6] }),
      lap(4, { tyreCompound: "Medium", tyreAge: 3, lapTimeMs: 80000, valid: false }),
    ];
    expect(buildStints(laps)).toEqual([
      {
        index: 0,
        compound: "Medium",
        laps: 4,
        firstLap: 1,
        lastLap: 4,
        avgLapMs: 90500,
        bestLapMs: 90000,
        fuelPerLap: 2.5, // laps with fuel used above 0 only
        wearPerLap: 2, // 6 % over the 3 laps of tyre age 2
      },
    ]);
    expect(buildStints([lap(1, { valid: false })])[0]).toMatchObject({ avgLapMs: null, bestLapMs: null, fuelPerLap: null, wearPerLap: null });
  });
});

describe("consistency", () => {
  it("measures the fastest valid flying player laps, at most 20", () => {
    const laps = [
      lap(1, { lapTimeMs: 95000 }),
      lap(2, { lapTimeMs: 91000 }),
      lap(3, { lapTimeMs: 90000, valid: false }),
      lap(4, { lapTimeMs: 89000, kind: "out" }),
      lap(5, { lapTimeMs: 92000, source: "rival" }),
      ...Array.from({ length: 25 }, (_, i) => lap(6 + i, { lapTimeMs: 93000 + i })),
    ];
    const picked = consistencyCandidates(laps);
    expect(picked).toHaveLength(20);
    expect(picked.slice(0, 3).map((l) => l.lapTimeMs)).toEqual([91000, 93000, 93001]);
  });

  const detail = (id: number, slowdown: number): LapDetail => {
    const trace = circuitLap(3000, [700, 1800], slowdown);
    return { lap: { id, lapTimeMs: trace.t[trace.t.length - 1], kind: "flying", valid: true }, trace };
  };

  it("needs three measured laps with more than 20 samples", () => {
    const short = { ...detail(9, 1), trace: traceAt(distances(19, 1), () => ({ speed: 100 })) }; // 20 samples
    expect(measurableLaps([detail(1, 1), short])).toHaveLength(1);
    expect(cornerConsistency([detail(1, 1), detail(2, 1)])).toBeNull();
  });

  it("gives per-corner spread, sorted least consistent first", () => {
    const laps = [detail(1, 1), detail(2, 0.99), detail(3, 0.98)];
    const c = cornerConsistency(laps)!;
    expect(c.laps).toBe(3);
    expect(c.rows.map((r) => r.apex).sort((a, b) => a - b)).toEqual([700, 1800]);
    for (const r of c.rows) {
      expect(r.timeSd).toBeGreaterThan(0);
      expect(r.bestMs).toBeLessThan(r.timeAvg);
      expect(r.brakeSd).toBeCloseTo(0, 6); // everyone brakes at the same point
      expect(r.apexSpeedSd).toBeGreaterThan(0);
    }
    expect(c.rows[0].timeSd).toBeGreaterThanOrEqual(c.rows[1].timeSd);
    expect(c.lost).toBeCloseTo(c.rows.reduce((s, r) => s + r.timeAvg - r.bestMs, 0), 9);
    expect(c.lapSd).toBeGreaterThan(0);
  });

  it("has no brake spread with fewer than three brake points", () => {
    const lift = (id: number, s: number): LapDetail => {
      const d = detail(id, s);
      return { ...d, trace: { ...d.trace, brake: Array.from(d.trace.brake, () => 0) } };
    };
    const c = cornerConsistency([lift(1, 1), lift(2, 0.99), detail(3, 0.98)])!;
    expect(c.rows.every((r) => r.brakeSd === null)).toBe(true);
  });
});
