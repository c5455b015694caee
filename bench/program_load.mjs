// Runs build/velomark in browser mode with one connected window and measures it from outside.
//
//   node bench/program_load.mjs [--seconds 60] [--idle-seconds 20] [--live] [--get-lap 50]
//
// 1. start-up: time until the UI line is printed, and RSS after start.
// 2. 60 Hz: tools/f1_packets sends a real-time F1 session for --seconds; the window listens to the
//    root's events (status, lap, cloud), with --live to frames too. Reports CPU per thread (from
//    /proc/<pid>/task/*/schedstat), times scheduled per second (≈ wake-ups) and RSS.
// 3. idle: the same figures with no packets for --idle-seconds.
// 4. --get-lap N: writes a 90 s lap of 5,400 samples (one per 60 Hz frame) into the running program's
//    database with the sqlite3 tool (recording it at a multiple of real time drops frames), then times
//    N get_lap round trips of it through the bridge (median, p90): on a bare socket until the whole answer
//    frame has arrived; with the ws package until it hands the message over, and until this client has parsed
//    it (node's JSON.parse alone takes about 3.5 ms for it).
// Needs web/node_modules (the `ws` package). Build first: cmake --build build --target velomark f1_packets
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import dgram from "node:dgram";
import { rawGetLap } from "../web/e2e/bench/bareSocket.mjs";
import { traceText } from "../web/e2e/traceText.mjs";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const require = createRequire(join(root, "web", "package.json"));
const WebSocket = require("ws");

const args = process.argv.slice(2);
const opt = (name, def) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : def;
};
const seconds = opt("--seconds", 60);
const idleSeconds = opt("--idle-seconds", 20);
const getLapRounds = opt("--get-lap", 0);
const live = args.includes("--live");
const bin = process.env.VELOMARK_BIN ?? join(root, "build", "velomark");
const f1Packets = join(root, "build", "tools", "f1_packets");

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freeUdpPort() {
  return new Promise((resolve) => {
    const s = dgram.createSocket("udp4");
    s.bind(0, "0.0.0.0", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function threads(pid) {
  const out = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
      const [cpuNs, , slices] = readFileSync(`/proc/${pid}/task/${tid}/schedstat`, "utf8").trim().split(/\s+/).map(Number);
      out.set(tid, { name, cpuNs, slices });
    } catch {
      /* the thread ended */
    }
  }
  return out;
}

function rssMb(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) / 1024 : NaN;
}

async function measure(pid, label, secs) {
  const a = threads(pid);
  const t0 = process.hrtime.bigint();
  await sleep(secs * 1000);
  const b = threads(pid);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const byName = new Map();
  for (const [tid, end] of b) {
    const start = a.get(tid) ?? { cpuNs: 0, slices: 0 };
    const acc = byName.get(end.name) ?? { cpu: 0, wakes: 0 };
    acc.cpu += (end.cpuNs - start.cpuNs) / 1e9;
    acc.wakes += end.slices - start.slices;
    byName.set(end.name, acc);
  }
  let cpu = 0;
  let wakes = 0;
  console.log(`\n${label} (${wall.toFixed(1)} s)`);
  console.log("  thread                    CPU %   wake-ups/s");
  for (const [name, v] of [...byName].sort((x, y) => y[1].cpu - x[1].cpu)) {
    cpu += v.cpu;
    wakes += v.wakes;
    if (v.cpu === 0 && v.wakes === 0) continue;
    console.log(`  ${name.padEnd(24)} ${((100 * v.cpu) / wall).toFixed(3).padStart(7)} ${(v.wakes / wall).toFixed(1).padStart(11)}`);
  }
  console.log(`  ${"total".padEnd(24)} ${((100 * cpu) / wall).toFixed(3).padStart(7)} ${(wakes / wall).toFixed(1).padStart(11)}`);
  console.log(`  RSS ${rssMb(pid).toFixed(1)} MB`);
}

class Client {
  constructor(ws) {
    this.ws = ws;
    this.next = 1;
    this.pending = new Map();
    this.events = 0;
    this.frames = [];
    ws.on("message", (data) => {
      this.arrivedAt = process.hrtime.bigint(); // before this client's own parse
      const msg = JSON.parse(data.toString());
      if (msg.event) {
        this.events++;
        if (msg.event === "velomark://frame") this.frames.push({ at: this.arrivedAt, lap: msg.payload.lapNumber, lapMs: msg.payload.currentLapMs });
      }
      else if (this.pending.has(msg.id)) {
        const p = this.pending.get(msg.id);
        this.pending.delete(msg.id);
        if ("err" in msg) p.reject(new Error(msg.err));
        else p.resolve(msg.ok);
      }
    });
  }
  invoke(cmd, args = {}) {
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.ws.send(JSON.stringify({ id, cmd, args }));
    });
  }
}

