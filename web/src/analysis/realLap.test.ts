// A real lap: Forza Motorsport 7, the trace the program stores for the "Dash" packet capture in
// tests/fixtures/forza (the Forza end-to-end C++ test checks the fixture against it and rewrites it).
import { describe, expect, it } from "vitest";
import fixtureText from "./fixtures/fm7-lap.json?raw";
import { buildChartRows, deltaRate } from "./charts";
import { coachTips } from "./coaching";
import { BRAKE_ON, compareCorners, cornerMetrics, detectCorners } from "./corners";
import { firstAtOrAfter, interpolateAt, lapDelta } from "./interpolate";
import { segmentTable } from "./laps";
import { cornerConsistency, measurableLaps } from "./session";
import { colorPieces, layoutTrace, viewBoxFor } from "./trackMapGeometry";
import type { LapDetail, LapTrace } from "./types";

const trace = JSON.parse(fixtureText) as LapTrace;
/** The game's own time for this lap. */
const LAP_TIME_MS = 64297;
const detail = (tr: LapTrace, id: number, lapTimeMs = LAP_TIME_MS): LapDetail => ({
  lap: { id, lapTimeMs, kind: "flying", valid: true },
  trace: tr,
});

/** The same lap driven slower by a fraction between two distances. */
function slowerBetween(from: number, to: number, fraction: number, tr: LapTrace = trace): LapTrace {
  const t = Array.from(tr.t);
  let lost = 0;
  for (let i = 1; i < t.length; i++) {
    const d = tr.d[i];
    if (d > from && d <= to) lost += (tr.t[i] - tr.t[i - 1]) * fraction;
    t[i] = tr.t[i] + Math.round(lost);
  }
  return { ...tr, t };
}

/** The same lap driven 2 % slower from 1100 m to 1300 m (the second braking zone). */
const slowerInT2: LapTrace = slowerBetween(1100, 1300, 0.02);

/** Where a run of the brake above BRAKE_ON that costs at least this much speed begins, km/h. */
const ZONE_DROP_KPH = 15;

/** The distances where the trace's braking zones begin: brake runs that cost real speed. */
function brakingZones(tr: LapTrace): number[] {
  return brakeRuns(tr)
    .filter(([i, j]) => tr.speed[i] - tr.speed[j] >= ZONE_DROP_KPH)
    .map(([i]) => tr.d[i]);
}

/** Index ranges [first, last] of the runs of the brake above BRAKE_ON. */
function brakeRuns(tr: LapTrace): [number, number][] {
  const runs: [number, number][] = [];
  for (let i = 0; i < tr.brake.length; i++) {
    if (!(tr.brake[i] > BRAKE_ON)) continue;
    if (runs.length > 0 && runs[runs.length - 1][1] === i - 1) runs[runs.length - 1][1] = i;
    else runs.push([i, i]);
  }
  return runs;
}

/** The lap with only its braking zones: every brush and dab taken out. */
function withoutBrushes(tr: LapTrace): LapTrace {
  const brake = Array.from(tr.brake);
  for (const [i, j] of brakeRuns(tr)) {
    if (tr.speed[i] - tr.speed[j] < ZONE_DROP_KPH) for (let k = i; k <= j; k++) brake[k] = 0;
  }
  return { ...tr, brake };
}

/** The coach's texts about where to brake and how hard. */
const BRAKING_ADVICE = /Brake later|You brake|instead of braking|Brakes \d+ m later|Brake harder/;

