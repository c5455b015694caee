// The program's events: the root subscribes once per page load; the live
// pages subscribe to frames while they are open.
import type { QueryClient } from "@tanstack/react-query";
import { detectBridge, type EventHandler } from "./bridge";
import { keys } from "./queries";
import { sendUsage, sendUsageOnce } from "./usage";
import { EVENTS, type EventName } from "./contract";
import type { CloudStatus, GameId, LapRecord, ListenerStatus, TelemetryFrame } from "./types";

/** Subscribes through the bridge; a shell whose listen is asynchronous is handled too. */
export function listen(event: EventName, handler: EventHandler): () => void {
  const bridge = detectBridge();
  if (!bridge) return () => undefined;
  let done = false;
  let off: (() => void) | null = null;
  const result = bridge.listen(event, (p) => {
    if (!done) handler(p);
  }) as unknown;
  if (typeof result === "function") off = result as () => void;
  else if (result && typeof (result as Promise<unknown>).then === "function")
    (result as Promise<() => void>).then((f) => {
      if (done) f();
      else off = f;
    });
  return () => {
    done = true;
    if (off) off();
  };
}

export interface EventMemory {
  lastGame: GameId | null;
  sessionsAnnounced: Set<number>;
}

export function newEventMemory(): EventMemory {
  return { lastGame: null, sessionsAnnounced: new Set() };
}

export function onStatusEvent(qc: QueryClient, mem: EventMemory, status: ListenerStatus) {
  qc.setQueryData(keys.status, status);
  const game = status?.game ?? null;
  if (game && game !== mem.lastGame) void sendUsage("game_connected", { game });
  mem.lastGame = game;
}

export function onLapEvent(qc: QueryClient, mem: EventMemory, lap: LapRecord) {
  if (lap?.source === "player" && !mem.sessionsAnnounced.has(lap.sessionId)) {
    mem.sessionsAnnounced.add(lap.sessionId);
    const members = mem.lastGame ? { game: mem.lastGame } : {};
    void sendUsage("session_recorded", members);
    void sendUsageOnce("first_lap_recorded", members);
  }
  void qc.invalidateQueries({ queryKey: keys.sessions });
  void qc.invalidateQueries({ queryKey: keys.overview });
  if (lap && typeof lap.sessionId === "number") void qc.invalidateQueries({ queryKey: keys.session(lap.sessionId) });
  void qc.invalidateQueries({ queryKey: keys.stats });
}

export function onCloudEvent(qc: QueryClient, status: CloudStatus) {
  qc.setQueryData(keys.cloudStatus, status);
  if (status?.connected === true) void sendUsageOnce("cloud_linked");
}

/** The root's subscriptions; outside the desktop run mode nothing is subscribed. */
export function subscribeAppEvents(qc: QueryClient): () => void {
  if (!detectBridge()) return () => undefined;
  const mem = newEventMemory();
  const offs = [
    listen(EVENTS.status, (p) => onStatusEvent(qc, mem, p as ListenerStatus)),
    listen(EVENTS.lap, (p) => onLapEvent(qc, mem, p as LapRecord)),
    listen(EVENTS.cloud, (p) => onCloudEvent(qc, p as CloudStatus)),
  ];
  return () => offs.forEach((f) => f());
}

export function subscribeFrames(handler: (frame: TelemetryFrame) => void): () => void {
  return listen(EVENTS.frame, (p) => handler(p as TelemetryFrame));
}
