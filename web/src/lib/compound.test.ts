import { describe, expect, it } from "vitest";
import { compoundLook, compoundTooltip } from "./compound";

describe("compoundLook", () => {
  it.each([
    ["Soft", "S", "soft"],
    ["Medium", "M", "medium"],
    ["Hard", "H", "hard"],
    ["Inter", "I", "inter"],
    ["Wet", "W", "wet"],
    ["soft", "S", "soft"],
    ["Super soft", "S", "other"],
    ["C3", "C", "other"],
    ["  Wet ", "W", "wet"],
  ])("%s -> %s in %s", (compound, letter, tone) => {
    expect(compoundLook(compound)).toEqual({ letter, tone });
  });

  it.each([null, undefined, "", "   "])("%s has no badge", (compound) => {
    expect(compoundLook(compound)).toBeNull();
  });
});

describe("compoundTooltip", () => {
  it("adds the age when known", () => {
    expect(compoundTooltip("Soft", 3)).toBe("Soft · 3 laps old");
    expect(compoundTooltip("Soft", 0)).toBe("Soft · 0 laps old");
    expect(compoundTooltip("Soft", null)).toBe("Soft");
  });
});
