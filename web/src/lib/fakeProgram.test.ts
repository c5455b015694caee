import { describe, expect, it } from "vitest";
import { CommandError, fakeProgram, type History } from "./fakeProgram";
import { demoAnswer, resetDemoForTests } from "./demo";
import { lapRecord } from "../test/laps";
import { circuitLap } from "../test/traces";
import type { LapDetail, Overview, SessionDetail, SessionSummary } from "./types";

const DAY = 86_400_000;
const NOW = Date.now();

const session = (id: number, game: SessionSummary["game"], track: string | null, updatedAt: number) => ({
  id, game, track, car: "Car", sessionType: "Race", startedAt: updatedAt - 3_600_000, updatedAt,
});

function history(): History {
  return {
    sessions: [session(1, "f1_25", "Monza", NOW - 2 * DAY), session(2, "f1_25", "Monza", NOW - DAY), session(3, "forza_horizon", null, NOW), session(4, "acc", "Spa", NOW)],
    laps: [
      lapRecord({ id: 1, sessionId: 1, lapNumber: 1, lapTimeMs: 81_000, createdAt: NOW - 2 * DAY }),
      lapRecord({ id: 2, sessionId: 2, lapNumber: 2, lapTimeMs: 80_000, createdAt: NOW - DAY }),
      lapRecord({ id: 3, sessionId: 2, lapNumber: 1, lapTimeMs: 79_000, valid: false, createdAt: NOW - DAY }),
      lapRecord({ id: 4, sessionId: 2, lapNumber: 3, lapTimeMs: 85_000, kind: "out", createdAt: NOW - DAY }),
      lapRecord({ id: 5, sessionId: 2, lapNumber: 3, lapTimeMs: 70_000, source: "rival", createdAt: NOW - DAY }),
      lapRecord({ id: 6, sessionId: 3, lapNumber: 1, lapTimeMs: 150_000, kind: "sprint", createdAt: NOW - 40 * DAY }),
      lapRecord({ id: 7, sessionId: 3, lapNumber: 2, lapTimeMs: 140_000, createdAt: NOW - 40 * DAY }),
    ],
  };
}

describe("fake program", () => {
  it("answers the overview from its history as the program files it", () => {
    const o = fakeProgram({}, history()).answer("get_overview") as Overview;
    // Session 4 has no laps; the rival's lap and the sprint count for nothing but distance and time of the player.
    expect(o.totalSessions).toBe(3);
    expect(o.totalLaps).toBe(5);
    expect(o.validLaps).toBe(4);
    expect(o.totalDistanceKm).toBe(30);
    // The best valid flying lap per game and track; a session without a track keeps a best of its own.
    expect(o.personalBests.map((b) => [b.game, b.track, b.lapId])).toEqual([
      ["f1_25", "Monza", 2],
      ["forza_horizon", null, 7],
    ]);
    // Only the last four weeks make the activity.
    expect(o.activity.reduce((a, d) => a + d.laps, 0)).toBe(4);
  });

  it("counts a session's laps and best from its player laps, newest session first", () => {
    const list = fakeProgram({}, history()).answer("list_sessions") as SessionSummary[];
    expect(list.map((s) => [s.id, s.lapCount, s.bestLapMs])).toEqual([
      [3, 1, 140_000],
      [4, 0, null],
      [2, 3, 80_000],
      [1, 1, 81_000],
    ]);
  });

  it("keeps a deletion: the session and its laps are gone, a deleted lap leaves its session's count", () => {
    const p = fakeProgram({}, history());
    p.answer("delete_lap", { id: 2 });
    expect((p.answer("get_session", { id: 2 }) as SessionDetail).session).toMatchObject({ lapCount: 2, bestLapMs: null });
    p.answer("delete_session", { id: 2 });
    expect(() => p.answer("get_session", { id: 2 })).toThrow(new CommandError("Session 2 not found"));
    expect((p.answer("get_overview") as Overview).totalLaps).toBe(2);
  });

  it("answers the laps of a session in lap order and fails unknown commands and sessions with the program's texts", () => {
    const p = fakeProgram({}, history());
    expect((p.answer("get_session", { id: 2 }) as SessionDetail).laps.map((l) => l.id)).toEqual([3, 2, 4, 5]);
    expect(() => p.answer("nope")).toThrow("Command nope not found");
    // Without traces in its history it has no lap details to give.
    expect(() => p.answer("get_lap", { id: 1 })).toThrow("Command get_lap not found");
  });

  it("answers a lap with only the channels asked for, in the trace's order, as the program does", () => {
    const trace = circuitLap(1000, [500], 1);
    const p = fakeProgram({}, { ...history(), traceOf: () => trace });
    const lapOf = (args: Record<string, unknown>) => (p.answer("get_lap", args) as LapDetail).trace;
    expect(lapOf({ id: 2 })).toEqual(trace);
    expect(lapOf({ id: 2, channels: null })).toEqual(trace);
    expect(Object.keys(lapOf({ id: 2, channels: ["speed", "d", "speed"] }))).toEqual(["d", "speed"]);
    expect(lapOf({ id: 2, channels: ["t"] })).toEqual({ t: trace.t });
    expect(() => lapOf({ id: 2, channels: ["fuel"] })).toThrow(CommandError);
    expect(() => lapOf({ id: 2, channels: "d" })).toThrow(CommandError);
  });

  it("lets an override replace one answer and keeps the others", () => {
    const p = fakeProgram({ shell_version: () => "9.9.9" }, history());
    expect(p.answer("shell_version")).toBe("9.9.9");
    p.set("list_sessions", () => []);
    expect(p.answer("list_sessions")).toEqual([]);
    expect((p.answer("get_overview") as Overview).totalSessions).toBe(3);
  });

  it("keeps preferences and corner names per game and track", () => {
    const p = fakeProgram();
    expect(p.answer("get_preference", { key: "k" })).toBeNull();
    p.answer("set_preference", { key: "k", value: "v" });
    expect(p.answer("get_preference", { key: "k" })).toBe("v");
    p.answer("set_corner_name", { game: "acc", track: "Spa", apexM: 120.4, name: " La Source " });
    p.answer("set_corner_name", { game: "acc", track: "Spa", apexM: 900, name: "Eau Rouge" });
    p.answer("set_corner_name", { game: "acc", track: "Spa", apexM: 900, name: "  " });
    expect(p.answer("get_corner_names", { game: "acc", track: "Spa" })).toEqual({ "120": "La Source" });
    expect(p.answer("get_corner_names", { game: "acc", track: "Monza" })).toEqual({});
  });
});

describe("demo mode's program", () => {
  it("recounts a session's laps after one is deleted", () => {
    resetDemoForTests();
    const first = (demoAnswer("list_sessions", {}) as SessionSummary[]).find((s) => s.lapCount > 1)!;
    const { laps } = demoAnswer("get_session", { id: first.id }) as SessionDetail;
    const flying = laps.find((l) => l.kind === "flying")!;
    demoAnswer("delete_lap", { id: flying.id });
    const after = (demoAnswer("list_sessions", {}) as SessionSummary[]).find((s) => s.id === first.id)!;
    expect(after.lapCount).toBe(first.lapCount - 1);
    resetDemoForTests();
  });
});
