// The live feed: the newest frame, whether it is recent, and the last 12 s of
// speed and pedals. One per mounted page that asks for it (the live page, the HUD).
import { useEffect, useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { subscribeFrames } from "./events";
import { startDemoFrames } from "./demoFrames";
import { finite, findPersonalBest } from "./live";
import { queries } from "./queries";
import { isDesktop } from "./runMode";
import type { LapDetail, PersonalBest, TelemetryFrame } from "./types";

export const HISTORY_MS = 12_000;
export const LIVE_MS = 2000;
export const CLOCK_TICK_MS = 1000;

export interface FeedSample {
  /** Monotonic clock at arrival, ms. */
  t: number;
  speed: number | null;
  throttle: number | null;
  brake: number | null;
}

export interface FeedState {
  frame: TelemetryFrame | null;
  /** Wall-clock arrival of the newest frame, ms. */
  arrivedAt: number;
  history: FeedSample[];
}

export const EMPTY_FEED: FeedState = { frame: null, arrivedAt: 0, history: [] };

const times100 = (v: unknown) => {
  const x = finite(v);
  return x === null ? null : x * 100;
};

/** One frame into the feed: append its sample, drop samples more than 12 s old, keep the frame. */
export function feedStep(state: FeedState, frame: TelemetryFrame, monoNow: number, wallNow: number): FeedState {
  const sample: FeedSample = {
    t: monoNow,
    speed: finite(frame.speedKph),
    throttle: times100(frame.throttle),
    brake: times100(frame.brake),
  };
  const prev = state.history;
  let drop = 0;
  while (drop < prev.length && monoNow - prev[drop].t > HISTORY_MS) drop++;
  const history = drop === 0 ? prev.concat(sample) : prev.slice(drop).concat(sample);
  return { frame, arrivedAt: wallNow, history };
}

/** A frame exists and arrived less than 2 s before the feed's clock reading. */
export function isLive(state: FeedState, clock: number): boolean {
  return state.frame !== null && clock - state.arrivedAt < LIVE_MS;
}

export interface LiveFeed {
  frame: TelemetryFrame | null;
  live: boolean;
  history: FeedSample[];
}

/**
 * Subscribes to frames while the calling page is mounted (the sample generator
 * in the demo run mode) and re-renders on every frame and every clock tick.
 */
export function useLiveFeed(): LiveFeed {
  const [state, setState] = useState<FeedState>(EMPTY_FEED);
  const [clock, setClock] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setClock(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, []);
  useEffect(() => {
    const onFrame = (frame: TelemetryFrame) => {
      if (!frame || typeof frame !== "object") return;
      setState((s) => feedStep(s, frame, performance.now(), Date.now()));
    };
    return isDesktop() ? subscribeFrames(onFrame) : startDemoFrames(onFrame);
  }, []);
  return { frame: state.frame, live: isLive(state, clock), history: state.history };
}

export interface PersonalBestLap {
  /** The personal best of the newest frame's game and track, if any. */
  pb: PersonalBest | null;
  /** That lap with its trace, once loaded. */
  lap: LapDetail | undefined;
}

/**
 * The personal best of the frame's game and track and its lap (cached without expiry). Without a
 * track, the best of the session being recorded (the status names it once a lap of it is saved).
 */
export function usePersonalBestLap(frame: TelemetryFrame | null): PersonalBestLap {
  const overview = useQuery({ ...queries.overview(), enabled: frame !== null });
  const status = useQuery({ ...queries.status(), enabled: frame !== null && !frame.track });
  const pb = frame ? findPersonalBest(overview.data, frame.game, frame.track, status.data?.sessionId) : null;
  const lap = useQuery({ ...queries.lap(pb?.lapId ?? 0), enabled: pb !== null });
  return { pb, lap: pb ? lap.data : undefined };
}
