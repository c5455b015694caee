import { describe, expect, it } from "vitest";
import { formatClicks } from "../../analysis";
import { defaultCsvName } from "../../lib/shell";
import type { LapDetail, LapRecord, LapTrace } from "../../lib/types";
import {
  analysisQuery,
  comparableReferenceLaps,
  diffTone,
  fixedFloat32,
  formatDistanceTick,
  initialSelection,
  lapCardLine,
  lapCsvText,
  multiLapCandidates,
  multiLapRows,
  multiLapStep,
  parseMenuValue,
  quickReference,
  readAnalysisSearch,
  readBoard,
  readRemoteLap,
  referenceMenu,
  setupComparison,
  timeLostTone,
  toggleSelection,
} from "./model";
import { lapRecord } from "../../test/laps";

const lap = (over: Partial<LapRecord> = {}): LapRecord =>
  lapRecord({
    lapNumber: 5,
    lapTimeMs: 80_123,
    sector1Ms: null,
    sector2Ms: null,
    sector3Ms: null,
    lengthM: 5793,
    createdAt: Date.UTC(2026, 2, 4, 12),
    ...over,
  });

const trace = (d: number[], t: number[], speed = d.map(() => 100)): LapTrace => ({
  d,
  t,
  speed,
  throttle: d.map(() => 1),
  brake: d.map(() => 0),
  steer: d.map(() => 0),
  gear: d.map(() => 5),
  rpm: d.map(() => 9000),
  x: d.map(() => 0),
  z: d.map(() => 0),
});

const detail = (over: Partial<LapDetail> = {}, record: Partial<LapRecord> = {}): LapDetail => ({
  lap: lap(record),
  game: "f1_24",
  track: "Monza",
  car: null,
  setup: null,
  trace: trace([], []),
  ...over,
});

describe("default export name", () => {
  it.each([
    [detail(), "velomark-monza-lap5-80123ms.csv"],
    [detail({ track: "Circuit de Spa-Francorchamps — Été 2024" }), "velomark-circuit-de-spa-francorchamps-t-2024-lap5-80123ms.csv"],
    [detail({ track: "  Red Bull Ring  " }), "velomark--red-bull-ring--lap5-80123ms.csv"],
    [detail({ track: null, game: "acc" }), "velomark-acc-lap5-80123ms.csv"],
    [detail({}, { source: "rival" }), "velomark-monza-rival-80123ms.csv"],
  ])("%#", (d, want) => expect(defaultCsvName(d)).toBe(want));
});

describe("corner difference tones", () => {
  it.each([
    [2.5, true, "good"],
    [2, true, "neutral"],
    [-2.5, true, "bad"],
    [-2.5, false, "good"],
    [3, false, "bad"],
    [null, true, "neutral"],
  ] as const)("%s better-when-positive=%s", (d, pos, want) => expect(diffTone(d, pos)).toBe(want));

  it.each([
    [21, "bad"],
    [20, "neutral"],
    [-20, "neutral"],
    [-21, "good"],
    [undefined, "neutral"],
  ] as const)("time lost %s ms", (ms, want) => expect(timeLostTone(ms)).toBe(want));
});

describe("distance ticks", () => {
  it.each([
    [0, "0"],
    [999.6, "1000"],
    [1000, "1.0k"],
    [2450, "2.5k"],
  ])("%s", (m, want) => expect(formatDistanceTick(m)).toBe(want));
});

describe("search keys", () => {
  const read = (q: string) => readAnalysisSearch(new URLSearchParams(q));
  it.each([
    ["a=12&b=7&corner=3", { a: 12, b: 7, corner: 3 }],
    ["a=12abc&b=&corner=-1", {}],
    ["a=1.5&b=0x10", { b: 16 }],
    ["a=3&rb=9&lg=4&fr=1", { a: 3, rb: 9, lg: 4, fr: true }],
    ["a=3&rb=9&fr=true", { a: 3, rb: 9, fr: true }],
    ["a=3&rb=9&fr=yes", { a: 3, rb: 9 }],
    ["a=3&lg=4&fr=1", { a: 3 }],
  ])("%s", (q, want) => expect(read(q)).toEqual(want));

  it("writes the keys back in a fixed order, the flag as 1", () => {
    expect(analysisQuery({ corner: 2, rb: 9, a: 3, fr: true })).toBe("?a=3&rb=9&fr=1&corner=2");
    expect(analysisQuery({})).toBe("");
  });
});

