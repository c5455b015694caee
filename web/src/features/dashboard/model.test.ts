import { describe, expect, it } from "vitest";
import { activityBars, buildProgressSeries, checklist, progressDomain, spreadTicks } from "./model";
import { formatDateTime } from "../../lib/format";
import { EMPTY_STATUS, type SessionSummary } from "../../lib/types";

const session = (over: Partial<SessionSummary>): SessionSummary => ({
  id: 1,
  game: "f1_25",
  track: "Monza",
  car: null,
  sessionType: null,
  startedAt: 0,
  updatedAt: 0,
  lapCount: 1,
  bestLapMs: 90_000,
  ...over,
});

describe("buildProgressSeries", () => {
  it("keeps a running personal best per game and track, oldest first", () => {
    const series = buildProgressSeries([
      session({ id: 3, startedAt: 3000, bestLapMs: 89_000 }),
      session({ id: 1, startedAt: 1000, bestLapMs: 90_000 }),
      session({ id: 2, startedAt: 2000, bestLapMs: 88_000 }),
    ]);
    expect(series).toHaveLength(1);
    expect(series[0].label).toBe("Monza · F1 25");
    expect(series[0].points.map((p) => [p.best, p.pb])).toEqual([
      [90_000, 90_000],
      [88_000, 88_000],
      [89_000, 88_000],
    ]);
  });

  it("skips sessions without a best lap and orders series by their points", () => {
    const series = buildProgressSeries([
      session({ id: 1, startedAt: 1, game: "acc", track: "Spa" }),
      session({ id: 2, startedAt: 2, game: "forza_horizon", track: "Goliath" }),
      session({ id: 3, startedAt: 3, game: "forza_horizon", track: "Goliath" }),
      session({ id: 4, startedAt: 4, bestLapMs: null }),
      session({ id: 5, startedAt: 5, game: "f1_24", track: "Spa" }),
    ]);
    expect(series.map((s) => [s.label, s.points.length])).toEqual([
      ["Goliath · FH", 2],
      ["Spa · ACC", 1],
      ["Spa · F1 24", 1],
    ]);
  });

  it("gives each session without a track a series of its own, named by its start", () => {
    const at = (h: number) => Date.UTC(2026, 2, 14, h);
    const series = buildProgressSeries([
      session({ id: 1, startedAt: at(9), game: "forza_motorsport", track: null, bestLapMs: 64_298 }),
      session({ id: 2, startedAt: at(10), game: "forza_motorsport", track: "Track #860", bestLapMs: 64_000 }),
      session({ id: 3, startedAt: at(11), game: "forza_motorsport", track: null, bestLapMs: 66_000 }),
      session({ id: 4, startedAt: at(12), game: "forza_motorsport", track: "Track #860", bestLapMs: 65_000 }),
    ]);
    expect(series.map((s) => [s.key, s.label, s.points.map((p) => [p.best, p.pb])])).toEqual([
      ["forza_motorsport:Track #860", "Track #860 · FM", [[64_000, 64_000], [65_000, 64_000]]],
      ["forza_motorsport#1", `Unknown track · FM · ${formatDateTime(at(9))}`, [[64_298, 64_298]]],
      ["forza_motorsport#3", `Unknown track · FM · ${formatDateTime(at(11))}`, [[66_000, 66_000]]],
    ]);
  });
});

describe("checklist", () => {
  it.each([
    ["no status", undefined, ["active", "pending", "pending"]],
    ["bound, nothing arriving", { bound: [20777, 5300] }, ["done", "active", "pending"]],
    ["nothing bound", { bound: [], framesPerSec: 0 }, ["active", "pending", "pending"]],
    ["frames arriving", { bound: [5300], framesPerSec: 60 }, ["done", "done", "active"]],
    ["a lap saved", { bound: [5300], framesPerSec: 60, lapsRecorded: 1 }, ["done", "done", "done"]],
    ["lap saved, frames stopped", { bound: [5300], lapsRecorded: 1 }, ["done", "active", "done"]],
  ])("%s", (_name, over, want) => {
    const status = over ? { ...EMPTY_STATUS, ...over } : undefined;
    expect(checklist(status).steps).toEqual(want);
  });
});

describe("activityBars", () => {
  it("has 28 days ending today, zero where nothing was driven, nothing older", () => {
    const now = Date.UTC(2025, 2, 28, 15, 0, 0);
    const bars = activityBars(
      [
        { day: "2025-02-27", laps: 9 },
        { day: "2025-03-01", laps: 4 },
        { day: "2025-03-28", laps: 2 },
      ],
      now,
    );
    expect(bars).toHaveLength(28);
    expect(bars[0].day).toBe("2025-03-01");
    expect(bars[0].laps).toBe(4);
    expect(bars[27]).toMatchObject({ day: "2025-03-28", laps: 2 });
    expect(bars[1].laps).toBe(0);
    expect(bars.reduce((a, b) => a + b.laps, 0)).toBe(6);
  });
});

describe("progressDomain", () => {
  it.each([
    // A tenth of the spread either side, out to whole tenths.
    { points: [{ best: 80_000, pb: 80_000 }, { best: 90_000, pb: 80_000 }], range: [79_000, 91_000] },
    // At least a quarter second either side, also for a single session.
    { points: [{ best: 80_050, pb: 80_050 }], range: [79_800, 80_300] },
    // The personal best below every session best (a best carried over) still fits.
    { points: [{ best: 81_000, pb: 78_000 }, { best: 81_500, pb: 78_000 }], range: [77_700, 81_800] },
    { points: [], range: [0, 1] },
  ])("$range", ({ points, range }) => {
    expect(progressDomain(points)).toEqual(range);
  });
});

describe("spreadTicks", () => {
  const DAY = 86_400_000;
  it("spreads ticks over the range no closer than the gap, ends included", () => {
    expect(spreadTicks(0, 40 * DAY, 400, 90)).toEqual([0, 10 * DAY, 20 * DAY, 30 * DAY, 40 * DAY]);
    expect(spreadTicks(0, 40 * DAY, 100, 90)).toEqual([0, 40 * DAY]);
  });
  it.each([1.1, 2, 2.5, 3, 7, 9.9, 40])("never names one day twice over %s days on a wide chart", (days) => {
    const t0 = Date.UTC(2026, 2, 28, 0, 30); // over a change to summer time wherever the reader is
    const ticks = spreadTicks(t0, t0 + days * DAY, 800, 90);
    const labels = ticks.map((t) => new Date(t).toDateString());
    expect(new Set(labels).size).toBe(labels.length);
    expect(ticks[0]).toBe(t0);
    expect(ticks.at(-1)).toBe(t0 + days * DAY);
  });
  it("puts one tick in the middle of less than a day, where every tick would name the same day", () => {
    expect(spreadTicks(1000, 3000, 400, 90)).toEqual([2000]);
  });
});
