import { describe, expect, it } from "vitest";
import { compoundLook, compoundName, compoundTooltip } from "./compound";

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
    ["dry_compound", "D", "other"],
    ["wet_compound", "W", "wet"],
  ])("%s -> %s in %s", (compound, letter, tone) => {
    expect(compoundLook(compound)).toEqual({ letter, tone });
  });

  it.each([null, undefined, "", "   "])("%s has no badge", (compound) => {
    expect(compoundLook(compound)).toBeNull();
  });
});

describe("compoundName", () => {
  it.each([
    ["dry_compound", "Dry"],
    ["wet_compound", "Wet"],
    [" DRY_COMPOUND ", "Dry"],
    ["Soft", "Soft"],
    ["Super soft", "Super soft"],
    ["compound", "compound"],
    ["", null],
    [null, null],
  ])("%j reads %j", (stored, shown) => {
    expect(compoundName(stored)).toBe(shown);
  });
});

describe("compoundTooltip", () => {
  it("adds the age when known", () => {
    expect(compoundTooltip("Soft", 3)).toBe("Soft · 3 laps old");
    expect(compoundTooltip("Soft", 0)).toBe("Soft · 0 laps old");
    expect(compoundTooltip("Soft", null)).toBe("Soft");
    expect(compoundTooltip("wet_compound", 2)).toBe("Wet · 2 laps old");
  });
});
