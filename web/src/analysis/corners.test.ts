import { describe, expect, it } from "vitest";
import { compareCorners, cornerMetrics, detectCorners } from "./corners";
import { distances, dip, traceAt } from "../test/traces";

/** 2 km at 5 m spacing, 150 km/h with one V dip of `depth` at 1000 m. */
const oneDip = (depth: number) => traceAt(distances(2000, 5), (d) => ({ speed: 150 - dip(d, 1000, depth, 200) }));

/** Two 30 km/h dips with apexes `gap` metres apart, one sample a metre. */
const twoDips = (gap: number) =>
  traceAt(distances(2000, 1), (d) => ({
    speed: 150 - Math.max(dip(d, 1000, 30, 75), dip(d, 1000 + gap, 30, 75)),
  }));

describe("detectCorners", () => {
  it.each([
    [12, 1],
    [11.9, 0],
    [40, 1],
  ])("a dip of %s km/h gives %s corner(s)", (depth, count) => {
    expect(detectCorners(oneDip(depth))).toHaveLength(count);
  });

  it("spans a corner from the approach's fastest point to 160 m past the apex", () => {
    // The look-back starts 450 m before the apex: the first of the equal fastest samples wins.
    expect(detectCorners(oneDip(30))).toEqual([{ start: 550, apex: 1000, end: 1160 }]);
  });

  it("needs 20 samples", () => {
    const dips = (n: number) => traceAt(distances((n - 1) * 20, 20), (d) => ({ speed: 150 - dip(d, 200, 50, 100) }));
    expect(detectCorners(dips(19))).toEqual([]);
    expect(detectCorners(dips(20))).toHaveLength(1);
  });

  it.each([
    [150, [{ start: 550, apex: 1000, end: 1160 }]],
    [
      151,
      [
        { start: 550, apex: 1000, end: 1040 },
        { start: 1040, apex: 1151, end: 1311 },
      ],
    ],
  ])("minima %s m apart", (gap, want) => {
    expect(detectCorners(twoDips(gap))).toEqual(want);
  });

  it("cuts the last corner at the end of the trace", () => {
    const tr = traceAt(distances(1100, 5), (d) => ({ speed: 150 - dip(d, 1000, 30, 200) }));
    expect(detectCorners(tr)).toEqual([{ start: 550, apex: 1000, end: 1100 }]);
  });

  it("finds nothing at constant speed and survives distances that run back", () => {
    expect(detectCorners(traceAt(distances(3000, 1), () => ({ speed: 120 })))).toEqual([]);
    const back = traceAt([0, 300, 200, 100, 50, ...distances(2000, 10).map((d) => d + 400)], (d, i) => ({
      speed: i < 5 ? 60 : 150 - dip(d, 1400, 40, 200),
    }));
    expect(detectCorners(back).map((c) => c.apex)).toContain(1400);
  });
});

describe("cornerMetrics", () => {
  // 10 m spacing: brake from 100 m, coast 160–200 m, apex at 200 m, part throttle, full from 260 m.
  const tr = traceAt(distances(500, 10), (d) => {
    const speed = d <= 200 ? 200 - (d / 200) * 100 : 100 + (d - 200) * 0.4;
    if (d >= 100 && d < 160) return { speed, throttle: 0, brake: d === 120 ? 0.6 : 0.3 };
    if (d >= 160 && d <= 200) return { speed, throttle: 0, brake: 0 };
    if (d > 200 && d < 260) return { speed, throttle: 0.5, brake: 0 };
    return { speed, throttle: 1, brake: 0 };
  });

  it("measures braking, apex, throttle, exit and coasting", () => {
    expect(cornerMetrics(tr, 50, 305)).toEqual({
      brakePoint: 100,
      brakePeak: 60,
      entrySpeed: 175,
      minSpeed: 100,
      apex: 200,
      throttleOn: 260,
      exitSpeed: 142,
      coastM: 50, // five coasting samples, 160 to 200 m, 10 m each
    });
  });

  it("has no brake point for a lift and no throttle point beyond 40 samples past the span", () => {
    const lift = traceAt(distances(1000, 1), (d) => ({ speed: 150 - dip(d, 300, 30, 100), throttle: d < 900 ? 0.3 : 1 }));
    const m = cornerMetrics(lift, 200, 400);
    expect(m.brakePoint).toBeNull();
    expect(m.throttleOn).toBeNull();
    expect(cornerMetrics(lift, 200, 860).throttleOn).toBe(900);
  });

  it("gives empty figures for an empty trace", () => {
    const m = cornerMetrics(traceAt([], () => ({ speed: 0 })), 0, 100);
    expect(m.brakePoint).toBeNull();
    expect(m.minSpeed).toBeNaN();
  });
});