describe("reference menu", () => {
  const rival = lap({ id: 20, source: "rival", driver: "Max", lapTimeMs: 79_500, lapNumber: 5 });
  const ghost = lap({ id: 21, source: "pb_ghost", driver: null, lapTimeMs: 79_900 });
  const session = [lap({ id: 2, lapNumber: 2, kind: "out", valid: false, lapTimeMs: 95_000 }), lap({ id: 3, lapNumber: 3 })];
  const board = [{ lapId: 900, rank: 1, driver: { displayName: "Ana", handle: "ana" }, lapTimeMs: 78_001, car: "Ferrari" }];
  const date = () => "4 Mar";

  it("lists the groups in order, each only when it has entries", () => {
    const menu = referenceMenu({
      defaultRefMs: 80_000,
      board,
      referenceLaps: [rival, ghost],
      sessionLaps: session,
      previousRuns: [lap({ id: 40, kind: "sprint", lapTimeMs: 151_200 })],
      date,
    });
    expect(menu.empty).toEqual({ value: "", label: "Personal best · 1:20.000" });
    expect(menu.groups).toEqual([
      { label: "Other drivers (leaderboard)", options: [{ value: "p:900", label: "P1 · Ana · 1:18.001 · Ferrari" }] },
      {
        label: "Ghosts & rivals",
        options: [
          { value: "20", label: "Rival · Max · 1:19.500" },
          { value: "21", label: "PB ghost · ? · 1:19.900" },
        ],
      },
      {
        label: "This session",
        options: [
          { value: "2", label: "Lap 2 · 1:35.000 (out lap) (invalid)" },
          { value: "3", label: "Lap 3 · 1:20.123" },
        ],
      },
      { label: "Previous runs on this route", options: [{ value: "40", label: "2:31.200 · 4 Mar" }] },
    ]);
    expect(menu.selected).toBe("");
  });

  it("reads — none — without a default reference and leaves empty groups out", () => {
    const menu = referenceMenu({ defaultRefMs: null, board: [], referenceLaps: [], sessionLaps: session, previousRuns: [], b: 3 });
    expect(menu.empty.label).toBe("— none —");
    expect(menu.groups.map((g) => g.label)).toEqual(["This session"]);
    expect(menu.selected).toBe("3");
  });

  it("shows a leaderboard reference before an own one, and a board entry without car or name", () => {
    const menu = referenceMenu({
      defaultRefMs: null,
      board: [{ lapId: 5, rank: 12, driver: null, lapTimeMs: 81_000, car: null }],
      referenceLaps: [],
      sessionLaps: [],
      previousRuns: [],
      b: 3,
      rb: 5,
    });
    expect(menu.selected).toBe("p:5");
    expect(menu.groups[0].options[0].label).toBe("P12 · ? · 1:21.000");
  });

  it.each([
    ["p:77", { rb: 77 }],
    ["12", { b: 12 }],
    ["", {}],
    ["p:x", {}],
    ["12; DROP", {}],
  ])("menu value %s", (v, want) => expect(parseMenuValue(v)).toEqual(want));

  it("offers the first reference lap as quick reference unless it is B", () => {
    expect(quickReference([rival, ghost], null)).toEqual({ lap: rival, label: "vs rival", title: "Rival · Max · 1:19.500" });
    expect(quickReference([ghost], 3)?.label).toBe("vs PB ghost");
    expect(quickReference([rival], 20)).toBeNull();
    expect(quickReference([], null)).toBeNull();
  });
});

