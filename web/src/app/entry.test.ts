import { afterEach, describe, expect, it } from "vitest";
import type { Bridge } from "../lib/bridge";
import { resetBridgeForTests } from "../lib/bridge";
import { entryQueries } from "./entry";
import { entryCommands } from "./entryCommands";

afterEach(() => resetBridgeForTests(undefined));

describe("entry queries", () => {
  // The entry asks for these before the app's code runs; the queries must ask for exactly the same,
  // or the early answers go unused and the page asks twice.
  it.each(["/", "/stats", "/sessions", "/sessions/", "/setups", "/sessions/42", "/sessions/abc", "/live", "/analysis"])(
    "%s: the route's queries ask for what the entry asked for early",
    async (path) => {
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
      for (const q of entryQueries(path)) {
        const queryFn = (q as { queryFn: (ctx: unknown) => Promise<unknown> }).queryFn;
        await queryFn({ queryKey: q.queryKey, signal: new AbortController().signal, meta: undefined });
      }
      expect(asked).toEqual(entryCommands(path));
    },
  );

  it("asks for the session of a plain decimal id only", () => {
    expect(entryCommands("/sessions/42")).toEqual([{ cmd: "get_session", args: { id: 42 } }]);
    expect(entryCommands("/sessions/4e2")).toEqual([]);
    expect(entryCommands("/sessions/1234567890123456")).toEqual([]);
  });
});
