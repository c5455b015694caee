import { describe, expect, it } from "vitest";
import { pageFor } from "./pageCode";

describe("pageFor", () => {
  it.each([
    ["/", "/"],
    ["/sessions", "/sessions"],
    ["/sessions/", "/sessions"],
    ["/sessions/12", "/sessions/:sessionId"],
    ["/sessions/12/", "/sessions/:sessionId"],
    ["/leagues/abc", "/leagues/:leagueId"],
    ["/l/x7Yz", "/l/:slug"],
    ["/overlay", "/overlay"],
    ["/sessions/12/laps", undefined],
    ["/profile", undefined],
    ["/nowhere", undefined],
    ["/statsx", undefined],
  ])("%s is served by %s", (path, page) => {
    expect(pageFor(path)).toBe(page);
  });
});
