import { describe, expect, it } from "vitest";
import { EMPTY_FEED, feedStep, isLive, type FeedState } from "./liveFeed";
import type { TelemetryFrame } from "./types";

const frame = (over: Partial<TelemetryFrame> = {}) =>
  ({ game: "f1_24", speedKph: 200, throttle: 0.5, brake: 0.25, ...over }) as TelemetryFrame;

describe("live feed", () => {
  it("appends one sample per frame with pedals in per cent", () => {
    const s = feedStep(EMPTY_FEED, frame(), 1000, 50_000);
    expect(s.history).toEqual([{ t: 1000, speed: 200, throttle: 50, brake: 25 }]);
    expect(s.arrivedAt).toBe(50_000);
    expect(s.frame?.speedKph).toBe(200);
  });

  it("drops samples more than 12 s older than the newest, from the front", () => {
    let s: FeedState = EMPTY_FEED;
    for (const t of [0, 1000, 2000, 12_000]) s = feedStep(s, frame(), t, t);
    expect(s.history.map((x) => x.t)).toEqual([0, 1000, 2000, 12_000]); // exactly 12 s is kept
    s = feedStep(s, frame(), 13_500, 13_500);
    expect(s.history.map((x) => x.t)).toEqual([2000, 12_000, 13_500]);
    s = feedStep(s, frame(), 60_000, 60_000);
    expect(s.history.map((x) => x.t)).toEqual([60_000]);
  });

  it("keeps every frame of a 30 Hz stream for 12 s", () => {
    let s: FeedState = EMPTY_FEED;
    for (let i = 0; i < 30 * 20; i++) s = feedStep(s, frame(), i * (1000 / 30), i);
    // 12 s at 30 Hz: 360 intervals, so 361 samples.
    expect(s.history.length).toBe(361);
  });

  it("turns missing numbers into gaps, not NaN", () => {
    const s = feedStep(EMPTY_FEED, frame({ speedKph: null, throttle: undefined as never, brake: Number.NaN }), 0, 0);
    expect(s.history[0]).toEqual({ t: 0, speed: null, throttle: null, brake: null });
  });

  it.each([
    // arrival, clock reading, live
    [10_000, 9_500, true], // the clock is refreshed only once a second
    [10_000, 11_999, true],
    [10_000, 12_000, false],
    [10_000, 13_000, false],
  ])("a frame at %s is live at clock %s: %s", (at, clock, live) => {
    expect(isLive(feedStep(EMPTY_FEED, frame(), 0, at), clock)).toBe(live);
  });

  it("is never live without a frame", () => {
    expect(isLive(EMPTY_FEED, 0)).toBe(false);
  });
});
