import { beforeEach, describe, expect, it, vi } from "vitest";
import { createQueryClient, changes, keys, queries, shouldRetry, FRESH_MS } from "./queries";
import { EVENTS } from "./contract";
import { subscribeAppEvents } from "./events";
import { EMPTY_STATUS, type LapRecord, type ListenerStatus } from "./types";
import { FakeBridge, flush, useFakeDesktop, useDemoMode } from "../test/fakeBridge";
import { USAGE_KEY, USAGE_ONCE_KEY } from "./storage";
import { lapRecord } from "../test/laps";

const lap = (over: Partial<LapRecord> = {}): LapRecord => lapRecord({ sessionId: 7, lapNumber: 2, createdAt: 1, ...over });

const status = (over: Partial<ListenerStatus> = {}): ListenerStatus => ({ ...EMPTY_STATUS, ...over });

describe("query defaults", () => {
  it("keeps answers fresh for 10 s and does not refetch on focus", () => {
    const qc = createQueryClient();
    const d = qc.getDefaultOptions().queries!;
    expect(d.staleTime).toBe(FRESH_MS);
    expect(FRESH_MS).toBe(10_000);
    expect(d.refetchOnWindowFocus).toBe(false);
  });

  it.each([
    [0, new Error("database is locked"), true],
    [1, new Error("database is locked"), false],
    [0, new Error("Not signed in"), false],
    [0, "Not signed in", false],
  ])("retry after %i failures of %s → %s", (n, err, want) => {
    expect(shouldRetry(n, err)).toBe(want);
  });

  it("repeats a failed command once before showing the error", async () => {
    const bridge = useFakeDesktop();
    let n = 0;
    bridge.on("get_overview", () => {
      n++;
      throw "disk I/O error";
    });
    const qc = createQueryClient();
    qc.setDefaultOptions({ queries: { ...qc.getDefaultOptions().queries, retryDelay: 0 } });
    await expect(qc.fetchQuery(queries.overview())).rejects.toThrow("disk I/O error");
    expect(n).toBe(2);
  });

  it("never repeats Not signed in", async () => {
    const bridge = useFakeDesktop();
    let n = 0;
    bridge.on("get_overview", () => {
      n++;
      throw "Not signed in";
    });
    const qc = createQueryClient();
    qc.setDefaultOptions({ queries: { ...qc.getDefaultOptions().queries, retryDelay: 0 } });
    await expect(qc.fetchQuery(queries.overview())).rejects.toThrow("Not signed in");
    expect(n).toBe(1);
  });

  it("polls status every 2 s and never refetches a lap", () => {
    expect(queries.status().refetchInterval).toBe(2000);
    expect(queries.lap(3).staleTime).toBe(Infinity);
    expect(queries.session(4).queryKey).toEqual(["session", 4]);
    expect(queries.cornerNames("f1_25", null).queryKey).toEqual(["corner-names", "f1_25", null]);
  });

  it("sends the argument objects with their exact keys", async () => {
    const bridge = useFakeDesktop();
    bridge.on("get_session", () => ({})).on("get_corner_names", () => ({})).on("list_reference_laps", () => []);
    const qc = createQueryClient();
    await qc.fetchQuery(queries.session(12));
    await qc.fetchQuery(queries.cornerNames("acc", null));
    await qc.fetchQuery(queries.referenceLaps("f1_24", "Monza"));
    expect(bridge.calls).toEqual([
      { cmd: "get_session", args: { id: 12 } },
      { cmd: "get_corner_names", args: { game: "acc", track: null } },
      { cmd: "list_reference_laps", args: { game: "f1_24", track: "Monza" } },
    ]);
  });
});

