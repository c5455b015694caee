// Where the session page's lap traces are read and worked on. A long session's laps are megabytes of
// JSON: with a worker and a bridge that hands answers over unread, they are read and measured off the
// page's thread and only the results come back. Elsewhere (the native shell's own bridge, the demo,
// unit tests) the same functions run here.
import type { QueryClient } from "@tanstack/react-query";
import type { SegmentTable } from "../../analysis";
import { answersAsText, invokeText } from "../../lib/commands";
import { queries } from "../../lib/queries";
import type { LapTrace } from "../../lib/lapTrace";
import type { LapDetail } from "../../lib/types";
import { answerLapRequest, lapFacts, measuredLapArgs, type ConsistencyAnswer, type LapFacts, type LapReply, type LapRequest, type SegmentsAsk } from "./lapAnalysis";
import { unpackTrace, type PackedTrace } from "./packedTrace";
import type { WorkerMessage } from "./workerAnswer";

export interface LapReader {
  /** Reads lap `id` and keeps what its figures need until `drop`. */
  load(id: number): Promise<LapFacts>;
  segments(ask: SegmentsAsk): Promise<SegmentTable>;
  consistency(ids: number[]): Promise<ConsistencyAnswer>;
  /** The whole trace of lap `id`, for drawing. */
  trace(id: number): Promise<LapTrace>;
  drop(id: number): void;
}

type Ask = (req: LapRequest) => Promise<LapReply>;

function readerOver(ask: Ask, load: LapReader["load"], trace: LapReader["trace"]): LapReader {
  return {
    load,
    segments: (a) => ask({ kind: "segments", ask: a }) as Promise<SegmentTable>,
    consistency: (ids) => ask({ kind: "consistency", ids }) as Promise<ConsistencyAnswer>,
    trace,
    drop: (id) => void ask({ kind: "drop", id }).catch(() => undefined),
  };
}

/** On this thread; the laps come whole through the query cache, so other pages find them there. */
export function sameThreadReader(qc: QueryClient): LapReader {
  const shelf = new Map<number, LapDetail>();
  return readerOver(
    async (req) => answerLapRequest(shelf, req),
    async (id) => {
      const detail = await qc.fetchQuery(queries.lap(id));
      shelf.set(id, detail);
      return lapFacts(detail);
    },
    async (id) => (await qc.fetchQuery(queries.lap(id))).trace,
  );
}

/** Reads in `worker`; once it fails, every request fails at once and `onBroken` is told. */
function workerReader(worker: Worker, onBroken: () => void): LapReader {
  let next = 0;
  let broken = false;
  const waiting = new Map<number, { resolve: (v: LapReply | PackedTrace) => void; reject: (e: Error) => void }>();
  worker.onmessage = (ev: MessageEvent<WorkerMessage>) => {
    const w = waiting.get(ev.data.n);
    if (!w) return;
    waiting.delete(ev.data.n);
    if (ev.data.err !== undefined) w.reject(new Error(ev.data.err));
    else w.resolve(ev.data.ok ?? null);
  };
  worker.onerror = (ev) => {
    ev.preventDefault();
    if (broken) return;
    broken = true;
    worker.terminate();
    for (const w of waiting.values()) w.reject(new Error("The lap reader stopped"));
    waiting.clear();
    onBroken();
  };
  const post = (req: LapRequest) =>
    new Promise<LapReply | PackedTrace>((resolve, reject) => {
      if (broken) return reject(new Error("The lap reader stopped"));
      const n = next++;
      waiting.set(n, { resolve, reject });
      worker.postMessage({ n, req });
    });
  const ask: Ask = (req) => post(req) as Promise<LapReply>;
  return readerOver(
    ask,
    // Measured laps come with only the channels measured; the drawn lap comes whole, read there too.
    async (id) => {
      const text = await invokeText("get_lap", measuredLapArgs(id));
      return (await ask({ kind: "read", id, text })) as LapFacts;
    },
    async (id) => {
      const text = await invokeText("get_lap", { id });
      return unpackTrace((await post({ kind: "trace", id, text })) as PackedTrace);
    },
  );
}

/** The cache keys of what the reader holds and works out. */
export const readerKeys = {
  held: (id: number) => ["held-lap", id] as const,
  segments: (ask: SegmentsAsk | null) => ["lap-segments", ask] as const,
  consistency: (ids: readonly number[]) => ["lap-consistency", ids] as const,
  trace: (id: number) => ["held-trace", id] as const,
};
const READER_KEY_HEADS: unknown[] = [readerKeys.held(0)[0], readerKeys.segments(null)[0], readerKeys.consistency([])[0], readerKeys.trace(0)[0]];

const readers = new WeakMap<QueryClient, LapReader>();

/** The cache's reader, made on first use; a held lap the cache lets go of is dropped from it too. */
export function lapReaderOf(qc: QueryClient): LapReader {
  const made = readers.get(qc);
  if (made) return made;
  // A worker that cannot run leaves the work to this thread, which reads every lap again.
  const onBroken = () => {
    current = sameThreadReader(qc);
    void qc.resetQueries({ predicate: (q) => READER_KEY_HEADS.includes(q.queryKey[0]) });
  };
  let current =
    typeof Worker !== "undefined" && answersAsText()
      ? workerReader(new Worker(new URL("./lapReader.worker.ts", import.meta.url), { type: "module", name: "lap-reader" }), onBroken)
      : sameThreadReader(qc);
  const reader: LapReader = {
    load: (id) => current.load(id),
    segments: (ask) => current.segments(ask),
    consistency: (ids) => current.consistency(ids),
    trace: (id) => current.trace(id),
    drop: (id) => current.drop(id),
  };
  readers.set(qc, reader);
  qc.getQueryCache().subscribe((e) => {
    const k = e.query.queryKey;
    if (e.type === "removed" && k[0] === READER_KEY_HEADS[0] && typeof k[1] === "number") reader.drop(k[1]);
  });
  return reader;
}
