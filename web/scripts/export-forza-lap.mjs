#!/usr/bin/env node
// Exports one lap of a Forza Motorsport "Dash" (311-byte) packet capture as a lap
// trace JSON text, sampled the way the recorder samples a lap, for use as a test
// fixture of the lap analysis library.
//
//   node scripts/export-forza-lap.mjs [capture.xvcap] [out.json] [lapNumber]
//
// Defaults: the one-lap Forza Motorsport 7 recording, web/src/analysis/fixtures/fm7-lap.json,
// lap 1 (the lap that starts with the standing start).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { capturePackets } from "./capture.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const input = process.argv[2] ?? path.resolve(here, "../../tests/fixtures/forza/fm7-dash-311-one-lap.xvcap");
const output = process.argv[3] ?? path.resolve(here, "../src/analysis/fixtures/fm7-lap.json");
const wantedLap = Number(process.argv[4] ?? 1);

const DASH = 232;
const f32 = (buf, off) => {
  const v = buf.readFloatLE(off);
  return Number.isFinite(v) ? v : 0;
};
const secondsToMs = (s) => {
  if (!Number.isFinite(s)) return 0;
  // Single-precision product, as the game"s f32 seconds times 1000 in the decoder.
  const ms = Math.fround(Math.max(s, 0) * 1000);
  return ms > 4294967040 ? 4294967295 : Math.trunc(ms);
};

// The decoder"s frame fields that a trace sample needs, with its lap-distance rule:
// lap distance = distance travelled - distance at which the lap began.
function* frames(buf) {
  let car = null;
  let lastRaceTime = 0;
  let lapNumber = 0;
  let lapStart = 0;
  for (const p of capturePackets(buf, input)) {
    if (p.length !== 311) continue;
    if (p.readInt32LE(0) === 0) continue;
    const dist = f32(p, DASH + 48);
    const raceTime = f32(p, DASH + 64);
    const lap = p.readUInt16LE(DASH + 68) + 1;
    const ordinal = p.readInt32LE(212);
    if (ordinal !== car || raceTime + 1 < lastRaceTime) {
      car = ordinal;
      lapNumber = lap;
      lapStart = dist;
    } else if (lap !== lapNumber) {
      lapStart = dist;
      lapNumber = lap;
    }
    lastRaceTime = raceTime;
    const gearByte = p.readUInt8(DASH + 75);
    yield {
      lapNumber: lap,
      lapDistance: dist - lapStart,
      currentLapMs: secondsToMs(f32(p, DASH + 60)),
      lastLapMs: secondsToMs(f32(p, DASH + 56)),
      speedKph: f32(p, DASH + 12) * 3.6,
      throttle: p.readUInt8(DASH + 71) / 255,
      brake: p.readUInt8(DASH + 72) / 255,
      steer: p.readInt8(DASH + 76) / 127,
      gear: gearByte === 0 ? -1 : gearByte === 11 ? 0 : (gearByte << 24) >> 24,
      rpm: f32(p, 16),
      x: f32(p, DASH + 0),
      z: f32(p, DASH + 8),
    };
  }
}

const roundTo = (v, q) => Math.fround(Math.sign(v / q) * Math.round(Math.abs(v / q)) * q);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const COLUMNS = ["d", "t", "speed", "throttle", "brake", "steer", "gear", "rpm", "x", "z"];

// One sample per metre or more; a step back of more than 20 m cuts the trace back.
function pushSample(trace, f) {
  if (f.lapDistance < 0) return;
  const n = trace.d.length;
  if (n > 0) {
    const last = trace.d[n - 1];
    if (f.lapDistance < last - 20) {
      const keep = trace.d.findIndex((d) => d >= f.lapDistance);
      for (const c of COLUMNS) trace[c].length = keep;
    } else if (f.lapDistance < last + 1) {
      return;
    }
  }
  trace.d.push(roundTo(f.lapDistance, 0.1));
  trace.t.push(f.currentLapMs);
  trace.speed.push(roundTo(f.speedKph, 0.1));
  trace.throttle.push(roundTo(clamp(f.throttle, 0, 1), 0.001));
  trace.brake.push(roundTo(clamp(f.brake, 0, 1), 0.001));
  trace.steer.push(roundTo(clamp(f.steer, -1, 1), 0.001));
  trace.gear.push(f.gear);
  trace.rpm.push(roundTo(f.rpm, 1));
  trace.x.push(roundTo(f.x, 0.1));
  trace.z.push(roundTo(f.z, 0.1));
}

// Shortest decimal text that reads back as the same 32-bit float, with a fraction.
function f32Text(v) {
  if (!Number.isFinite(v)) return "null";
  if (v === 0) return Object.is(v, -0) ? "-0.0" : "0.0";
  let s = "";
  for (let p = 1; p <= 9; p++) {
    s = v.toPrecision(p);
    if (Math.fround(Number(s)) === v) break;
  }
  s = String(Number(s));
  return /[.e]/.test(s) ? s : `${s}.0`;
}

const buf = fs.readFileSync(input);
const trace = Object.fromEntries(COLUMNS.map((c) => [c, []]));
let lapTimeMs = null;
let started = false;
for (const f of frames(buf)) {
  if (f.lapNumber === wantedLap) {
    if (!started && f.currentLapMs >= 5000) throw new Error(`lap ${wantedLap} joined mid-lap`);
    started = true;
    pushSample(trace, f);
  } else if (started) {
    lapTimeMs = f.lastLapMs || trace.t[trace.t.length - 1];
    break;
  }
}
if (!started || lapTimeMs === null) throw new Error(`lap ${wantedLap} not complete in ${input}`);

const body = COLUMNS.map((c) => {
  const col = trace[c];
  const items = c === "t" || c === "gear" ? col.map(String) : col.map(f32Text);
  return `"${c}":[${items.join(",")}]`;
});
fs.mkdirSync(path.dirname(output), { recursive: true });
fs.writeFileSync(output, `{${body.join(",")}}`);
console.log(
  `lap ${wantedLap}: ${trace.d.length} samples, ${f32Text(trace.d[trace.d.length - 1])} m, lap time ${lapTimeMs} ms -> ${output}`,
);