describe("lap card line", () => {
  it.each([
    [lap(), "Ferrari", null, "Lap 5 · Ferrari"],
    [lap({ valid: false }), null, "Personal best", "Personal best · Lap 5 · Unknown car · invalid"],
    [lap({ source: "rival", driver: "Max" }), null, null, "Rival · Max"],
    [lap({ source: "pb_ghost" }), null, null, "In-game PB ghost · unknown driver"],
  ])("%#", (l, car, note, want) => expect(lapCardLine(l, car, note)).toBe(want));
});

describe("reference laps", () => {
  const a = lap({ id: 1, sessionId: 10 });
  const listed = [a, lap({ id: 2, sessionId: 10, source: "rival" }), lap({ id: 3, sessionId: 11, source: "pb_ghost" })];

  it.each([
    ["Monza", [2, 3]], // a named track: every session's
    [null, [2]], // no track: lap A's own session only
  ])("at %s → laps %j", (track, ids) => {
    expect(comparableReferenceLaps(listed, a, track).map((l) => l.id)).toEqual(ids);
  });
});

describe("multi-lap comparison", () => {
  const laps = [
    lap({ id: 1, lapTimeMs: 80_000 }),
    lap({ id: 2, lapTimeMs: 79_000, valid: false }),
    lap({ id: 3, lapTimeMs: 79_500, kind: "out" }),
    lap({ id: 4, lapTimeMs: 81_000 }),
    lap({ id: 5, lapTimeMs: 80_500 }),
  ];

  it("lists the session's laps then the reference laps, without lap A or repeats", () => {
    const ghost = lap({ id: 9, source: "pb_ghost" });
    const rivalInSession = lap({ id: 8, source: "rival" });
    expect(multiLapCandidates([...laps, rivalInSession], [ghost, laps[0]], 4).map((l) => l.id)).toEqual([1, 2, 3, 5, 9]);
  });

  it("starts with the two fastest valid flying laps", () => {
    expect(initialSelection(laps)).toEqual([1, 5]);
  });

  it("adds up to four laps and removes a selected one", () => {
    expect(toggleSelection([1, 5], 2)).toEqual([1, 5, 2]);
    expect(toggleSelection([1, 5, 2], 5)).toEqual([1, 2]);
    expect(toggleSelection([1, 2, 3, 4], 5)).toEqual([1, 2, 3, 4]);
  });

  it.each([
    [0, 1],
    [700, 1],
    [701, 2],
    [1400, 2],
    [1401, 3],
    [5400, 8],
  ])("samples %i → every %i-th row", (n, k) => expect(multiLapStep(n)).toBe(k));

  it("samples lap A and gives each lap its speed and gap where its trace reaches", () => {
    const n = 1401;
    const d = Array.from({ length: n }, (_, i) => i);
    const a = trace(d, d.map((x) => x * 10));
    const slower = trace([0, 1400], [0, 15_400], [90, 90]);
    const short = trace([0, 500], [0, 4_000], [120, 120]);
    const rows = multiLapRows(a, [slower, short]);
    expect(rows).toHaveLength(467); // every 3rd of 1401 samples
    expect(rows[1]).toEqual({ d: 3, speedA: 100, s0: 90, g0: (33 - 30) / 1000, s1: 120, g1: (24 - 30) / 1000 });
    const far = rows.find((r) => r.d === 999)!;
    expect(far.s0).toBe(90);
    expect(far.g0).toBeCloseTo((10_989 - 9_990) / 1000, 9);
    expect("s1" in far).toBe(false);
    expect("g1" in far).toBe(false);
  });
});

