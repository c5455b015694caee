// The session page's lap reader off the page's thread: it fetches or reads the laps' answers and keeps
// their traces, and hands the page only what it shows.
import type { LapDetail } from "../../lib/types";
import { LapSocket } from "./lapSocket";
import { workerAnswer, type Connect, type WorkerRequest } from "./workerAnswer";

const shelf = new Map<number, LapDetail>();
let socket: LapSocket | null = null;
const connect: Connect = (url) => (socket ??= new LapSocket(url));

self.onmessage = (ev: MessageEvent<{ n: number; req: WorkerRequest }>) => {
  void workerAnswer(shelf, connect, ev.data.n, ev.data.req).then(({ message, transfer }) => self.postMessage(message, { transfer }));
};
