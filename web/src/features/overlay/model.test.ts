import { describe, expect, it } from "vitest";
import { rpmRatio } from "../../lib/live";
import { hudBar } from "./model";

describe("HUD engine-speed bar", () => {
  it.each([
    // rpm, maxRpm, colour
    [12_000, null, "red"], // ratio ≈ 0.923 against the 13,000 default
    [12_000, 0, "red"],
    [12_350, null, "red"], // exactly 0.95 is still red
    [12_351, null, "purple"],
    [11_050, null, "green"], // exactly 0.85
    [11_051, null, "red"],
    [0, null, "green"],
    [9000, 9000, "purple"],
    [null, 9000, "green"],
  ])("rpm %s with maxRpm %s is %s", (rpm, max, colour) => {
    expect(hudBar(rpm, max).colour).toBe(colour);
  });

  it("holds the width at 100 % above the limit", () => {
    expect(hudBar(15_000, 12_000).ratio).toBe(1);
    expect(rpmRatio(6500, 13_000)).toBe(0.5);
    expect(rpmRatio(-100, 13_000)).toBe(0);
  });
});
