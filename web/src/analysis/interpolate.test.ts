import { describe, expect, it } from "vitest";
import { firstAtOrAfter, interpolateAt, lapDelta, traceLength } from "./interpolate";
import { distances, traceAt } from "../test/traces";

describe("interpolateAt", () => {
  const xs = [0, 10, 10, 20];
  const ys = [0, 1, 2, 3];
  it.each([
    [-5, 0], // held at the start
    [0, 0],
    [5, 0.5],
    [10, 2], // the search ends between the second 10 and 20
    [15, 2.5],
    [20, 3],
    [25, 3], // held at the end, never extrapolated
  ])("at %s gives %s", (x, y) => {
    expect(interpolateAt(xs, ys, x)).toBe(y);
  });

  it("is NaN for empty arrays and the only value for one point", () => {
    expect(interpolateAt([], [], 3)).toBeNaN();
    expect(interpolateAt([4], [7], 100)).toBe(7);
  });

  it("maps time back to distance along the same lap", () => {
    expect(interpolateAt([0, 1000, 3000], [0, 50, 150], 2000)).toBe(100);
  });
});

describe("firstAtOrAfter", () => {
  const tr = traceAt([0, 5, 5, 12, 20], () => ({ speed: 100 }));
  it.each([
    [-1, 0],
    [0, 0],
    [5, 1], // the first of equal distances
    [6, 3],
    [20, 4],
    [99, 4], // nothing reaches it: the last sample
  ])("distance %s -> sample %s", (x, i) => {
    expect(firstAtOrAfter(tr, x)).toBe(i);
  });
  it("answers 0 for an empty trace", () => {
    expect(firstAtOrAfter(traceAt([], () => ({ speed: 0 })), 10)).toBe(0);
  });
});

describe("lapDelta", () => {
  // 100 m every 1000 ms.
  const ref = traceAt(distances(1000, 100), () => ({ speed: 360 }));
  it.each([
    [250, 2600, 100], // behind the reference by 0.1 s
    [250, 2400, -100],
    [0, 500, null], // before the line: none even with a full reference
    [-3, 500, null],
  ])("at %s m and %s ms gives %s", (dist, ms, want) => {
    expect(lapDelta(ref, dist, ms)).toBe(want);
  });
  it("needs a reference of two samples", () => {
    expect(lapDelta(traceAt([0], () => ({ speed: 1 })), 10, 10)).toBeNull();
    expect(lapDelta(null, 10, 10)).toBeNull();
  });
});

describe("traceLength", () => {
  it("counts only the samples present in every column", () => {
    const tr = traceAt(distances(10, 1), () => ({ speed: 50 }));
    tr.z = [1, 2, 3];
    expect(traceLength(tr)).toBe(3);
    expect(firstAtOrAfter(tr, 100)).toBe(2);
  });
});
