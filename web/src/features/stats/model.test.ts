import { afterEach, describe, expect, it } from "vitest";
import type { TrackStats } from "../../lib/types";
import {
  calendar,
  countNoun,
  dayKey,
  distinctCircuits,
  heatGrid,
  heatTooltip,
  intensity,
  longDuration,
  mostImproved,
  streaks,
  weekdayName,
} from "./model";

const H = 3_600_000;
const M = 60_000;

describe("formats", () => {
  it.each([
    [10 * H + 20 * M, "10h"],
    [9 * H + 40 * M, "9h 40m"],
    [10 * H, "10h"],
    [10 * H + 31 * M, "11h"],
    [45 * M, "45m"],
    [0, "0m"],
  ])("%s ms reads %s", (ms, want) => expect(longDuration(ms)).toBe(want));

  it.each([
    [0, "session", "0 sessions"],
    [1, "session", "1 session"],
    [0, "sprint recording", "0 sprint recordings"],
    [3, "lap", "3 laps"],
  ])("%s %s reads %s", (n, noun, want) => expect(countNoun(n, noun)).toBe(want));

  it.each([
    [0, 10, 0],
    [-1, 10, 0],
    [8, 10, 4],
    [7.5, 10, 3],
    [6, 10, 3],
    [5, 10, 2],
    [3, 10, 2],
    [2.5, 10, 1],
    [1, 0, 4],
  ])("value %s of %s has intensity %s", (v, max, want) => expect(intensity(v, max)).toBe(want));

  it.each([
    [0, "Sun"],
    [1, "Mon"],
    [6, "Sat"],
  ])("weekday %s is %s", (w, want) => expect(weekdayName(w)).toBe(want));
});

describe("heat map", () => {
  it("puts weekday 0 in the Sun row and sums cells", () => {
    const grid = heatGrid([
      { weekday: 0, hour: 0, laps: 2 },
      { weekday: 1, hour: 21, laps: 5 },
      { weekday: 0, hour: 0, laps: 1 },
    ]);
    expect(grid.cells[6][0]).toBe(3);
    expect(grid.cells[0][21]).toBe(5);
    expect(grid.max).toBe(5);
    expect(heatTooltip(6, 0, 3)).toBe("Sun 00:00 · 3 laps");
  });

  it("names the busiest weekday and hour over the whole grid, the first winning ties", () => {
    const grid = heatGrid([
      { weekday: 3, hour: 20, laps: 4 },
      { weekday: 6, hour: 9, laps: 3 },
      { weekday: 6, hour: 20, laps: 3 },
      { weekday: 2, hour: 9, laps: 1 },
    ]);
    expect(grid.hint).toBe("Most often on Sats around 20:00");
    expect(heatGrid([{ weekday: 5, hour: 7, laps: 2 }, { weekday: 1, hour: 8, laps: 2 }]).hint).toBe(
      "Most often on Fris around 07:00",
    );
    expect(heatGrid([]).hint).toBeNull();
  });
});

describe("streaks", () => {
  const today = new Date(2026, 2, 18, 15);
  it.each([
    [["2026-03-18", "2026-03-17"], 2, 2],
    [["2026-03-17"], 1, 1],
    [["2026-03-16"], 0, 1],
    [["2026-03-01", "2026-03-02", "2026-03-03", "2026-03-17", "2026-03-18"], 2, 3],
    [[], 0, 0],
  ])("%o gives current %s, longest %s", (days, current, longest) => {
    expect(streaks(days, today)).toEqual({ current, longest });
  });
});

// The test process's environment: setting TZ there switches the zone of Date.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;

describe("calendar", () => {
  const zone = env.TZ;
  afterEach(() => {
    env.TZ = zone;
  });

  it("spans 26 Monday-first weeks ending with the current one, blank after today", () => {
    const today = new Date(2026, 2, 18, 10); // a Wednesday
    const weeks = calendar([{ day: "2026-03-16", laps: 4, drivingMs: 1000 }], today);
    expect(weeks).toHaveLength(26);
    expect(weeks[0][0].day).toBe("2025-09-22");
    expect(weeks[0][0].date.getDay()).toBe(1);
    const last = weeks[25];
    expect(last.map((c) => c.day)).toEqual(["2026-03-16", "2026-03-17", "2026-03-18", "2026-03-19", "2026-03-20", "2026-03-21", "2026-03-22"]);
    expect(last[0]).toMatchObject({ laps: 4, level: 4, future: false });
    expect(last.slice(3).every((c) => c.future)).toBe(true);
  });

  it("steps local days across daylight-saving changes in Europe/Berlin", () => {
    env.TZ = "Europe/Berlin";
    expect(new Date(2026, 2, 29, 12).getTimezoneOffset()).toBe(-120); // the zone really applies
    const cases: [Date, string][] = [
      [new Date(2026, 3, 1, 0, 30), "2026-03-29"],
      [new Date(2026, 9, 28, 23, 30), "2026-10-25"],
    ];
    for (const [today, change] of cases) {
      const days = calendar([], today).flat().map((c) => c.day);
      expect(new Set(days).size).toBe(182);
      for (let i = 1; i < days.length; i++) {
        const [a, b] = [days[i - 1], days[i]].map((d) => Date.UTC(+d.slice(0, 4), +d.slice(5, 7) - 1, +d.slice(8)));
        expect(b - a).toBe(86_400_000);
      }
      expect(days).toContain(change);
      expect(days).toContain(dayKey(today));
    }
    expect(streaks(["2026-03-28", "2026-03-29", "2026-03-30"], new Date(2026, 2, 30, 0, 15))).toEqual({ current: 3, longest: 3 });
  });
});

describe("circuits", () => {
  const t = (game: string, track: string | null, firstBestMs: number | null, bestLapMs: number | null): TrackStats => ({
    game, track, laps: 1, distanceKm: 1, drivingMs: 1, sessions: 1, bestLapMs, firstBestMs, lastDriven: 0,
  });

  it("counts a track name once across games and an absent track once per game", () => {
    expect(distinctCircuits([t("f1_24", "Monza", null, null), t("f1_25", "Monza", null, null), t("forza_horizon", null, null, null), t("acc", null, null, null)])).toBe(3);
  });

  it("picks the largest gain and ignores circuits without one", () => {
    const tracks = [t("f1_25", "Monza", 81_000, 80_000), t("f1_25", "Spa", 110_000, 107_500), t("f1_25", "Imola", 90_000, 90_000), t("acc", "Spa", null, 100_000)];
    expect(mostImproved(tracks)?.track).toBe("Spa");
    expect(mostImproved([t("f1_25", "Imola", 90_000, 90_000)])).toBeNull();
  });
});
