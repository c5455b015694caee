// Where the session page's lap traces are read and worked on. A long session's laps are megabytes of
// JSON: with a worker and a bridge that hands answers over unread, they are read and measured off the
// page's thread and only the results come back. Elsewhere (the native shell's own bridge, the demo,
// unit tests) the same functions run here.
import type { QueryClient } from "@tanstack/react-query";
import type { SegmentTable } from "../../analysis";
import { answersAsText, invokeText } from "../../lib/commands";
import { queries } from "../../lib/queries";
import type { LapDetail } from "../../lib/types";
import { answerLapRequest, lapFacts, type ConsistencyAnswer, type LapFacts, type LapReply, type LapRequest, type SegmentsAsk } from "./lapAnalysis";

export interface LapReader {
  /** Reads lap `id` and keeps its trace until `drop`. */
  load(id: number): Promise<LapFacts>;
  segments(ask: SegmentsAsk): Promise<SegmentTable>;
  consistency(ids: number[]): Promise<ConsistencyAnswer>;
  drop(id: number): void;
}

type Ask = (req: LapRequest) => Promise<LapReply>;

function readerOver(ask: Ask, load: LapReader["load"]): LapReader {
  return {
    load,
    segments: (a) => ask({ kind: "segments", ask: a }) as Promise<SegmentTable>,
    consistency: (ids) => ask({ kind: "consistency", ids }) as Promise<ConsistencyAnswer>,
    drop: (id) => void ask({ kind: "drop", id }).catch(() => undefined),
  };
}

/** On this thread; the laps come through the query cache, so other pages find them there. */
export function sameThreadReader(qc: QueryClient): LapReader {
  const shelf = new Map<number, LapDetail>();
  return readerOver(
    async (req) => answerLapRequest(shelf, req),
    async (id) => {
      const detail = await qc.fetchQuery(queries.lap(id));
      shelf.set(id, detail);
      return lapFacts(detail);
    },
  );
}

function workerReader(worker: Worker): LapReader {
  let next = 0;
  const waiting = new Map<number, { resolve: (v: LapReply) => void; reject: (e: Error) => void }>();
  worker.onmessage = (ev: MessageEvent<{ n: number; ok?: LapReply; err?: string }>) => {
    const w = waiting.get(ev.data.n);
    if (!w) return;
    waiting.delete(ev.data.n);
    if (ev.data.err !== undefined) w.reject(new Error(ev.data.err));
    else w.resolve(ev.data.ok ?? null);
  };
  worker.onerror = (ev) => {
    ev.preventDefault();
    for (const w of waiting.values()) w.reject(new Error("The lap reader stopped"));
    waiting.clear();
  };
  const ask: Ask = (req) =>
    new Promise((resolve, reject) => {
      const n = next++;
      waiting.set(n, { resolve, reject });
      worker.postMessage({ n, req });
    });
  return readerOver(ask, async (id) => {
    const text = await invokeText("get_lap", { id });
    return (await ask({ kind: "read", id, text })) as LapFacts;
  });
}

/** The cache key of a lap the reader holds. */
export const heldLapKey = (id: number) => ["held-lap", id] as const;

const readers = new WeakMap<QueryClient, LapReader>();

/** The cache's reader, made on first use; a held lap the cache lets go of is dropped from it too. */
export function lapReaderOf(qc: QueryClient): LapReader {
  let reader = readers.get(qc);
  if (reader) return reader;
  const offThread = typeof Worker !== "undefined" && answersAsText();
  reader = offThread
    ? workerReader(new Worker(new URL("./lapReader.worker.ts", import.meta.url), { type: "module", name: "lap-reader" }))
    : sameThreadReader(qc);
  readers.set(qc, reader);
  const own = reader;
  qc.getQueryCache().subscribe((e) => {
    const k = e.query.queryKey;
    if (e.type === "removed" && k[0] === heldLapKey(0)[0] && typeof k[1] === "number") own.drop(k[1]);
  });
  return reader;
}
