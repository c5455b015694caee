import { describe, expect, it } from "vitest";
import { countNoun, intensity, localDay, longDuration, streaks, weekdayName } from "./stats";

const today = new Date(2026, 2, 15, 9, 30); // 15 March 2026, local time
const dayOffset = (n: number) => localDay(new Date(2026, 2, 15 + n, 12));

describe("streaks", () => {
  it.each<[string, number[], number, number]>([
    ["today and yesterday", [0, -1], 2, 2],
    ["only yesterday", [-1], 1, 1],
    ["only two days ago", [-2], 0, 1],
    ["nothing", [], 0, 0],
    ["today after a gap", [0, -2, -3, -4], 1, 3],
    ["a long run earlier", [-1, -10, -11, -12, -13], 1, 4],
  ])("%s", (_name, offsets, current, longest) => {
    expect(streaks(offsets.map(dayOffset), today)).toEqual({ current, longest });
  });

  it("counts over month ends and the clock change, ignoring duplicates and bad days", () => {
    // Days are read at local noon, so a 23- or 25-hour day still counts as one.
    const days = ["2026-03-27", "2026-03-28", "2026-03-29", "2026-03-30", "2026-03-30", "2026-03-31", "2026-04-01", "nonsense"];
    expect(streaks(days, new Date(2026, 3, 1, 23, 59))).toEqual({ current: 6, longest: 6 });
  });
});

describe("intensity", () => {
  it.each([
    [0, 10, 0],
    [-1, 10, 0],
    [8, 10, 1],
    [7.5, 10, 0.7], // 0.75 is not above 0.75
    [5.1, 10, 0.7],
    [5, 10, 0.45],
    [2.6, 10, 0.45],
    [2.5, 10, 0.25],
    [1, 10, 0.25],
    [1, 0, 1], // the largest value counts as at least 1
  ])("%s of %s -> %s", (v, max, want) => {
    expect(intensity(v, max)).toBe(want);
  });
});

describe("formats", () => {
  it.each([
    [1, "lap", "1 lap"],
    [0, "sprint recording", "0 sprint recordings"],
    [3, "day", "3 days"],
  ])("%s %s", (n, noun, want) => {
    expect(countNoun(n, noun)).toBe(want);
  });
  it.each([
    [(10 * 60 + 20) * 60_000, "10h"],
    [(9 * 60 + 40) * 60_000, "9h 40m"],
    [45 * 60_000, "45m"],
    [0, "0m"],
  ])("%s ms -> %s", (ms, want) => {
    expect(longDuration(ms)).toBe(want);
  });
  it("names weekdays from 0 = Sunday", () => {
    expect([0, 1, 2, 3, 4, 5, 6].map(weekdayName)).toEqual(["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"]);
  });
});
