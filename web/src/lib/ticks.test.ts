import { describe, expect, it } from "vitest";
import { niceTicks } from "./ticks";

describe("niceTicks", () => {
  it.each([
    { lo: 0, hi: 10, count: 5, ticks: [0, 2.5, 5, 7.5, 10] },
    { lo: 79_000, hi: 91_000, count: 5, ticks: [80_000, 85_000, 90_000] },
    { lo: 0, hi: 12, count: 5, ticks: [0, 5, 10] },
    { lo: -3, hi: 3, count: 3, ticks: [0] },
    { lo: -12, hi: 12, count: 5, ticks: [-10, 0, 10] },
    { lo: 5, hi: 5, count: 5, ticks: [5] },
    { lo: 0, hi: Number.NaN, count: 5, ticks: [] },
  ])("$lo to $hi", ({ lo, hi, count, ticks }) => {
    expect(niceTicks(lo, hi, count)).toEqual(ticks);
  });
});
