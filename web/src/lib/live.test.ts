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
      { game: "f1_25", track: "Silverstone", lapId: 1, sessionId: 10 },
      { game: "f1_24", track: "Silverstone", lapId: 2, sessionId: 11 },
      { game: "forza_motorsport", track: null, lapId: 3, sessionId: 12 },
      { game: "forza_motorsport", track: null, lapId: 4, sessionId: 13 },
    ],
  } as unknown as Overview;

  it.each([
    ["f1_25", "Silverstone", null, 1],
    ["f1_25", "Silverstone", 11, 1], // a named track: whichever session
    ["f1_24", "Silverstone", null, 2],
    // Without a track, only the best of the session itself.
    ["forza_motorsport", null, 12, 3],
    ["forza_motorsport", null, 13, 4],
    ["forza_motorsport", null, 14, null],
    ["forza_motorsport", null, null, null],
    ["forza_motorsport", "Suzuka", 12, null],
    ["f1_25", null, 10, null],
    ["acc", "Silverstone", null, null],
  ])("%s at %s in session %s → lap %s", (game, track, sessionId, lapId) => {
    expect(findPersonalBest(overview, game, track, sessionId)?.lapId ?? null).toBe(lapId);
  });

  it("finds nothing without an overview", () => {
    expect(findPersonalBest(undefined, "f1_25", "Silverstone", 1)).toBeNull();
  });
});
