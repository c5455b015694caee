import { vi } from "vitest";
import type { FakeBridge } from "./fakeBridge";
import type { Overview } from "../lib/types";

export const BASE = "http://cloud.test";

type Answer = { status: number; body: unknown };
type Route = (body: unknown) => Answer;

/** The program's forwarding of account requests, answered from a table of "METHOD /path" routes. */
export function accountCloud(bridge: FakeBridge, routes: Record<string, Route>) {
  bridge.on("cloud_request", (args) => {
    const key = `${String(args.method)} ${String(args.path)}`;
    const route = routes[key];
    if (!route) return { status: 404, body: JSON.stringify({ error: `No route ${key}` }) };
    const a = route(args.body);
    return { status: a.status, body: a.body === undefined ? "" : typeof a.body === "string" ? a.body : JSON.stringify(a.body) };
  });
  return {
    sent: () => bridge.callsOf("cloud_request").map((c) => ({ method: c.args.method, path: c.args.path, body: c.args.body })),
  };
}

/** The cloud's public API as the page fetches it. */
export function publicCloud(routes: Record<string, Answer>) {
  const fetchMock = vi.fn(async (input: RequestInfo | URL) => {
    const url = String(input);
    const path = url.startsWith(BASE) ? url.slice(BASE.length) : url;
    const a = routes[path] ?? { status: 404, body: { error: "Not found" } };
    return new Response(JSON.stringify(a.body), { status: a.status, headers: { "content-type": "application/json" } });
  });
  vi.stubGlobal("fetch", fetchMock);
  return { urls: () => fetchMock.mock.calls.map((c) => String(c[0]).slice(BASE.length)) };
}

export const ok = (body: unknown): Answer => ({ status: 200, body });

export function overviewWith(bests: Overview["personalBests"]): Overview {
  return { totalSessions: 0, totalLaps: 0, validLaps: 0, totalDistanceKm: 0, totalTimeMs: 0, personalBests: bests, activity: [] };
}

/** The fake program with a cloud server set and linked; the caller adds account routes and the overview. */
export function programWithCloud(bridge: FakeBridge, overview: Overview = overviewWith([])) {
  return bridge.on("get_overview", () => overview).on("cloud_status", () => ({ url: BASE, connected: true }));
}
