import { describe, expect, it } from "vitest";
import { findPersonalBest, pedalPercent } from "./live";
import type { Overview } from "./types";

describe("pedal percent", () => {
  it.each([
    [0.456, 46],
    [1.2, 100],
    [-0.1, 0],
    [null, 0],
  ])("%s → %s", (v, pct) => {
    expect(pedalPercent(v)).toBe(pct);
  });
});

describe("personal best of a game and track", () => {
  const overview = {
    personalBests: [
      { game: "f1_25", track: "Silverstone", lapId: 1 },
      { game: "f1_24", track: "Silverstone", lapId: 2 },
      { game: "forza_horizon", track: null, lapId: 3 },
    ],
  } as unknown as Overview;

  it.each([
    ["f1_25", "Silverstone", 1],
    ["f1_24", "Silverstone", 2],
    ["forza_horizon", null, 3], // an absent track matches an absent track
    ["forza_horizon", "Goliath", null],
    ["f1_25", null, null],
    ["acc", "Silverstone", null],
  ])("%s at %s → lap %s", (game, track, lapId) => {
    expect(findPersonalBest(overview, game, track)?.lapId ?? null).toBe(lapId);
  });

  it("finds nothing without an overview", () => {
    expect(findPersonalBest(undefined, "f1_25", "Silverstone")).toBeNull();
  });
});
