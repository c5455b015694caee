import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { LapRecord, Overview, SessionSummary } from "../../lib/types";
import {
  NO_FILTERS,
  analyseTarget,
  bestSectors,
  chartRange,
  clampTo,
  dayLabel,
  filterSessions,
  filtersActive,
  focusedLap,
  gameOptions,
  groupByDay,
  holdsPersonalBest,
  lapSets,
  lapsColumn,
  parseSessionId,
  personalBestKeys,
  segmentTone,
  toggleTick,
  trackOptions,
  typeOptions,
  wearPoints,
  withGame,
  withoutInvalid,
} from "./model";
import { lapRecord } from "../../test/laps";

const session = (id: number, more: Partial<SessionSummary> = {}): SessionSummary => ({
  id,
  game: "f1_25",
  track: "Silverstone",
  car: "McLaren",
  sessionType: "Time Trial",
  startedAt: 0,
  updatedAt: 0,
  lapCount: 3,
  bestLapMs: 88_000,
  ...more,
});

const SESSIONS = [
  session(1, { game: "forza_horizon", track: null, car: "Toyota GR Supra", sessionType: "Point-to-point", bestLapMs: null }),
  session(2),
  session(3, { game: "acc", track: "Monza", car: "Ferrari 296 GT3", sessionType: null }),
  session(4, { game: "f1_25", track: "Monza", sessionType: "Race" }),
  session(5, { game: "forza_horizon", track: "Goliath", car: "Ford GT", sessionType: "Road racing" }),
];

describe("list filters", () => {
  it("offers games in first-seen order, circuits of the chosen game and session types sorted", () => {
    expect(gameOptions(SESSIONS)).toEqual(["forza_horizon", "f1_25", "acc"]);
    expect(trackOptions(SESSIONS, null)).toEqual(["Goliath", "Horizon circuit", "Monza", "Silverstone"]);
    expect(trackOptions(SESSIONS, "f1_25")).toEqual(["Monza", "Silverstone"]);
    expect(typeOptions(SESSIONS)).toEqual(["Point-to-point", "Race", "Road racing", "Session", "Time Trial"]);
  });

  it.each<[string, Partial<typeof NO_FILTERS>, number[]]>([
    ["nothing set", {}, [1, 2, 3, 4, 5]],
    ["a game", { game: "f1_25" }, [2, 4]],
    ["a circuit label of an absent track", { track: "Horizon circuit" }, [1]],
    ["a circuit across games", { track: "Monza" }, [3, 4]],
    ["an absent session type as Session", { sessionType: "Session" }, [3]],
    ["search in the car, any case", { search: "  ferrari " }, [3]],
    ["search in the game label", { search: "horizon" }, [1, 5]],
    ["search in the session type", { search: "point" }, [1]],
    ["search and game together", { search: "monza", game: "acc" }, [3]],
    ["search that matches nothing", { search: "nürburgring" }, []],
    ["blank search", { search: "   " }, [1, 2, 3, 4, 5]],
  ])("%s", (_name, f, ids) => {
    expect(filterSessions(SESSIONS, { ...NO_FILTERS, ...f }).map((s) => s.id)).toEqual(ids);
  });

  it("choosing a game resets the circuit; Clear shows while anything is set", () => {
    const f = { ...NO_FILTERS, track: "Monza", sessionType: "Race" };
    expect(withGame(f, "acc")).toEqual({ ...f, game: "acc", track: null });
    expect(filtersActive(NO_FILTERS)).toBe(false);
    expect(filtersActive({ ...NO_FILTERS, search: " " })).toBe(false);
    expect(filtersActive({ ...NO_FILTERS, search: "x" })).toBe(true);
    expect(filtersActive({ ...NO_FILTERS, sessionType: "Race" })).toBe(true);
  });

  it("point-to-point sessions have no lap count", () => {
    expect(lapsColumn(SESSIONS[0])).toBe("\u2014");
    expect(lapsColumn(SESSIONS[1])).toBe("3");
  });

  it("marks the sessions whose best lap is a personal best", () => {
    const overview = {
      personalBests: [{ game: "f1_25", track: "Silverstone", car: null, lapId: 9, sessionId: 2, lapTimeMs: 88_000, setAt: 0 }],
    } as unknown as Overview;
    const keys = personalBestKeys(overview);
    expect(holdsPersonalBest(SESSIONS[1], keys)).toBe(true);
    expect(holdsPersonalBest({ ...SESSIONS[1], bestLapMs: 88_001 }, keys)).toBe(false);
    expect(holdsPersonalBest(SESSIONS[3], keys)).toBe(false); // same time, other session
    expect(holdsPersonalBest(SESSIONS[0], personalBestKeys(undefined))).toBe(false);
  });
});

