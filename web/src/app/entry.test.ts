import { afterEach, describe, expect, it } from "vitest";
import type { Bridge } from "../lib/bridge";
import { resetBridgeForTests } from "../lib/bridge";
import { entryQueries } from "./entry";
import type { LapRecord, Overview } from "../lib/types";
import { entryCommands, entryFollowUps } from "./entryCommands";

afterEach(() => resetBridgeForTests(undefined));

describe("entry queries", () => {
  // The entry asks for these before the app's code runs; the queries must ask for exactly the same,
  // or the early answers go unused and the page asks twice.
  it.each([
    "/",
    "/stats",
    "/sessions",
    "/sessions/",
    "/setups",
    "/sessions/42",
    "/sessions/abc",
    "/live",
    "/analysis",
    "/analysis?a=3&b=2",
    "/analysis?b=2&a=3&corner=1",
    "/analysis?a=3",
    "/analysis?a=x&b=2",
  ])(
    "%s: the route's queries ask for what the entry asked for early",
    async (address) => {
      const [path, search = ""] = address.split(/(?=\?)/);
      const asked: { cmd: string; args: Record<string, unknown> }[] = [];
      const bridge: Bridge = {
        key: "k",
        invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
          asked.push({ cmd, args });
          return null as never;
        },
        listen: () => () => undefined,
      };
      resetBridgeForTests(bridge);
      for (const q of entryQueries(path, search)) {
        const queryFn = (q as { queryFn: (ctx: unknown) => Promise<unknown> }).queryFn;
        await queryFn({ queryKey: q.queryKey, signal: new AbortController().signal, meta: undefined });
      }
      expect(asked).toEqual(entryCommands(path, search));
    },
  );

  it("asks for a session or laps of plain decimal ids only", () => {
    expect(entryCommands("/analysis", "?a=3&b=2")).toEqual([
      { cmd: "get_lap", args: { id: 3 } },
      { cmd: "get_overview", args: {} },
      { cmd: "get_lap", args: { id: 2 } },
    ]);
    expect(entryCommands("/analysis", "?a=3&b=-2")).toEqual([
      { cmd: "get_lap", args: { id: 3 } },
      { cmd: "get_overview", args: {} },
    ]);
    expect(entryCommands("/analysis", "?b=2")).toEqual([]);
    expect(entryCommands("/sessions/42")).toEqual([{ cmd: "get_session", args: { id: 42 } }]);
    expect(entryCommands("/sessions/4e2")).toEqual([]);
    expect(entryCommands("/sessions/1234567890123456")).toEqual([]);
  });
});

describe("entry follow-ups", () => {
  const lap = (id: number, over: Partial<LapRecord> = {}) => ({ id, sessionId: 5, source: "player", valid: true, kind: "flying", lapTimeMs: 90_000 + id, ...over }) as LapRecord;

  const pbOf = (lapId: number): Overview => ({ personalBests: [{ game: "f1_25", track: "Monza", lapId, lapTimeMs: 80_000, sessionId: 5 }] }) as unknown as Overview;
  const detail = (id: number, kind = "flying") => ({ lap: lap(id, { kind: kind as LapRecord["kind"] }), game: "f1_25", track: "Monza", car: null, setup: null, trace: {} });

  it.each([
    ["a personal best other than both laps", "?a=3&b=2", [detail(3), pbOf(9), detail(2)], [9]],
    ["lap A is the personal best", "?a=3&b=2", [detail(3), pbOf(3), detail(2)], []],
    ["the reference is the personal best", "?a=3&b=2", [detail(3), pbOf(2), detail(2)], []],
    ["no reference", "?a=3", [detail(3), pbOf(9)], [9]],
    ["a sprint has none", "?a=3", [detail(3, "sprint"), pbOf(9)], []],
    ["no best on that track", "?a=3", [detail(3), { personalBests: [] }], []],
    ["an answer of another shape", "?a=3", [null, pbOf(9)], []],
  ])("analysis, %s", (_, search, answers, ids) => {
    const asked = entryFollowUps("/analysis", search, answers);
    expect(asked).toEqual(ids.map((id) => ({ cmd: "get_lap", args: { id } })));
  });

  it("asks for nothing more on other pages or with answers missing", () => {
    expect(entryFollowUps("/", "", [{}, []])).toEqual([]);
    expect(entryFollowUps("/sessions/5", "", [{ session: { id: 5 }, laps: [lap(1)] }])).toEqual([]);
    expect(entryFollowUps("/analysis", "?a=3", [detail(3)])).toEqual([]);
  });
});
