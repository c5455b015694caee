import { describe, expect, it } from "vitest";
import { formatClicks, formatSetupValue, SETUP_FIELDS, setupClicks, setupText } from "../../analysis/setups";
import type { CarSetup } from "../../lib/types";
import type { SetupGroup } from "../../lib/types";
import {
  barPosition,
  buildCircuits,
  compareHint,
  displayName,
  fieldRange,
  labelOf,
  parseSetupLabels,
  pressureDiffText,
  withLabel,
} from "./model";

const base: CarSetup = {
  frontWing: 25, rearWing: 4, diffOnThrottle: 70, diffOffThrottle: 55, frontCamber: -3.2, rearCamber: -1.5,
  frontToe: 0.05, rearToe: 0.2, frontSuspension: 30, rearSuspension: 20, frontAntiRollBar: 10, rearAntiRollBar: 8,
  frontRideHeight: 25, rearRideHeight: 50, brakePressure: 95, brakeBias: 56, engineBraking: 40,
  tyrePressures: [23.5, 23.5, 21.5, 21.5], ballast: 6, fuelLoad: 12.3,
};
const field = (key: string) => SETUP_FIELDS.find((x) => x.key === key)!;

function group(over: Partial<SetupGroup>): SetupGroup {
  return {
    game: "f1_25", track: "Silverstone", car: "McLaren", setup: base, laps: 3, bestLapMs: 90_000, bestLapId: 1,
    firstUsed: 1000, lastUsed: 2000, ...over,
  };
}

describe("setup values", () => {
  it.each([
    ["fc", { frontCamber: -3.2 }, "-3.20°"],
    ["rc", { rearCamber: -1 }, "-1.00°"],
    ["bb", { brakeBias: 58 }, "58% F"],
    ["rpr", { tyrePressures: [23, 23, 21, 20.9] }, "20.9 psi"],
  ])("%s of %o prints %s", (key, over, want) => {
    expect(formatSetupValue(field(key), { ...base, ...over })).toBe(want);
  });

  it.each([
    ["fc", -3.7, -3.2, "-3.70–-2.50", 0, (0.5 / 1.2) * 100],
    ["fc", -3.2, -2.1, "-3.50–-2.10", (0.3 / 1.4) * 100, 100],
    ["rw", 4, 7, "0–50", 8, 14],
    ["fc", -3.0, -3.0, "-3.50–-2.50", 50, 50],
  ])("%s with A %s and B %s spans %s", (key, a, b, text, posA, posB) => {
    const f = field(key);
    const member = f.member as keyof CarSetup;
    const A = { ...base, [member]: a };
    const B = { ...base, [member]: b };
    const range = fieldRange(f, A, B);
    expect(range.text).toBe(text);
    expect(barPosition(range, a)).toBeCloseTo(posA, 6);
    expect(barPosition(range, b)).toBeCloseTo(posB, 6);
  });

  it("widens the range by A alone when there is no B", () => {
    expect(fieldRange(field("fc"), { ...base, frontCamber: -3.7 }).text).toBe("-3.70–-2.50");
  });

  it.each([
    [4, 7, "+3"],
    [7, 4, "-3"],
  ])("rear wing %s → %s reads %s", (a, b, want) => {
    expect(formatClicks(setupClicks(field("rw"), { ...base, rearWing: a }, { ...base, rearWing: b }))).toBe(want);
  });

  it.each([
    [0, "Identical setups"],
    [1, "1 setting differ · differences in in-game clicks, B \u2212 A"],
    [3, "3 settings differ · differences in in-game clicks, B \u2212 A"],
  ])("%s differing fields: %s", (n, want) => expect(compareHint(n)).toBe(want));

  it.each([
    [23.5, 23.6, "+0.1"],
    [23.5, 23.0, "-0.5"],
    [21.5, 21.55, "+0.1"],
    [21.5, 21.52, null],
    [21.5, 21.5, null],
  ])("tyre %s → %s shows %s", (a, b, want) => expect(pressureDiffText(a, b)).toBe(want));

  it("writes the setup as text with the group headings", () => {
    const lines = setupText("Quali — Silverstone", base).split("\n");
    expect(lines.slice(0, 4)).toEqual(["Quali — Silverstone", "", "AERO", "Front wing: 25"]);
    expect(lines).toContain("Front camber: -3.20°");
  });
});

describe("circuit groups", () => {
  const groups = [
    group({ setup: { ...base, rearWing: 5 }, bestLapMs: 91_000, firstUsed: 100, lastUsed: 5000 }),
    group({ setup: { ...base, rearWing: 6 }, bestLapMs: null, bestLapId: null, firstUsed: 50, lastUsed: 4000 }),
    group({ setup: { ...base, rearWing: 7 }, bestLapMs: 89_000, firstUsed: 300, lastUsed: 300 }),
    group({ track: "Monza", bestLapMs: 80_000, firstUsed: 10, lastUsed: 9000 }),
    group({ game: "f1_24", track: null, firstUsed: 1, lastUsed: 1 }),
  ];

  it("numbers setups by first use, sorts by best lap (none last), and groups by latest use", () => {
    const circuits = buildCircuits(groups);
    expect(circuits.map((c) => c.key)).toEqual(["f1_25:Monza", "f1_25:Silverstone", "f1_24:"]);
    const silverstone = circuits[1];
    expect(silverstone.setups.map((s) => [s.defaultName, s.bestLapMs])).toEqual([
      ["Setup 3", 89_000],
      ["Setup 2", 91_000],
      ["Setup 1", null],
    ]);
    expect(circuits[2].label).toBe("Unknown track");
    expect(circuits[2].setups[0].id.startsWith("f1_24::")).toBe(true);
  });

  it("gives setups that differ only in ballast one id, so they share name and notes", () => {
    const [c] = buildCircuits([group({ firstUsed: 1 }), group({ setup: { ...base, ballast: 2 }, firstUsed: 2 })]);
    expect(c.setups[0].id).toBe(c.setups[1].id);
    const labels = withLabel({}, c.setups[0].id, { name: "Quali" });
    expect(c.setups.map((s) => displayName(s, labels))).toEqual(["Quali", "Quali"]);
  });

  it("shows the default name again for a blank name", () => {
    const [c] = buildCircuits([group({})]);
    expect(displayName(c.setups[0], withLabel({}, c.setups[0].id, { name: "" }))).toBe("Setup 1");
  });
});

describe("setup labels", () => {
  it.each([
    [null, {}],
    ["", {}],
    ["not json", {}],
    ["[1,2]", {}],
    ["42", {}],
    ["null", {}],
    ['{"a":{"name":"Quali"}}', { a: { name: "Quali" } }],
  ])("%s reads as %o", (text, want) => expect(parseSetupLabels(text)).toEqual(want));

  it("merges a change into one id and keeps the other ids as stored", () => {
    const stored = parseSetupLabels('{"a":{"name":"Quali","notes":"loose"},"b":"odd","c":{"notes":"x"}}');
    const next = withLabel(stored, "a", { notes: "tight" });
    expect(next).toEqual({ a: { name: "Quali", notes: "tight" }, b: "odd", c: { notes: "x" } });
    expect(labelOf(next, "b")).toEqual({});
    expect(withLabel(stored, "b", { name: "R" }).b).toEqual({ name: "R" });
  });

  it("reads only text members", () => {
    expect(labelOf({ a: { name: 5, notes: "ok" } }, "a")).toEqual({ notes: "ok" });
    expect(labelOf({}, "constructor")).toEqual({});
  });
});