describe("day groups across midnight", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  // 2026-03-10 00:30 in Berlin is 2026-03-09 23:30 UTC and 2026-03-09 16:30 in Los Angeles
  // (daylight saving time began there the day before).
  const now = Date.UTC(2026, 2, 9, 23, 30);
  const cases: [string, number, string, string][] = [
    // zone, instant, label in that zone, comment
    ["Europe/Berlin", Date.UTC(2026, 2, 9, 23, 5), "Today", "00:05 local, after midnight"],
    ["Europe/Berlin", Date.UTC(2026, 2, 9, 22, 55), "Yesterday", "23:55 local the day before"],
    ["Europe/Berlin", Date.UTC(2026, 2, 8, 22, 55), "Sunday, March 8", "two local days back"],
    ["America/Los_Angeles", Date.UTC(2026, 2, 9, 23, 5), "Today", "16:05 local"],
    ["America/Los_Angeles", Date.UTC(2026, 2, 9, 6, 59), "Yesterday", "23:59 local the day before (PDT)"],
    ["America/Los_Angeles", Date.UTC(2026, 2, 9, 7, 0), "Today", "00:00 local"],
  ];
  it.each(cases)("%s at %d: %s (%s)", (zone, at, want) => {
    vi.stubEnv("TZ", zone);
    expect(dayLabel(at, now)).toBe(want);
  });

  it("keeps list order inside a group and orders groups by their first session", () => {
    vi.stubEnv("TZ", "Europe/Berlin");
    const list = [
      session(10, { startedAt: Date.UTC(2026, 2, 9, 23, 5) }), // today
      session(11, { startedAt: Date.UTC(2026, 2, 9, 10, 0) }), // yesterday
      session(12, { startedAt: Date.UTC(2026, 2, 9, 23, 10) }), // today again
      session(13, { startedAt: Date.UTC(2026, 2, 9, 12, 0) }), // yesterday
    ];
    const groups = groupByDay(list, now);
    expect(groups.map((g) => [g.label, g.sessions.map((s) => s.id)])).toEqual([
      ["Today", [10, 12]],
      ["Yesterday", [11, 13]],
    ]);
    vi.stubEnv("TZ", "America/Los_Angeles");
    // In Los Angeles all four started on the 9th, which is today there.
    expect(groupByDay(list, now).map((g) => [g.label, g.sessions.length])).toEqual([["Today", 4]]);
  });
});

let nextId = 1;
const lap = (lapNumber: number, more: Partial<LapRecord> = {}): LapRecord => lapRecord({ id: nextId++, lapNumber, ...more });