describe("a real Forza Motorsport 7 lap", () => {
  it("is a full lap sampled a metre or more apart", () => {
    expect(trace.d).toHaveLength(2089);
    expect(trace.d[trace.d.length - 1]).toBe(2793.9001);
    for (let i = 1; i < trace.d.length; i++) expect(trace.d[i] - trace.d[i - 1]).toBeGreaterThanOrEqual(0.95);
  });

  it("has four corners, at its four braking zones", () => {
    const corners = detectCorners(trace);
    expect(corners).toEqual([
      { start: 309.6, apex: 374.80002, end: 534.80002 },
      { start: 823.2, apex: 1194.3, end: 1354.3 },
      { start: 1484.9, apex: 1581.7001, end: 1741.7001 },
      { start: 1906.8, apex: 2199.9001, end: 2359.9001 },
    ]);
    const metrics = corners.map((c) => cornerMetrics(trace, c.start, c.end));
    // Apex speeds 150, 87, 96 and 88 km/h after full braking from 195 to 221 km/h.
    expect(metrics.map((m) => Math.round(m.minSpeed))).toEqual([150, 87, 96, 88]);
    expect(metrics.map((m) => Math.round(m.entrySpeed))).toEqual([197, 221, 194, 195]);
    expect(metrics.map((m) => m.brakePeak)).toEqual([100, 100, 100, 100]);
    // Each brake point starts the braking zone that leads into its apex; the brushes at 825 and
    // 882 m before T2, and the braking for the kink at 1908 m before T4, are not T2's or T4's.
    expect(metrics.map((m) => m.brakePoint)).toEqual([311, 1085.8, 1486.4, 2064.2]);
    const zones = brakingZones(trace);
    expect(zones).toEqual([311, 1085.8, 1486.4, 1908.3, 2064.2]);
    corners.forEach((c, k) => {
      const lastZoneBeforeApex = zones.filter((z) => z >= c.start && z < c.apex).at(-1);
      expect(metrics[k].brakePoint).toBe(lastZoneBeforeApex);
    });
  });

  it("coaches nothing about braking where both laps brake at the same place", () => {
    const clean = withoutBrushes(trace);
    const pairs: [LapTrace, LapTrace][] = [
      [trace, trace],
      [slowerInT2, clean],
      [slowerBetween(1100, 1300, 0.02, clean), trace],
    ];
    for (const [a, b] of pairs) {
      const { tips } = coachTips(compareCorners(a, b));
      const said = tips.flatMap((t) => [t.title, ...t.details]);
      expect(said.filter((x) => BRAKING_ADVICE.test(x))).toEqual([]);
    }
    // The coach still speaks about the corner where time was lost.
    expect(coachTips(compareCorners(slowerInT2, clean)).tips[0]).toMatchObject({ kind: "loss", corner: 1 });
  });

  it("measures the brake points' spread on the braking zones, not on the brushes", () => {
    // The same lap four times: as driven, without its brushes, and with the brushes further on.
    const clean = withoutBrushes(trace);
    const brushesMovedBy = (by: number): LapTrace => {
      const brake = Array.from(clean.brake);
      Array.from(trace.brake).forEach((v, i) => {
        if (v === clean.brake[i]) return;
        const k = firstAtOrAfter(trace, trace.d[i] + by);
        brake[k] = Math.max(brake[k], v);
      });
      return { ...trace, brake };
    };
    const laps = [trace, clean, brushesMovedBy(30), brushesMovedBy(60)].map((tr, i) => detail(tr, i + 1));
    const c = cornerConsistency(measurableLaps(laps))!;
    expect(c.rows.map((r) => r.brakeSd)).toEqual([0, 0, 0, 0]);
  });

  it("splits into four segments whose times add up to the lap time", () => {
    const table = segmentTable([detail(trace, 1)], detail(trace, 1), false);
    expect(table.segments.map((s) => [s.start, s.end])).toEqual([
      [0, 823.2],
      [823.2, 1484.9],
      [1484.9, 1906.8],
      [1906.8, 2793.9001],
    ]);
    expect(table.times[0].reduce((s, x) => s + x, 0)).toBeCloseTo(LAP_TIME_MS, 6);
    expect(table.theoreticalMs).toBeCloseTo(LAP_TIME_MS, 6);
  });

  it("finds the time lost against a slower copy in the corner where it was lost", () => {
    const slow = detail(slowerInT2, 2, LAP_TIME_MS + (slowerInT2.t[2088] - trace.t[2088]));
    const corners = compareCorners(slowerInT2, trace);
    const lost = corners.map((c) => Math.round(c.timeLostMs ?? NaN));
    expect(lost[0]).toBe(0);
    expect(lost[1]).toBeGreaterThan(40);
    expect(lost[2]).toBe(0);
    const { tips, potentialMs } = coachTips(corners);
    expect(tips[0]).toMatchObject({ kind: "loss", corner: 1, title: `T2: losing ${(lost[1] / 1000).toFixed(3)} s` });
    expect(potentialMs).toBeCloseTo(corners[1].timeLostMs!, 6);
    // Lap A's habits come from the real lap: 321 m of coasting, most before the last corner.
    expect(tips.find((t) => t.kind === "habit")).toMatchObject({ title: "321 m of coasting this lap", corner: 3 });

    const table = segmentTable([slow, detail(trace, 1)], detail(trace, 1), false);
    // Equal segments go to the first lap given; only the second differs.
    expect(table.bestLapId).toEqual([2, 1, 2, 2]);
    expect(table.times[0][1] - table.times[1][1]).toBeGreaterThan(40);

    const behind = lapDelta(trace, 1400, interpolateAt(slowerInT2.d, slowerInT2.t, 1400));
    expect(behind).toBeCloseTo(corners[1].timeLostMs!, -1);
    const rate = deltaRate(slowerInT2, trace);
    expect(rate(Array.from(trace.d).findIndex((d) => d > 1200))).toBeGreaterThan(0);
    expect(buildChartRows(slowerInT2, trace)).toHaveLength(1045);
  });

  it("lies flat on the map without turning", () => {
    const geo = layoutTrace(trace)!;
    expect(geo.turned).toBe(false);
    expect(viewBoxFor(geo).w).toBeCloseTo((433 + 593.2) * 1.12, 6);
    expect(colorPieces(trace)).toHaveLength(696); // step 3
  });

  it("measures corner consistency over copies that vary in one corner and at the brake points", () => {
    // Four laps, fastest first as the page sorts them: T2 varies by up to 6 %,
    // T4 by 0.5 %; the slowest lap also brakes about 14 m later into T3.
    const brakeLaterInT3 = (tr: LapTrace): LapTrace => {
      const brake = Array.from(tr.brake);
      for (let i = 0; i < brake.length; i++) if (tr.d[i] >= 1486.4 && tr.d[i] < 1500) brake[i] = 0;
      return { ...tr, brake };
    };
    const traces = [
      trace,
      slowerBetween(1100, 1300, 0.02),
      slowerBetween(1906.8, 2359.9, 0.005, slowerBetween(1100, 1300, 0.04)),
      brakeLaterInT3(slowerBetween(1100, 1300, 0.06)),
    ];
    const laps = traces.map((tr, i) => detail(tr, i + 1, tr.t[tr.t.length - 1]));
    const c = cornerConsistency(measurableLaps(laps))!;
    expect(c.laps).toBe(4);
    // Corners come from the first lap; rows are sorted least consistent first.
    expect(c.rows.map((r) => r.index)).toEqual([1, 3, 0, 2]);
    const byCorner = Object.fromEntries(c.rows.map((r) => [r.index, r]));
    const t2 = traces.map((tr) => interpolateAt(tr.d, tr.t, 1354.3) - interpolateAt(tr.d, tr.t, 823.2));
    const mean = t2.reduce((s, x) => s + x, 0) / 4;
    expect(byCorner[1].timeAvg).toBeCloseTo(mean, 6);
    expect(byCorner[1].bestMs).toBeCloseTo(t2[0], 6);
    expect(byCorner[1].timeSd).toBeCloseTo(Math.sqrt(t2.reduce((s, x) => s + (x - mean) ** 2, 0) / 3), 6);
    expect(byCorner[0].timeSd).toBe(0);
    expect(byCorner[0].apexSpeedSd).toBe(0);
    // Brake points: the same everywhere but T3 on the last lap.
    expect(byCorner[1].brakeSd).toBe(0);
    expect(byCorner[2].brakeSd).toBeGreaterThan(5);
    expect(c.lost).toBeCloseTo(c.rows.reduce((s, r) => s + r.timeAvg - r.bestMs, 0), 6);
    expect(c.lost).toBeGreaterThan(byCorner[1].timeAvg - byCorner[1].bestMs);
    expect(c.lapSd).toBeGreaterThan(0);
  });
});
