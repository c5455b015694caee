import { describe, expect, it } from "vitest";
import {
  ghostGap,
  lapLine,
  niceTicks3,
  predictedLapMs,
  sectorCells,
  sectorColour,
  sessionLine,
  sessionSectorBests,
  shiftLightColour,
  shiftLightsLit,
  steerKnobPercent,
  tracePath,
  tyreBand,
} from "./model";
import { lapRecord } from "../../test/laps";

describe("shift lights", () => {
  it.each([
    // rpm, maxRpm, lit
    [6500, 0, 0], // ratio 0.5
    [13_000, 0, 15], // ratio 1 reaches 16 by the formula: clamped
    [20_000, 0, 15], // ratio held at 1
    [7150, 13_000, 0], // ratio exactly 0.55
    [12_740, 13_000, 15], // ratio 0.98: exactly 15
    [12_000, 13_000, 13], // ratio 0.923: 13.0
    [9000, 10_000, 12], // 0.9 → 12.2
    [6000, null, 0],
    [null, 13_000, 0],
    [Number.NaN, 0, 0],
  ])("rpm %s with maxRpm %s lights %s", (rpm, max, lit) => {
    expect(shiftLightsLit(rpm, max)).toBe(lit);
  });

  it("colours lights 1–5 green, 6–10 red, 11–15 purple", () => {
    const colours = Array.from({ length: 15 }, (_, i) => shiftLightColour(i));
    expect(colours.slice(0, 5).every((c) => c === "green")).toBe(true);
    expect(colours.slice(5, 10).every((c) => c === "red")).toBe(true);
    expect(colours.slice(10).every((c) => c === "purple")).toBe(true);
  });
});

describe("sector cells", () => {
  const cells = (sector: number, s1: number, s2: number, current: number) =>
    sectorCells({ sector, sector1Ms: s1, sector2Ms: s2, currentLapMs: current }).map((c) => [c.text, c.kind]);

  it.each([
    [0, 0, 0, 12_345, [["12.345", "running"], ["--.---", "empty"], ["--.---", "empty"]]],
    [1, 30_000, 0, 41_000, [["30.000", "done"], ["11.000", "running"], ["--.---", "empty"]]],
    [2, 30_000, 31_500, 80_250, [["30.000", "done"], ["31.500", "done"], ["18.750", "running"]]],
    // The game has not filled in the sector time yet: not known, never a record.
    [1, 0, 0, 30_100, [["--.---", "empty"], ["30.100", "running"], ["--.---", "empty"]]],
    // A sector index outside 0..2 has no running cell.
    [5, 30_000, 31_000, 90_000, [["30.000", "done"], ["31.000", "done"], ["--.---", "empty"]]],
    // A running time below 0 (clock behind the sector sum) shows as not known.
    [2, 30_000, 31_000, 50_000, [["30.000", "done"], ["31.000", "done"], ["--.---", "running"]]],
  ])("sector %s, s1 %s, s2 %s, current %s", (sector, s1, s2, current, want) => {
    expect(cells(sector, s1, s2, current)).toEqual(want);
  });

  it("keeps the completed time for the colour rule", () => {
    const [s1, s2] = sectorCells({ sector: 1, sector1Ms: 30_000, sector2Ms: 0, currentLapMs: 41_000 });
    expect(s1.ms).toBe(30_000);
    expect(s2.ms).toBeNull();
  });

  it("survives a frame without sector members", () => {
    const texts = sectorCells({ currentLapMs: 5000 } as never).map((c) => c.text);
    expect(texts).toEqual(["--.---", "--.---", "--.---"]);
  });
});

describe("sector colour rule", () => {
  it.each([
    // time, personal best, session best, colour
    [30_000, 30_000, null, "purple"], // equal to the personal best
    [29_000, 30_000, 28_000, "purple"],
    [30_500, 30_000, 30_500, "green"],
    [30_500, 0, 30_500, "green"], // a personal-best sector of 0 counts as none
    [31_000, 30_000, 30_500, "gold"],
    [31_000, 0, 30_500, "gold"],
    [31_000, 30_000, null, "gold"],
    [31_000, 0, 0, "neutral"],
    [31_000, null, null, "neutral"],
  ] as const)("%s against pb %s and session best %s is %s", (t, p, s, colour) => {
    expect(sectorColour(t, p, s)).toBe(colour);
  });
});

describe("session sector bests", () => {
  const lap = lapRecord;

  it("takes the smallest time per sector over valid flying player laps only", () => {
    const laps = [
      lap({ sector1Ms: 29_000, sector2Ms: 31_000, sector3Ms: null }),
      lap({ sector1Ms: 30_500, sector2Ms: 30_200, sector3Ms: 29_900 }),
      lap({ sector1Ms: 20_000, valid: false }),
      lap({ sector1Ms: 20_000, kind: "out" }),
      lap({ sector1Ms: 20_000, source: "rival" }),
      lap({ sector2Ms: 0 }),
    ];
    expect(sessionSectorBests(laps)).toEqual([29_000, 30_200, 29_900]);
  });

  it("has no best for a sector without a time", () => {
    expect(sessionSectorBests([lap({ sector3Ms: null })])).toEqual([30_000, 30_000, null]);
    expect(sessionSectorBests(undefined)).toEqual([null, null, null]);
  });
});

