import type { LapDetail } from "../../lib/types";
import type { LapTrace } from "../../lib/lapTrace";
import { answerLapRequest, type LapReply, type LapRequest } from "./lapAnalysis";
import { packTrace, type PackedTrace } from "./packedTrace";

/** What the lap worker posts back for request `n`. */
export interface WorkerMessage {
  n: number;
  ok?: LapReply | PackedTrace;
  err?: string;
}

/** Answers one request the way the lap worker posts it: a trace goes as typed arrays, handed over. */
export function workerAnswer(shelf: Map<number, LapDetail>, n: number, req: LapRequest): { message: WorkerMessage; transfer: ArrayBuffer[] } {
  try {
    const ok = answerLapRequest(shelf, req);
    if (req.kind !== "trace") return { message: { n, ok }, transfer: [] };
    const { packed, buffers } = packTrace(ok as LapTrace);
    return { message: { n, ok: packed }, transfer: buffers };
  } catch (e) {
    return { message: { n, err: e instanceof Error ? e.message : String(e) }, transfer: [] };
  }
}