describe("changes and what they refresh", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = useFakeDesktop();
  });

  const seeded = () => {
    const qc = createQueryClient();
    for (const k of [keys.status, keys.settings, keys.cloudStatus, keys.overview, keys.sessions, keys.stats, keys.session(7), keys.session(8)])
      qc.setQueryData(k, { seeded: true });
    return qc;
  };
  const stale = (qc: ReturnType<typeof createQueryClient>, key: readonly unknown[]) =>
    qc.getQueryState(key)?.isInvalidated ?? false;

  it("set_udp_ports puts its answer in status and marks settings stale", async () => {
    const answer = status({ ports: [20777], bound: [20777] });
    bridge.on("set_udp_ports", () => answer);
    const qc = seeded();
    await changes.setPorts(qc, [20777]);
    expect(bridge.calls[0]).toEqual({ cmd: "set_udp_ports", args: { ports: [20777] } });
    expect(qc.getQueryData(keys.status)).toEqual(answer);
    expect(stale(qc, keys.settings)).toBe(true);
    expect(stale(qc, keys.overview)).toBe(false);
  });

  it("a failed change refreshes nothing", async () => {
    bridge.on("set_udp_ports", () => {
      throw "Provide at least one port between 1024 and 65535";
    });
    const qc = seeded();
    await expect(changes.setPorts(qc, [1])).rejects.toThrow("Provide at least one port between 1024 and 65535");
    expect(qc.getQueryData(keys.status)).toEqual({ seeded: true });
    expect(stale(qc, keys.settings)).toBe(false);
  });

  it.each([
    ["setCapture", "set_capture", [true], keys.status],
    ["setCloseToTray", "set_close_to_tray", [false], keys.settings],
    ["cloudLink", "cloud_link", [], keys.cloudStatus],
    ["cloudDisconnect", "cloud_disconnect", [], keys.cloudStatus],
  ] as const)("%s marks its query stale", async (name, cmd, args, key) => {
    bridge.on(cmd, () => null);
    const qc = seeded();
    await (changes[name] as (...a: unknown[]) => Promise<unknown>)(qc, ...args);
    expect(stale(qc, key)).toBe(true);
  });

  it("cloud_sync_now marks cloud-status stale 2500 ms later", async () => {
    vi.useFakeTimers();
    try {
      bridge.on("cloud_sync_now", () => null);
      const qc = seeded();
      await changes.cloudSyncNow(qc);
      vi.advanceTimersByTime(2499);
      expect(stale(qc, keys.cloudStatus)).toBe(false);
      vi.advanceTimersByTime(1);
      expect(stale(qc, keys.cloudStatus)).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it("set_cloud_url and set_corner_name put their answers in the cache", async () => {
    const cs = { url: "https://x", connected: false };
    bridge.on("set_cloud_url", () => cs).on("set_corner_name", () => ({ "812.5": "Copse" }));
    const qc = seeded();
    await changes.setCloudUrl(qc, "https://x");
    await changes.setCornerName(qc, "f1_25", "Silverstone", 812.5, "Copse");
    expect(qc.getQueryData(keys.cloudStatus)).toEqual(cs);
    expect(qc.getQueryData(keys.cornerNames("f1_25", "Silverstone"))).toEqual({ "812.5": "Copse" });
    expect(bridge.callsOf("set_corner_name")[0].args).toEqual({ game: "f1_25", track: "Silverstone", apexM: 812.5, name: "Copse" });
  });
});

describe("events", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = useFakeDesktop();
    bridge.on("cloud_request", () => ({ status: 204, body: "" })).on("shell_version", () => "1.2.3");
  });

  const events = () => bridge.callsOf("cloud_request").map((c) => (c.args.body as { name: string }).name);

  it("a status event replaces the cached status", () => {
    const qc = createQueryClient();
    subscribeAppEvents(qc);
    const s = status({ packetsPerSec: 60, game: "f1_25" });
    bridge.emit(EVENTS.status, s);
    expect(qc.getQueryData(keys.status)).toEqual(s);
  });

  it("a lap event marks sessions, overview, that session and stats stale, whatever its source", () => {
    const qc = createQueryClient();
    for (const k of [keys.overview, keys.sessions, keys.stats, keys.session(7), keys.session(8), keys.settings])
      qc.setQueryData(k, 1);
    subscribeAppEvents(qc);
    bridge.emit(EVENTS.lap, lap({ source: "rival" }));
    const stale = (k: readonly unknown[]) => qc.getQueryState(k)?.isInvalidated;
    expect(stale(keys.overview)).toBe(true);
    expect(stale(keys.sessions)).toBe(true);
    expect(stale(keys.stats)).toBe(true);
    expect(stale(keys.session(7))).toBe(true);
    expect(stale(keys.session(8))).toBe(false);
    expect(stale(keys.settings)).toBe(false);
  });

  it("a cloud event replaces cloud-status", () => {
    const qc = createQueryClient();
    subscribeAppEvents(qc);
    bridge.emit(EVENTS.cloud, { url: "u", connected: false });
    expect(qc.getQueryData(keys.cloudStatus)).toEqual({ url: "u", connected: false });
  });

  it("sends usage events by the once-per-page and once-only rules while opted in", async () => {
    window.localStorage.setItem(USAGE_KEY, "on");
    const qc = createQueryClient();
    subscribeAppEvents(qc);
    bridge.emit(EVENTS.status, status({ game: "f1_25" }));
    bridge.emit(EVENTS.status, status({ game: "f1_25" }));
    bridge.emit(EVENTS.lap, lap({ sessionId: 7, source: "rival" }));
    bridge.emit(EVENTS.lap, lap({ sessionId: 7 }));
    bridge.emit(EVENTS.lap, lap({ sessionId: 7, id: 2 }));
    bridge.emit(EVENTS.lap, lap({ sessionId: 9, id: 3 }));
    bridge.emit(EVENTS.cloud, { connected: true });
    bridge.emit(EVENTS.cloud, { connected: true });
    await flush();
    await flush();
    expect(events().sort()).toEqual(
      ["game_connected", "session_recorded", "first_lap_recorded", "session_recorded", "cloud_linked"].sort(),
    );
    const recorded = bridge.callsOf("cloud_request").find((c) => (c.args.body as { name: string }).name === "session_recorded")!;
    expect(recorded.args).toMatchObject({ method: "POST", path: "/api/events", anonymous: true });
    expect(recorded.args.body).toMatchObject({ name: "session_recorded", platform: "desktop", version: "1.2.3", game: "f1_25" });
    expect(window.localStorage.getItem(USAGE_ONCE_KEY)).toBe("first_lap_recorded,cloud_linked");
  });

  it("a new game after a pause counts as connected again", async () => {
    window.localStorage.setItem(USAGE_KEY, "on");
    const qc = createQueryClient();
    subscribeAppEvents(qc);
    bridge.emit(EVENTS.status, status({ game: "f1_25" }));
    bridge.emit(EVENTS.status, status({ game: null }));
    bridge.emit(EVENTS.status, status({ game: "f1_25" }));
    await flush();
    await flush();
    expect(events()).toEqual(["game_connected", "game_connected"]);
  });

  it("sends nothing without the opt-in", async () => {
    const qc = createQueryClient();
    subscribeAppEvents(qc);
    bridge.emit(EVENTS.status, status({ game: "f1_25" }));
    bridge.emit(EVENTS.lap, lap());
    await flush();
    expect(bridge.callsOf("cloud_request")).toEqual([]);
  });

  it("subscribes nothing in the demo run mode", () => {
    useDemoMode();
    const qc = createQueryClient();
    const off = subscribeAppEvents(qc);
    expect(bridge.handlers.size).toBe(0);
    off();
  });

  it("ignores events after unsubscribing", () => {
    const qc = createQueryClient();
    const off = subscribeAppEvents(qc);
    off();
    bridge.emit(EVENTS.status, status({ packetsPerSec: 5 }));
    expect(qc.getQueryData(keys.status)).toBeUndefined();
  });
});
