import type { LapDetail } from "../../lib/types";
import type { LapTrace } from "../../lib/lapTrace";
import { answerLapRequest, holdLap, type LapReply, type LapRequest } from "./lapAnalysis";
import { SocketLost } from "./lapSocket";
import { packTrace, type PackedTrace } from "./packedTrace";

/** What the page asks of the lap worker: besides what the page's thread can answer too, to fetch a lap itself. */
export type WorkerRequest = LapRequest | { kind: "fetch"; id: number; url: string };

/** What the lap worker posts back for request `n`; `lost` when its own connection failed. */
export interface WorkerMessage {
  n: number;
  ok?: LapReply | PackedTrace;
  err?: string;
  lost?: boolean;
}

/** The worker's connection to the program, by address. */
export type Connect = (url: string) => { invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> };

const failed = (n: number, e: unknown): WorkerMessage => ({ n, err: e instanceof Error ? e.message : String(e), lost: e instanceof SocketLost || undefined });

/** Answers one request the way the lap worker posts it: a trace goes as typed arrays, handed over. */
export async function workerAnswer(
  shelf: Map<number, LapDetail>,
  connect: Connect,
  n: number,
  req: WorkerRequest,
): Promise<{ message: WorkerMessage; transfer: ArrayBuffer[] }> {
  try {
    if (req.kind === "fetch") return { message: { n, ok: holdLap(shelf, req.id, await connect(req.url).invoke("get_lap", { id: req.id })) }, transfer: [] };
    const ok = answerLapRequest(shelf, req);
    if (req.kind !== "trace") return { message: { n, ok }, transfer: [] };
    const { packed, buffers } = packTrace(ok as LapTrace);
    return { message: { n, ok: packed }, transfer: buffers };
  } catch (e) {
    return { message: failed(n, e), transfer: [] };
  }
}