describe("ghost gaps", () => {
  it.each([
    // ghost d, player d, speed, text, tone
    [980, 1000, 36, "\u22122.00s", "behind"], // 20 m behind at 10 m/s
    [980, 1000, 0, "\u22122.00s", "behind"], // 0 km/h divides by 10 m/s as well
    [1050, 1000, 180, "+1.00s", "ahead"], // 50 m ahead at 50 m/s
    [1000, 1000, 200, "\u00b10.00s", "level"], // what reads 0.00 has no sign
    [1000.04, 1000, 36, "\u00b10.00s", "level"],
    [999.96, 1000, 36, "\u00b10.00s", "level"],
    [1000.4, 1000, 36, "+0.04s", "level"],
    [1000.6, 1000, 36, "+0.06s", "ahead"],
    [999.4, 1000, 36, "\u22120.06s", "behind"],
  ])("ghost at %s, player at %s, %s km/h: %s", (gd, d, speed, text, tone) => {
    const gap = ghostGap({ role: "pb_ghost", name: null, lapDistance: gd }, d, speed);
    expect(gap?.text).toBe(text);
    expect(gap?.tone).toBe(tone);
  });

  it("labels rivals by name and personal-best ghosts by role", () => {
    expect(ghostGap({ role: "rival", name: "Max", lapDistance: 1 }, 0, 0)?.label).toBe("Rival Max");
    expect(ghostGap({ role: "rival", name: null, lapDistance: 1 }, 0, 0)?.label).toBe("Rival ");
    expect(ghostGap({ role: "pb_ghost", name: "Player", lapDistance: 1 }, 0, 0)?.label).toBe("PB ghost");
    expect(ghostGap({ role: null, name: null, lapDistance: 1 }, 0, 0)?.label).toBe("PB ghost");
  });

  it("gives no gap when a distance is missing", () => {
    expect(ghostGap({ role: "rival", name: "A", lapDistance: null }, 10, 100)).toBeNull();
    expect(ghostGap({ role: "rival", name: "A", lapDistance: 10 }, null, 100)).toBeNull();
  });
});

describe("tyre colour bands", () => {
  it.each([
    [-5, "blue"],
    [69.9, "blue"],
    [70, "cyan"],
    [84.9, "cyan"],
    [85, "green"],
    [104.9, "green"],
    [105, "amber"],
    [114.9, "amber"],
    [115, "red"],
    [140, "red"],
  ] as const)("%s °C is %s", (t, band) => {
    expect(tyreBand(t)).toBe(band);
  });
});

describe("header lines", () => {
  it.each([
    [{ sessionType: "Time Trial", car: "McLaren" }, "Time Trial · McLaren"],
    [{ sessionType: null, car: "McLaren" }, "McLaren"],
    [{ sessionType: "Race", car: null }, "Race"],
    [{ sessionType: undefined, car: null }, ""],
  ])("%o", (frame, line) => {
    expect(sessionLine(frame)).toBe(line);
  });

  it.each([
    [{ lapNumber: 4, racePosition: 3 }, "Lap 4 · P3"],
    [{ lapNumber: 4, racePosition: 0 }, "Lap 4"],
    [{ lapNumber: 4 }, "Lap 4"],
  ])("%o", (frame, line) => {
    expect(lapLine(frame)).toBe(line);
  });
});

describe("steering and prediction", () => {
  it.each([
    [0, 50],
    [-1, 0],
    [1, 100],
    [-3, 0],
    [0.5, 75],
    [null, 50],
  ])("steer %s puts the knob at %s %%", (steer, pct) => {
    expect(steerKnobPercent(steer)).toBe(pct);
  });

  it.each([
    [90_000, -250, 89_750],
    [90_000, null, null],
    [0, -250, null],
    [null, 100, null],
  ])("personal best %s with delta %s predicts %s", (pb, delta, want) => {
    expect(predictedLapMs(pb, delta)).toBe(want);
  });
});

describe("trace chart", () => {
  it.each([
    [221, [0, 150, 300]],
    [300, [0, 150, 300]],
    [301, [0, 200, 400]],
    [100, [0, 50, 100]],
    [87, [0, 50, 100]],
    [12, [0, 10, 20]],
    [0, [0, 0.5, 1]],
    [Number.NaN, [0, 0.5, 1]],
  ])("ticks for a maximum of %s are %o", (max, ticks) => {
    expect(niceTicks3(max)).toEqual(ticks);
  });

  it("draws one point per sample, clamps to the axis and breaks the line at a gap", () => {
    expect(tracePath([0, 50, 100], 100, 90)).toBe("M0 90L1 45L2 0");
    expect(tracePath([120, -5], 100, 90)).toBe("M0 0L1 90");
    expect(tracePath([10, null, 20, 30], 100, 100)).toBe("M0 90M2 80L3 70");
    expect(tracePath([], 100, 100)).toBe("");
  });
});
