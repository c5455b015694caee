import { describe, expect, it } from "vitest";
import { buildChartRows, deltaRate } from "./charts";
import { distances, traceAt } from "../test/traces";

const lap = (samples: number, speed = 180) =>
  traceAt(distances(samples - 1, 1), () => ({ speed, throttle: 0.5, brake: 0.25, steer: -0.1, gear: 5 }));

describe("buildChartRows", () => {
  it.each([
    [1, 1],
    [1400, 1400],
    [1401, 701],
    [2800, 1400],
    [2801, 934],
    [5400, 1350],
  ])("%s samples give %s rows", (samples, rows) => {
    expect(buildChartRows(lap(samples), null)).toHaveLength(rows);
  });

  it("takes every step-th sample of lap A with pedals in per cent", () => {
    const rows = buildChartRows(lap(2800), null);
    expect(rows[1]).toEqual({ d: 2, speedA: 180, throttleA: 50, brakeA: 25, gearA: 5, steerA: -10 });
  });

  it("adds lap B where it covers the distance, delta positive when A is ahead", () => {
    const a = lap(1000, 200);
    const b = traceAt(distances(500, 1), (d) => ({ speed: 180, throttle: 1, brake: 0, steer: 0.2, gear: d < 250 ? 3 : 4 }));
    const rows = buildChartRows(a, b);
    const at = (d: number) => rows.find((r) => r.d === d)!;
    expect(at(360)).toMatchObject({ speedB: 180, throttleB: 100, brakeB: 0, gearB: 4, steerB: 20 });
    // A at 200 km/h reaches 360 m 0.72 s earlier than B at 180 km/h.
    expect(at(360).delta).toBeCloseTo(0.72, 2);
    expect(at(500).speedB).toBe(180);
    expect(at(501).speedB).toBeUndefined();
    expect(at(501).delta).toBeUndefined();
  });

  it("rounds B's interpolated gear to a whole gear", () => {
    const a = traceAt([0, 5, 10], () => ({ speed: 100 }));
    const b = traceAt([0, 10], (_d, i) => ({ speed: 100, gear: i === 0 ? 3 : 4 }));
    expect(buildChartRows(a, b).map((r) => r.gearB)).toEqual([3, 4, 4]);
  });

  it("ignores a reference of one sample", () => {
    expect(buildChartRows(lap(10), traceAt([0], () => ({ speed: 10 })))[5].speedB).toBeUndefined();
  });
});

describe("deltaRate", () => {
  it("is positive where lap A loses time to lap B, about 0 where equal", () => {
    const b = lap(1000, 180);
    const a = traceAt(distances(999, 1), (d) => ({ speed: d < 500 ? 180 : 150 }));
    const rate = deltaRate(a, b);
    expect(Math.abs(rate(100))).toBeLessThan(1);
    expect(rate(700)).toBeGreaterThan(1);
    expect(deltaRate(b, a)(700)).toBeLessThan(-1);
    expect(rate(-1)).toBe(0);
    expect(rate(5000)).toBe(0);
  });
});