describe("session page laps", () => {
  const laps = [
    lap(1, { kind: "out", lapTimeMs: 99_000 }),
    lap(2, { lapTimeMs: 89_000, valid: false }),
    lap(3, { lapTimeMs: 90_500 }),
    lap(3, { lapTimeMs: 88_000, source: "pb_ghost", driver: null }),
    lap(4, { lapTimeMs: 90_100 }),
  ];

  it("shows valid player laps unless invalid ones are asked for", () => {
    const off = lapSets(laps, false);
    expect(off.shown.map((l) => l.lapNumber)).toEqual([1, 3, 4]);
    expect(off.invalidCount).toBe(1);
    expect(off.ghosts.map((l) => l.source)).toEqual(["pb_ghost"]);
    expect(off.fastest?.lapTimeMs).toBe(90_100);
    const on = lapSets(laps, true);
    expect(on.shown.map((l) => l.lapNumber)).toEqual([1, 2, 3, 4]);
    expect(on.fastest?.lapTimeMs).toBe(90_100); // an invalid lap is never the fastest
  });

  it("focuses the chosen lap, else the fastest, else the last shown", () => {
    const { shown, fastest } = lapSets(laps, false);
    expect(focusedLap(shown, shown[0].id, fastest)?.lapNumber).toBe(1);
    expect(focusedLap(shown, 12345, fastest)?.lapNumber).toBe(4);
    const outOnly = lapSets([lap(1, { kind: "out" }), lap(2, { kind: "in" })], false);
    expect(focusedLap(outOnly.shown, null, outOnly.fastest)?.lapNumber).toBe(2);
    expect(focusedLap([], null, null)).toBeNull();
  });

  it("ticking 3, 5 and 7 leaves 5 as A and 7 as B; ticking again unticks", () => {
    let t: number[] = [];
    for (const id of [3, 5, 7]) t = toggleTick(t, id);
    expect(t).toEqual([5, 7]);
    expect(toggleTick(t, 5)).toEqual([7]);
    expect(toggleTick(toggleTick(t, 5), 9)).toEqual([7, 9]);
    expect(analyseTarget(t, 1)).toBe("/analysis?a=5&b=7");
    expect(analyseTarget([7], 1)).toBe("/analysis?a=7");
    expect(analyseTarget([], 1)).toBe("/analysis?a=1");
    expect(analyseTarget([], null)).toBeNull();
  });

  it("turning invalid laps off drops their ticks and their focus", () => {
    const invalid = laps[1];
    expect(withoutInvalid(laps, [laps[2].id, invalid.id], invalid.id)).toEqual({ ticked: [laps[2].id], focusedId: null });
    expect(withoutInvalid(laps, [laps[2].id], laps[4].id)).toEqual({ ticked: [laps[2].id], focusedId: laps[4].id });
  });

  it("purple sectors come from valid flying laps only", () => {
    const l = [
      lap(1, { sector1Ms: 29_000, kind: "out" }),
      lap(2, { sector1Ms: 29_500, valid: false }),
      lap(3, { sector1Ms: 30_100, sector2Ms: 29_900, sector3Ms: null }),
      lap(4, { sector1Ms: 30_000, sector2Ms: 31_000, sector3Ms: 0 }),
    ];
    expect(bestSectors(l)).toEqual([30_000, 29_900, null]);
  });

  it("wear points need at least two laps with four values", () => {
    expect(wearPoints([lap(1, { tyreWear: [1, 2, 3, 4] }), lap(2)])).toEqual([]);
    expect(wearPoints([lap(1, { tyreWear: [1, 2, 3, 4] }), lap(2), lap(3, { tyreWear: [2, 3, 4, 5] })])).toEqual([
      { lap: 1, fl: 1, fr: 2, rl: 3, rr: 4 },
      { lap: 3, fl: 2, fr: 3, rl: 4, rr: 5 },
    ]);
  });
});

describe("chart range", () => {
  it.each<[string, number[], number | null, [number, number]]>([
    ["laps close together", [90_000, 91_250], null, [89.7, 91.5]],
    ["the theoretical best below every lap", [90_000, 91_000], 89_420, [89.1, 91.2]],
    ["an out lap far above is cut at lo + 8 s", [90_000, 131_000], 89_500, [89.2, 97.7]],
    ["one lap", [64_297], null, [63.9, 64.5]],
  ])("%s", (_name, times, tb, want) => {
    const r = chartRange(times, tb)!;
    expect(r[0]).toBeCloseTo(want[0], 9);
    expect(r[1]).toBeCloseTo(want[1], 9);
  });

  it("has no range without laps and clips values to it", () => {
    expect(chartRange([], 1)).toBeNull();
    expect(clampTo(131, [89.2, 97.7])).toBe(97.7);
    expect(clampTo(80, [89.2, 97.7])).toBe(89.2);
    expect(clampTo(90, [89.2, 97.7])).toBe(90);
  });
});

describe("tones and route ids", () => {
  it.each<[number | null, "bad" | "pb" | "muted"]>([
    [0.4, "pb"],
    [0.6, "muted"],
    [-0.6, "pb"],
    [5, "muted"],
    [5.1, "bad"],
    [null, "muted"],
    [NaN, "muted"],
  ])("%s ms", (ms, segTone) => {
    expect(segmentTone(ms)).toBe(segTone);
  });

  it.each<[string | undefined, number | null]>([
    ["42", 42],
    ["999999", 999999],
    ["abc", null],
    ["12abc", null],
    ["1.5", null],
    ["-3", null],
    ["", null],
    [undefined, null],
    ["1e3", null],
  ])("%s -> %s", (param, id) => {
    expect(parseSessionId(param)).toBe(id);
  });
});

beforeEach(() => {
  nextId = 1;
});
