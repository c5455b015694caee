// The session page's lap reader off the page's thread: it reads the laps' answers and keeps their
// traces, and hands the page only what it shows.
import type { LapDetail } from "../../lib/types";
import { answerLapRequest, type LapRequest } from "./lapAnalysis";

const shelf = new Map<number, LapDetail>();

self.onmessage = (ev: MessageEvent<{ n: number; req: LapRequest }>) => {
  const { n, req } = ev.data;
  try {
    self.postMessage({ n, ok: answerLapRequest(shelf, req) });
  } catch (e) {
    self.postMessage({ n, err: e instanceof Error ? e.message : String(e) });
  }
};
