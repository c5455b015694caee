import { describe, expect, it } from "vitest";
import { USER_TEXT_MAX, compactCount, displayText } from "./userText";

describe("displayText", () => {
  it.each([
    ["direction overrides and isolates go", "\u202Enimda\u202C", "nimda"],
    ["isolates go too", "Ann\u2066 Apex\u2069", "Ann Apex"],
    ["plain names stay", "Ann Apex", "Ann Apex"],
    ["right-to-left letters stay", "\u05D3\u05E0\u05D4", "\u05D3\u05E0\u05D4"],
    ["absent is empty", null, ""],
  ])("%s", (_, input, shown) => {
    expect(displayText(input)).toBe(shown);
  });

  it("cuts a megabyte name to a card's length with an ellipsis", () => {
    const shown = displayText("W".repeat(1 << 20));
    expect(shown.length).toBe(USER_TEXT_MAX);
    expect(shown.endsWith("…")).toBe(true);
  });
});

describe("compactCount", () => {
  it.each([
    [999_999, "999,999"],
    [1_234_567, "1.2M"],
    [5e12, "5T"],
    [1e308, "1.0e308"],
    [-1e20, "-1.0e20"],
    [Number.NaN, "\u2014"],
    ["12", "\u2014"],
  ])("%s reads %s", (n, shown) => {
    expect(compactCount(n)).toBe(shown);
  });
});