// The sender keeps the game's clock in real time, so arrival minus the frame's lap time is the
// same for every frame of a lap apart from the delay on the way: its spread above the quickest frame
// is the delay that the reading, gathering and sending add (the sender's own jitter included).
function frameDelays(frames) {
  const byLap = new Map();
  for (const f of frames) {
    if (typeof f.lapMs !== "number") continue;
    const offset = Number(f.at / 1000n) / 1000 - f.lapMs;
    const list = byLap.get(f.lap) ?? [];
    list.push(offset);
    byLap.set(f.lap, list);
  }
  const delays = [];
  for (const list of byLap.values()) {
    if (list.length < 30) continue;
    const quickest = Math.min(...list);
    for (const o of list) delays.push(o - quickest);
  }
  if (delays.length === 0) return "no frames";
  delays.sort((a, b) => a - b);
  const at = (q) => delays[Math.min(delays.length - 1, Math.floor(delays.length * q))].toFixed(1);
  return `median ${at(0.5)} ms, p90 ${at(0.9)} ms, max ${at(1)} ms over ${delays.length} frames`;
}

function findFile(dir, name) {
  for (const e of readdirSync(dir, { withFileTypes: true })) {
    const p = join(dir, e.name);
    if (e.isDirectory()) {
      const found = findFile(p, name);
      if (found) return found;
    } else if (e.name === name) return p;
  }
  return null;
}

// A session with one player lap of `samples` samples, values rounded and written as the recorder stores them.
// The program reads it through its own connection (WAL mode lets another process write meanwhile).
function seedLongLap(home, samples) {
  const db = findFile(join(home, "data"), "velomark.sqlite");
  if (!db) throw new Error("velomark.sqlite not found under the data folder");
  const r = (v, k) => Math.round(v * k) / k;
  const tr = { d: [], t: [], speed: [], throttle: [], brake: [], steer: [], gear: [], rpm: [], x: [], z: [] };
  for (let i = 0; i < samples; i++) {
    tr.d.push(r(i * 1.0727, 10));
    tr.t.push(Math.round((i * 90000) / samples));
    tr.speed.push(r(180 + 120 * Math.sin(i * 0.01), 10));
    tr.throttle.push(r(Math.abs(Math.sin(i * 0.003)), 1000));
    tr.brake.push(r(Math.abs(Math.cos(i * 0.005)), 1000));
    tr.steer.push(r(Math.sin(i * 0.02), 1000));
    tr.gear.push(1 + (i % 8));
    tr.rpm.push(Math.round(9000 + 3000 * Math.sin(i * 0.05)));
    tr.x.push(r(900 * Math.cos(i * 0.00116), 10));
    tr.z.push(r(900 * Math.sin(i * 0.00116), 10));
  }
  const now = Date.now();
  const sql = [
    "BEGIN;",
    `INSERT INTO sessions (game, session_key, track, car, session_type, started_at, updated_at, uuid) VALUES ('f1_25', 'bench:long-lap', 'Monza', 'Ferrari', 'Race', ${now}, ${now}, lower(hex(randomblob(16))));`,
    `INSERT INTO laps (session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, top_speed_kph, length_m, created_at, trace, source, kind, uuid, updated_at) VALUES (last_insert_rowid(), 1, 90000, 29000, 30500, 30500, 1, 300.0, 5793.0, ${now}, '${traceText(tr)}', 'player', 'flying', lower(hex(randomblob(16))), ${now});`,
    "SELECT last_insert_rowid();",
    "COMMIT;",
  ];
  const out = execFileSync("sqlite3", [db], { input: sql.join("\n") }).toString().trim();
  return Number(out);
}

