// Lap traces as the program itself stores them: one line, every member in column order, each 32-bit
// float in its shortest text ("250.0", "0.010000001"), for seeds that must look like recorded laps.

/** The trace columns in the program's order (the browser tests' copy of the channel list). */
export const COLUMNS = ["d", "t", "speed", "throttle", "brake", "steer", "gear", "rpm", "x", "z"];
const INTEGER_COLUMNS = new Set(["t", "gear"]);

/** The program's text of one 32-bit float: shortest digits, ".0" on whole values, exponent outside 1e-6 … 1e13. */
export function f32Text(value) {
  const f = Math.fround(value);
  if (!Number.isFinite(f)) return "null";
  if (f === 0) return Object.is(f, -0) ? "-0.0" : "0.0";
  let shortest = f;
  for (let p = 1; p <= 9; p++) {
    const v = Number(f.toPrecision(p));
    if (Math.fround(v) === f) {
      shortest = v;
      break;
    }
  }
  const a = Math.abs(shortest);
  if (a < 1e-6 || a >= 1e13) return shortest.toExponential(); // "1e+13", "1.5e-7"
  const plain = String(shortest);
  return plain.includes(".") ? plain : `${plain}.0`;
}

/** The stored text of a trace given as one array of numbers per column. */
export function traceText(trace) {
  const member = (c) => `"${c}":[${trace[c].map((v) => (INTEGER_COLUMNS.has(c) ? String(Math.round(v)) : f32Text(v))).join(",")}]`;
  return `{${COLUMNS.map(member).join(",")}}`;
}

const f32 = Math.fround;
/** round(value / step) × step in single precision, as the recorder steps each sample. */
const step = (value, s) => f32(Math.round(f32(f32(value) / f32(s))) * f32(s));
const STEPS = { d: 0.1, speed: 0.1, throttle: 0.001, brake: 0.001, steer: 0.001, x: 0.1, z: 0.1 };

/** The text the recorder would store for a trace given in plain numbers (stepped as it steps them). */
export function recordedTraceText(trace) {
  const stepped = {};
  for (const c of COLUMNS) {
    stepped[c] = trace[c].map((v) => (c in STEPS ? step(v, STEPS[c]) : c === "rpm" ? f32(Math.round(v)) : Math.round(v)));
  }
  return traceText(stepped);
}

/** The stored text of a trace without samples. */
export const EMPTY_TRACE_TEXT = traceText(Object.fromEntries(COLUMNS.map((c) => [c, []])));
