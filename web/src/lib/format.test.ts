import { afterEach, describe, expect, it, vi } from "vitest";
import {
  deltaTone,
  dateFormatter,
  formatDelta,
  formatDuration,
  formatGear,
  formatLapTime,
  formatRelative,
  formatSector,
  formatSessionDiff,
  formatSigned,
  gameLabel,
  shortGameLabel,
  trackLabel,
  type DeltaTone,
} from "./format";

describe("formatLapTime", () => {
  it.each([
    [83_456, "1:23.456"],
    [0, "--:--.---"],
    [-5, "--:--.---"],
    [null, "--:--.---"],
    [undefined, "--:--.---"],
    [NaN, "--:--.---"],
    [59_999, "0:59.999"],
    [60_000, "1:00.000"],
    [605_001, "10:05.001"],
    [83_456.9, "1:23.456"],
    [3_723_004, "62:03.004"],
  ])("%s → %s", (ms, want) => expect(formatLapTime(ms)).toBe(want));
});

describe("formatSector", () => {
  it.each([
    [28_123, "28.123"],
    [59_999, "59.999"],
    [60_000, "1:00.000"],
    [999, "0.999"],
    [0, "--.---"],
    [null, "--.---"],
  ])("%s → %s", (ms, want) => expect(formatSector(ms)).toBe(want));
});

describe("formatDelta and deltaTone", () => {
  // Sign and colour follow what is shown: whatever reads 0.000 is "±" and grey.
  it.each<[number | null | undefined, string, DeltaTone]>([
    [-123, "\u22120.123", "good"],
    [-1500, "\u22121.500", "good"],
    [0, "\u00b10.000", "neutral"],
    [-0, "\u00b10.000", "neutral"],
    [0.4, "\u00b10.000", "neutral"],
    [-0.4, "\u00b10.000", "neutral"],
    [0.6, "+0.001", "bad"],
    [-0.6, "\u22120.001", "good"],
    [250, "+0.250", "bad"],
    [61_000, "+61.000", "bad"],
    [null, "--", "neutral"],
    [undefined, "--", "neutral"],
    [Infinity, "--", "neutral"],
    [NaN, "--", "neutral"],
  ])("%s ms → %s, %s", (ms, text, tone) => {
    expect(formatDelta(ms)).toBe(text);
    expect(deltaTone(ms)).toBe(tone);
  });

  it("never uses a hyphen for minus", () => expect(formatDelta(-1)).not.toContain("-"));
});

describe("formatSigned", () => {
  it.each<[number | null, number, string, string]>([
    [3.4, 0, "m", "+3m"],
    [-0.4, 0, "m", "\u00b10m"],
    [0.49, 0, "", "\u00b10"],
    [-2.6, 0, " km/h", "\u22123 km/h"],
    [-0.0004, 3, " s", "\u00b10.000 s"],
    [0.0123, 2, "s", "+0.01s"],
    [null, 3, "", "\u2014"],
  ])("%s with %s decimals and %j → %s", (v, decimals, unit, want) => {
    expect(formatSigned(v, decimals, unit)).toBe(want);
  });
});

describe("formatSessionDiff", () => {
  it.each([
    [null, "\u2014"],
    [undefined, "\u2014"],
    [NaN, "\u2014"],
    [Infinity, "\u2014"],
    [0, "\u00b10.000"],
    [0.4, "\u00b10.000"],
    [-0.49, "\u00b10.000"],
    [0.5, "+0.001"],
    [123, "+0.123"],
    [-123, "\u22120.123"],
    [-1500, "\u22121.500"],
    [61234, "+61.234"],
  ])("%s ms -> %s", (ms, want) => {
    expect(formatSessionDiff(ms)).toBe(want);
  });
});

describe("formatDuration", () => {
  it.each([
    [5_400_000, "1h 30m"],
    [2_700_000, "45m"],
    [0, "0m"],
    [59_999, "0m"],
    [3_600_000, "1h 0m"],
    [90_061_000, "25h 1m"],
  ])("%s → %s", (ms, want) => expect(formatDuration(ms)).toBe(want));
});

describe("formatGear", () => {
  it.each([
    [-1, "R"],
    [0, "N"],
    [1, "1"],
    [8, "8"],
  ])("%s → %s", (g, want) => expect(formatGear(g)).toBe(want));
});

describe("formatRelative", () => {
  const now = Date.UTC(2025, 5, 15, 12, 0, 0);
  const ago = (ms: number) => formatRelative(now - ms, now);
  it.each([
    [29_000, "just now"],
    [30_000, "1 min ago"],
    [59 * 60_000, "59 min ago"],
    [60 * 60_000, "1h ago"],
    [23 * 3_600_000, "23h ago"],
    [24 * 3_600_000, "1d ago"],
    [6 * 86_400_000, "6d ago"],
    [-60_000, "just now"],
  ])("%s ms ago → %s", (ms, want) => expect(ago(ms)).toBe(want));

  it("falls back to the local date from a week on", () => {
    const text = ago(8 * 86_400_000);
    expect(text).toMatch(/7/);
    expect(text).toMatch(/Jun/);
  });
});

describe("labels", () => {
  it.each([
    ["f1_24", "F1 24", "F1 24"],
    ["f1_25", "F1 25", "F1 25"],
    ["forza_horizon", "Forza Horizon", "FH"],
    ["forza_motorsport", "Forza Motorsport", "FM"],
    ["acc", "Assetto Corsa Competizione", "ACC"],
  ])("%s", (game, long, short) => {
    expect(gameLabel(game)).toBe(long);
    expect(shortGameLabel(game)).toBe(short);
  });

  it.each([
    ["forza_horizon", null, "Horizon circuit"],
    ["forza_horizon", "", "Horizon circuit"],
    ["f1_25", null, "Unknown track"],
    ["acc", "Monza", "Monza"],
  ])("track label %s %s", (game, track, want) => expect(trackLabel(game, track)).toBe(want));
});

describe("dateFormatter", () => {
  afterEach(() => {
    vi.unstubAllEnvs();
  });

  const options: Intl.DateTimeFormatOptions[] = [
    { hour: "2-digit", minute: "2-digit" },
    { weekday: "long", day: "numeric", month: "long" },
    { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" },
  ];
  it.each(options)("writes what toLocaleString writes for %o", (o) => {
    const format = dateFormatter(o);
    for (const at of [Date.UTC(2026, 2, 9, 23, 5), Date.UTC(2024, 11, 31, 6, 7)]) expect(format(at)).toBe(new Date(at).toLocaleString(undefined, o));
  });

  it("follows a change of the time zone after its first use", () => {
    const time = dateFormatter({ hour: "2-digit", minute: "2-digit", hourCycle: "h23" });
    const at = Date.UTC(2026, 2, 9, 23, 5);
    vi.stubEnv("TZ", "UTC");
    expect(time(at)).toBe("23:05");
    vi.stubEnv("TZ", "Europe/Berlin");
    expect(time(at)).toBe("00:05");
    vi.stubEnv("TZ", "America/Los_Angeles");
    expect(time(at)).toBe("16:05");
  });
});
