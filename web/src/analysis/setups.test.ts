import { describe, expect, it } from "vitest";
import {
  differingFields,
  formatClicks,
  formatSetupValue,
  SETUP_FIELDS,
  SETUP_GROUPS,
  setupClicks,
  setupHash,
  setupText,
  type CarSetup,
} from "./setups";

const zero: CarSetup = {
  frontWing: 0,
  rearWing: 0,
  diffOnThrottle: 0,
  diffOffThrottle: 0,
  frontCamber: 0,
  rearCamber: 0,
  frontToe: 0,
  rearToe: 0,
  frontSuspension: 0,
  rearSuspension: 0,
  frontAntiRollBar: 0,
  rearAntiRollBar: 0,
  frontRideHeight: 0,
  rearRideHeight: 0,
  brakePressure: 0,
  brakeBias: 0,
  engineBraking: 0,
  tyrePressures: [0, 0, 0, 0],
  ballast: 0,
  fuelLoad: 0,
};

const race: CarSetup = {
  ...zero,
  frontWing: 25,
  rearWing: 4,
  diffOnThrottle: 70,
  diffOffThrottle: 55,
  frontCamber: -3.2,
  rearCamber: -1.5,
  frontToe: 0.05,
  rearToe: 0.2,
  frontSuspension: 30,
  rearSuspension: 20,
  frontAntiRollBar: 10,
  rearAntiRollBar: 8,
  frontRideHeight: 25,
  rearRideHeight: 50,
  brakePressure: 95,
  brakeBias: 56,
  engineBraking: 40,
  tyrePressures: [23.5, 23.5, 21.5, 21.5],
  ballast: 6,
  fuelLoad: 12.34,
};

const field = (key: string) => SETUP_FIELDS.find((x) => x.key === key)!;

describe("setup field table", () => {
  it("has 22 fields in seven groups, without ballast", () => {
    expect(SETUP_FIELDS).toHaveLength(22);
    expect(SETUP_GROUPS).toEqual(["Aero", "Transmission", "Suspension geometry", "Suspension", "Brakes", "Tyres", "Fuel"]);
    expect(SETUP_FIELDS.some((x) => x.member === "ballast")).toBe(false);
  });
});

describe("setupHash", () => {
  it("of an all-zero setup is FNV-1a of 22 times 0.000 in base 36", () => {
    expect(setupHash(zero)).toBe("12kdazf");
  });
  it("ignores ballast and sees every field", () => {
    expect(setupHash({ ...race, ballast: 0 })).toBe(setupHash(race));
    expect(setupHash({ ...race, tyrePressures: [23.5, 23.5, 21.5, 21.6] })).not.toBe(setupHash(race));
    expect(setupHash({ ...race, fuelLoad: 12.341 })).not.toBe(setupHash(race));
  });
});

describe("formatSetupValue and setupClicks", () => {
  it.each([
    ["fc", race, "-3.20°"],
    ["rw", race, "4"],
    ["bb", race, "56% F"],
    ["fpl", race, "23.5 psi"],
    ["fuel", race, "12.3 kg"],
    ["ft", race, "0.05°"],
  ])("%s prints %s", (key, setup, want) => {
    expect(formatSetupValue(field(key), setup as CarSetup)).toBe(want);
  });

  it.each([
    ["rw", 4, 7, 3],
    ["fc", -3.2, -3.0, 2],
    ["ft", 0.05, 0.12, 7],
    ["fuel", 5, 12.25, 73], // exactly 72.5 clicks: away from zero both ways, never +73 and -72
    ["fuel", 5.2, 12.45, 73], // 72.49999999999999 in floating point, 7.25 kg all the same
    ["fuel", 12.3, 12.34, 0],
  ])("%s from %s to %s is %s clicks, and back the same the other way", (key, a, b, clicks) => {
    const f = field(key);
    const member = f.member as keyof CarSetup;
    const sa = { ...race, [member]: a };
    const sb = { ...race, [member]: b };
    expect(setupClicks(f, sa, sb)).toBe(clicks);
    expect(setupClicks(f, sb, sa)).toBe(clicks === 0 ? 0 : -clicks);
  });

  it.each([
    [0, "·"],
    [null, "·"],
    [NaN, "·"],
    [3, "+3"],
    [-2, "-2"],
  ])("clicks %s read %s", (v, want) => expect(formatClicks(v)).toBe(want));

  it("lists the fields that differ by at least a click, in table order", () => {
    const b = { ...race, rearWing: 7, frontCamber: -3.0, ballast: 9, tyrePressures: [23.5, 23.7, 21.5, 21.5] };
    expect(differingFields(race, b).map((x) => x.key)).toEqual(["rw", "fc", "fpr"]);
    expect(differingFields(race, { ...race, fuelLoad: 12.36 })).toEqual([]);
  });
});

describe("setupText", () => {
  it("writes the title, then every group with its fields", () => {
    const text = setupText("Setup 1 — Silverstone", race);
    const lines = text.split("\n");
    expect(lines.slice(0, 5)).toEqual(["Setup 1 — Silverstone", "", "AERO", "Front wing: 25", "Rear wing: 4"]);
    expect(lines.slice(-3)).toEqual(["", "FUEL", "Fuel load: 12.3 kg"]);
    expect(lines).toHaveLength(1 + 7 * 2 + 22);
    expect(text.endsWith("\n")).toBe(false);
  });
});
