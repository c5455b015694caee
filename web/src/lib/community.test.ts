import { describe, expect, it } from "vitest";
import { compareHref, friendHandle, gapText, instantMs, inviteCode, leagueIdOf, personalBestFor, withSearch } from "./community";
import type { Overview } from "./types";

const entry = (rank: number, lapTimeMs: number) => ({ rank, lapId: rank, lapTimeMs });

describe("community helpers", () => {
  it.each([
    [entry(1, 80_000), "\u2014"],
    [entry(2, 80_512), "+0.512"],
    [entry(3, 81_000), "+1.000"],
    [entry(2, 80_000), "\u00b10.000"],
  ])("gap of %o", (e, want) => expect(gapText(e, entry(1, 80_000))).toBe(want));

  it.each([
    [" @Speedy ", "speedy"],
    ["speedy", "speedy"],
    ["@@Two", "@two"],
    ["  MiXeD_9 ", "mixed_9"],
  ])("friend handle %j → %j", (typed, want) => expect(friendHandle(typed)).toBe(want));

  it.each([
    ["http://h/join/abc/", "abc"],
    ["http://h/join/abc", "abc"],
    [" abc ", "abc"],
    ["https://velomark.app/join/k3x9q2//", "k3x9q2"],
    ["   ", ""],
    ["///", ""],
  ])("invite code of %j → %j", (typed, want) => expect(inviteCode(typed)).toBe(want));

  it.each([
    ["12", 12],
    ["0", 0],
    ["12abc", null],
    ["-1", null],
    ["1e3", null],
    ["../friends", null],
    ["", null],
    [undefined, null],
  ])("league id %j → %j", (v, want) => expect(leagueIdOf(v)).toBe(want));

  it("links leave absent members out and encode the rest", () => {
    expect(withSearch("/leaderboards", [["game", "f1_25"], ["track", null]])).toBe("/leaderboards?game=f1_25");
    expect(withSearch("/friends", [["game", "acc"], ["track", "Spa & Co"]])).toBe("/friends?game=acc&track=Spa+%26+Co");
    expect(withSearch("/x", [])).toBe("/x");
  });

  it("compare links carry the circle", () => {
    expect(compareHref(7, 42)).toBe("/analysis?a=7&rb=42");
    expect(compareHref(7, 42, { fr: 1 })).toBe("/analysis?a=7&rb=42&fr=1");
    expect(compareHref(7, 42, { lg: 5 })).toBe("/analysis?a=7&rb=42&lg=5");
  });

  it("finds the personal best of a circuit, an absent track matching only an absent track", () => {
    const pb = (game: string, track: string | null, lapId: number) =>
      ({ game, track, car: null, lapId, sessionId: 1, lapTimeMs: 1, setAt: 0 }) as Overview["personalBests"][number];
    const overview = { personalBests: [pb("f1_25", "Monza", 1), pb("forza_horizon", null, 2)] } as Overview;
    expect(personalBestFor(overview, "f1_25", "Monza")?.lapId).toBe(1);
    expect(personalBestFor(overview, "f1_25", null)).toBeUndefined();
    expect(personalBestFor(overview, "forza_horizon", null)?.lapId).toBe(2);
    // One best per session without a track: the fastest of them.
    const sessions = [{ ...pb("forza_motorsport", null, 3), lapTimeMs: 66_000 }, { ...pb("forza_motorsport", null, 4), lapTimeMs: 64_000 }];
    expect(personalBestFor({ personalBests: sessions } as Overview, "forza_motorsport", null)?.lapId).toBe(4);
    expect(personalBestFor(undefined, "f1_25", "Monza")).toBeUndefined();
  });

  it("reads instants as numbers or ISO text", () => {
    expect(instantMs(1000)).toBe(1000);
    expect(instantMs("1970-01-01T00:00:01Z")).toBe(1000);
    expect(instantMs("soon")).toBeNull();
    expect(instantMs(null)).toBeNull();
  });
});
