import { describe, expect, it } from "vitest";
import { domainTicks, labelEvery, nearestIndex, niceTicks, zeroBasedTicks } from "./ticks";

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

describe("domainTicks", () => {
  it.each([
    // Both ends labelled, round steps from the bottom up.
    { lo: 64, hi: 72.6, whole: false, ticks: [64, 67, 70, 72.6] },
    { lo: 89.2, hi: 90.1, whole: false, ticks: [89.2, 89.5, 89.8, 90.1] },
    // A step tick that would crowd the top one is left out.
    { lo: 0, hi: 9.5, whole: false, ticks: [0, 3, 6, 9.5] },
    { lo: 1, hi: 9, whole: true, ticks: [1, 3, 5, 7, 9] },
    { lo: 1, hi: 2, whole: true, ticks: [1, 2] },
    { lo: 3, hi: 62, whole: true, ticks: [3, 23, 43, 62] },
    { lo: 5, hi: 5, whole: true, ticks: [5] },
  ])("$lo to $hi", ({ lo, hi, whole, ticks }) => {
    expect(domainTicks(lo, hi, 5, whole)).toEqual(ticks);
  });
});

describe("zeroBasedTicks", () => {
  it.each([
    { max: 9.2, ticks: [0, 3, 6, 9, 12] },
    { max: 12, ticks: [0, 3, 6, 9, 12] },
    { max: 0.4, ticks: [0, 0.1, 0.2, 0.3, 0.4] },
    { max: 0, ticks: [0, 1] },
  ])("up to $max", ({ max, ticks }) => {
    expect(zeroBasedTicks(max, 5)).toEqual(ticks);
  });
});

describe("labelEvery", () => {
  it.each([
    { spacing: 80, width: 20, every: 1 },
    { spacing: 10, width: 20, every: 3 },
    { spacing: 2, width: 26, every: 16 },
  ])("labels $width px wide, $spacing px apart: every $every", ({ spacing, width, every }) => {
    expect(labelEvery(spacing, width)).toBe(every);
    // The drawn labels, `every` apart, leave a gap between them.
    expect(every * spacing - width).toBeGreaterThan(0);
  });
});

describe("nearestIndex", () => {
  it("finds the position nearest the pointer, or none without positions", () => {
    const xs = [10, 20, 40];
    expect(nearestIndex(3, (i) => xs[i], 29)).toBe(1);
    expect(nearestIndex(3, (i) => xs[i], 31)).toBe(2);
    expect(nearestIndex(3, (i) => xs[i], -50)).toBe(0);
    expect(nearestIndex(0, (i) => xs[i], 5)).toBe(-1);
  });
});
