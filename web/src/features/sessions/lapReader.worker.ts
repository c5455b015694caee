// The session page's lap reader off the page's thread: it reads the laps' answers and keeps their
// traces, and hands the page only what it shows.
import type { LapDetail } from "../../lib/types";
import { type LapRequest } from "./lapAnalysis";
import { workerAnswer } from "./workerAnswer";

const shelf = new Map<number, LapDetail>();

self.onmessage = (ev: MessageEvent<{ n: number; req: LapRequest }>) => {
  const { message, transfer } = workerAnswer(shelf, ev.data.n, ev.data.req);
  self.postMessage(message, { transfer });
};
