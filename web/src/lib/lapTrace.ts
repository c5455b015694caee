// A lap's recorded samples as parallel columns, as the program stores and answers them. The
// channels are listed once, here: the trace type, the loops over channels and the CSV layout
// follow from the list.

/**
 * Every trace channel in the program's column order, with its CSV column title and the decimals
 * the CSV writes (null: a whole number).
 */
export const LAP_TRACE_CHANNELS = [
  { name: "d", csvTitle: "distance_m", csvDecimals: 1 }, // lap distance, m, non-decreasing
  { name: "t", csvTitle: "time_ms", csvDecimals: null }, // time into the lap, ms
  { name: "speed", csvTitle: "speed_kph", csvDecimals: 1 }, // km/h
  { name: "throttle", csvTitle: "throttle", csvDecimals: 3 }, // 0..1
  { name: "brake", csvTitle: "brake", csvDecimals: 3 }, // 0..1
  { name: "steer", csvTitle: "steer", csvDecimals: 3 }, // -1..1
  { name: "gear", csvTitle: "gear", csvDecimals: null },
  { name: "rpm", csvTitle: "rpm", csvDecimals: null },
  { name: "x", csvTitle: "x", csvDecimals: 1 }, // world position, m
  { name: "z", csvTitle: "z", csvDecimals: 1 },
] as const;

export type LapTraceChannel = (typeof LAP_TRACE_CHANNELS)[number]["name"];

/** The channel names in column order. */
export const LAP_TRACE_CHANNEL_NAMES: readonly LapTraceChannel[] = LAP_TRACE_CHANNELS.map((c) => c.name);

/** Sample i is the i-th element of every column; a stored trace may hold columns of unequal length. */
export type LapTrace = Record<LapTraceChannel, number[]>;

/** A trace without samples. */
export function emptyLapTrace(): LapTrace {
  return Object.fromEntries(LAP_TRACE_CHANNEL_NAMES.map((c) => [c, []])) as unknown as LapTrace;
}
