// A trace crossing between threads: one typed array per channel, handed over without a copy.
import { LAP_TRACE_CHANNEL_NAMES, type LapTrace, type LapTraceChannel } from "../../lib/lapTrace";

export type PackedTrace = Record<LapTraceChannel, Float64Array>;

/** The trace's columns as typed arrays, and their buffers to transfer. */
export function packTrace(trace: LapTrace): { packed: PackedTrace; buffers: ArrayBuffer[] } {
  const packed = {} as PackedTrace;
  for (const c of LAP_TRACE_CHANNEL_NAMES) packed[c] = Float64Array.from(trace[c] ?? []);
  return { packed, buffers: LAP_TRACE_CHANNEL_NAMES.map((c) => packed[c].buffer as ArrayBuffer) };
}

export function unpackTrace(packed: PackedTrace): LapTrace {
  const trace = {} as LapTrace;
  for (const c of LAP_TRACE_CHANNEL_NAMES) trace[c] = Array.from(packed[c]);
  return trace;
}