describe("the brake point", () => {
  type Range = readonly [number, number];
  /** 200 km/h down to a 100 km/h apex at 1000 m between 800 and 1000 m, one sample a metre. */
  const braking = (d: number) => (d < 800 ? 200 : d <= 1000 ? 200 - (d - 800) / 2 : 100 + (d - 1000) / 4);
  /** A lift: 190 km/h, a 10 km/h dip at 600 m, back to 200 km/h by 800 m, 150 km/h at the apex. */
  const lift = (d: number) => (d < 800 ? 200 - dip(d, 600, 10, 100) : d <= 1000 ? 200 - (d - 800) / 4 : 150 + (d - 1000) / 4);
  const lap = (speed: (d: number) => number, brakes: readonly Range[]) =>
    traceAt(distances(1300, 1), (d) => {
      const on = brakes.some(([from, to]) => d >= from && d <= to);
      return { speed: speed(d), brake: on ? 0.8 : 0.05, throttle: on ? 0 : 1 };
    });

  it.each<[string, (d: number) => number, Range[], number | null]>([
    ["one run into the apex", braking, [[800, 990]], 800],
    ["braking down to the apex sample itself", braking, [[850, 1000]], 850],
    ["a brush 200 m before the braking zone", braking, [[600, 605], [800, 990]], 800],
    ["the pedal dipping for 9 m within the run", braking, [[800, 850], [860, 990]], 800],
    ["a gap of 12 m: two runs", braking, [[800, 850], [863, 990]], 863],
    ["braking that ends 120 m early, then a coast down to the apex", braking, [[800, 880]], 800],
    ["already braking where the span starts", braking, [[400, 990]], 500],
    ["a brush, then speeding up into a corner taken with a lift", lift, [[595, 600]], null],
    ["no braking at all", lift, [], null],
  ])("%s", (_, speed, brakes, want) => {
    expect(cornerMetrics(lap(speed, brakes), 500, 1160).brakePoint).toBe(want);
  });

  it("ignores braking after the apex and before the span", () => {
    expect(cornerMetrics(lap(braking, [[300, 400], [1010, 1100]]), 500, 1160).brakePoint).toBeNull();
  });
});

describe("compareCorners", () => {
  const fast = traceAt(distances(2000, 5), (d) => ({ speed: 150 - dip(d, 1000, 40, 200) }));
  const slow = traceAt(distances(2000, 5), (d) => ({ speed: 150 - dip(d, 1000, 60, 200) }));

  it("gives the time lost in the corner, positive for the slower lap", () => {
    const [c] = compareCorners(slow, fast);
    expect(c.index).toBe(0);
    expect(c.b?.minSpeed).toBe(110);
    expect(c.a.minSpeed).toBe(90);
    expect(c.timeLostMs).toBeGreaterThan(300);
    const [back] = compareCorners(fast, slow);
    expect(back.timeLostMs).toBeCloseTo(-(c.timeLostMs as number), 6);
  });

  it("has no reference figures for a corner beyond the reference's end", () => {
    const short = traceAt(distances(1100, 5), (d) => ({ speed: 150 - dip(d, 1000, 40, 200) }));
    const [c] = compareCorners(slow, short);
    expect(c.b).toBeUndefined();
    expect(c.timeLostMs).toBeUndefined();
    expect(compareCorners(slow, null)[0].b).toBeUndefined();
  });

  it("numbers corners from the corner trace", () => {
    const twoCorners = traceAt(distances(2000, 5), (d) => ({
      speed: 150 - dip(d, 500, 40, 150) - dip(d, 1500, 40, 150),
    }));
    expect(compareCorners(slow, fast, twoCorners).map((c) => c.apex)).toEqual([500, 1500]);
  });
});