async function main() {
  const home = mkdtempSync(join(tmpdir(), "velomark-load-"));
  const env = {
    ...process.env,
    VELOMARK_SHELL: "browser",
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_RUNTIME_DIR: join(home, "run"),
    NO_PROXY: "127.0.0.1,localhost",
  };
  for (const d of ["data", "config", "cache", "run"]) require("node:fs").mkdirSync(join(home, d), { mode: 0o700 });

  const started = process.hrtime.bigint();
  const prog = spawn(bin, [], { env, stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let buf = "";
    prog.stdout.on("data", (d) => {
      buf += d.toString();
      const m = /Velomark UI: (\S+)/.exec(buf);
      if (m) resolve(m[1]);
    });
    prog.on("exit", (c) => reject(new Error(`velomark exited (${c})`)));
  });
  const startupMs = Number(process.hrtime.bigint() - started) / 1e6;
  const u = new URL(url);
  const key = decodeURIComponent(u.hash.replace(/^#key=/, ""));
  console.log(`start-up to UI line: ${startupMs.toFixed(0)} ms`);
  await sleep(2000);
  console.log(`RSS after start: ${rssMb(prog.pid).toFixed(1)} MB`);

  const ws = new WebSocket(`ws://${u.host}/bridge?key=${encodeURIComponent(key)}&window=main`, { origin: u.origin });
  await new Promise((r, j) => {
    ws.on("open", r);
    ws.on("error", j);
  });
  const client = new Client(ws);
  for (const e of ["velomark://status", "velomark://lap", "velomark://cloud"]) ws.send(JSON.stringify({ listen: e }));
  if (live) ws.send(JSON.stringify({ listen: "velomark://frame" }));
  const port = await freeUdpPort();
  await client.invoke("set_udp_ports", { ports: [port] });

  const sender = spawn(f1Packets, ["--udp", String(port), "--realtime", "--rate", "60", "--laps", String(Math.ceil((seconds + 10) / 90) + 1), "--lap-ms", "90000"], { stdio: "ignore" });
  await sleep(3000);
  await measure(prog.pid, `F1 at 60 Hz, one window${live ? " listening to frames" : ""}`, seconds);
  console.log(`  events received by the window: ${client.events}`);
  if (live) console.log(`  frame delay above the quickest frame of its lap: ${frameDelays(client.frames)}`);
  sender.kill();
  await sleep(3000);
  await measure(prog.pid, "idle", idleSeconds);

  if (getLapRounds > 0) {
    const lapId = seedLongLap(home, 5400);
    const times = [];
    const arrivals = [];
    let bytes = 0;
    for (let i = 0; i < getLapRounds; i++) {
      const t = process.hrtime.bigint();
      const lap = await client.invoke("get_lap", { id: lapId });
      times.push(Number(process.hrtime.bigint() - t) / 1e6);
      arrivals.push(Number(client.arrivedAt - t) / 1e6);
      bytes = JSON.stringify(lap).length;
      if (i === 0) {
        if (lap.trace.d.length !== 5400) throw new Error(`get_lap answered ${lap.trace.d.length} samples`);
        console.log(`\nget_lap ${lapId}: ${lap.trace.d.length} samples, ${bytes} bytes`);
      }
    }
    const line = (xs) => {
      xs.sort((a, b) => a - b);
      return `median ${xs[xs.length >> 1].toFixed(2)} ms, p90 ${xs[Math.floor(xs.length * 0.9)].toFixed(2)} ms`;
    };
    const raw = await rawGetLap(url, key, lapId, getLapRounds);
    console.log(`  whole answer on a bare socket (${raw.bytes} bytes): ${line(raw.times)}`);
    console.log(`  answer received by the ws package: ${line(arrivals)}`);
    console.log(`  answer parsed by this client: ${line(times)}`);
    console.log(`  RSS after get_lap: ${rssMb(prog.pid).toFixed(1)} MB`);
  }

  ws.close();
  prog.kill("SIGTERM");
  await new Promise((r) => prog.on("exit", r));
  rmSync(home, { recursive: true, force: true });
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