describe("setup comparison", () => {
  const base = {
    frontWing: 5, rearWing: 7, diffOnThrottle: 60, diffOffThrottle: 55, frontCamber: -3.5, rearCamber: -2, frontToe: 0.05,
    rearToe: 0.2, frontSuspension: 20, rearSuspension: 10, frontAntiRollBar: 8, rearAntiRollBar: 5, frontRideHeight: 22,
    rearRideHeight: 48, brakePressure: 95, brakeBias: 56, engineBraking: 50, tyrePressures: [22.5, 22.6, 21, 21.1], ballast: 6,
    fuelLoad: 12.5,
  };

  it("lists only the differing fields with clicks from A to B", () => {
    const c = setupComparison(base, { ...base, rearWing: 9, frontCamber: -3.2, ballast: 2 })!;
    expect(c.hint).toBe("2 settings differ between lap A and B");
    expect(c.rows.map((r) => [r.field.label, r.a, r.b, formatClicks(r.clicks)])).toEqual([
      ["Rear wing", "7", "9", "+2"],
      ["Front camber", "-3.50°", "-3.20°", "+3"],
    ]);
  });

  it("says so when both laps used the same setup, or only one has one", () => {
    expect(setupComparison(base, { ...base, ballast: 9 })).toEqual({ hint: "Both laps used the same setup", rows: [] });
    expect(setupComparison(base, { ...base, brakeBias: 57 })!.hint).toBe("1 setting differ between lap A and B");
    const one = setupComparison(null, base)!;
    expect(one.hint).toBe("Setup data only available for one of the laps");
    expect(one.rows).toHaveLength(22);
    expect(one.rows[0]).toMatchObject({ a: "—", b: "5", clicks: null });
    expect(setupComparison(null, null)).toBeNull();
  });
});

describe("in-page CSV", () => {
  it("writes the program's format, with CR and LF of names turned into blanks", () => {
    const d = detail(
      { game: "f1_24", track: "Mon\r\nza", trace: { ...trace([0, 10.25], [0, 250]), steer: [-0.0004, 0.5], rpm: [7250.4, 7300.6], x: [1.25, -2], z: [3, 4] } },
      { lapNumber: 5, lapTimeMs: 80_123, valid: false },
    );
    expect(lapCsvText(d)).toBe(
      "# Velomark lap export: f1_24 Mon  za lap 5 80123 ms (invalid)\n" +
        "distance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z\n" +
        "0.0,0,100.0,1.000,0.000,-0.000,5,7250,1.2,3.0\n" +
        "10.2,250,100.0,1.000,0.000,0.500,5,7301,-2.0,4.0\n",
    );
  });

  it.each([
    [0.0625, 3, "0.062"],
    [0.0635, 3, "0.064"],
    [0.15, 1, "0.2"],
    [2.5, 0, "2"],
    [-0.0004, 3, "-0.000"],
    [-0, 1, "-0.0"],
    [123456.7, 1, "123456.7"],
    [1e20, 1, "100000002004087734272.0"],
    [NaN, 1, "NaN"],
    [-Infinity, 1, "-inf"],
  ])("writes %s with %i decimals as %s", (v, d, want) => expect(fixedFloat32(v, d)).toBe(want));

  it("names an absent track and writes only the two head lines for an empty trace", () => {
    expect(lapCsvText(detail({ track: null }))).toBe(
      "# Velomark lap export: f1_24 unknown track lap 5 80123 ms\ndistance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z\n",
    );
  });
});

describe("cloud answers", () => {
  it("reads a lap answer and refuses other shapes", () => {
    const d = detail({ trace: trace([0, 1], [0, 10]) });
    expect(readRemoteLap({ lap: d, driver: { handle: "ana", displayName: "Ana" } })).toEqual({
      detail: d,
      driver: { handle: "ana", displayName: "Ana" },
    });
    expect(readRemoteLap({ lap: { lap: d.lap } })).toBeNull();
    expect(readRemoteLap("nope")).toBeNull();
    expect(readRemoteLap(null)).toBeNull();
  });

  it("keeps only board entries with a lap id and time", () => {
    expect(readBoard({ entries: [{ lapId: 1, rank: 1, lapTimeMs: 9, driver: "A" }, { lapId: "x" }, null] })).toHaveLength(1);
    expect(readBoard({ entries: "x" })).toEqual([]);
    expect(readBoard(null)).toEqual([]);
  });
});
