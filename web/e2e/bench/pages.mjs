// Benchmark, run by hand (not by npm test): what a user with years of laps waits for, in headless
// Chromium against the real program.
//   npm run build && cmake --build ../build --target velomark fake_cloud &&
//   node e2e/bench/pages.mjs [loads per page, default 5] [--only=rest,sessions,dashboard,stats,leaderboard,session,analysis]
// Builds three programs: an empty one; one with 2,000 sessions and 100,000 laps (and a fake cloud
// with a leaderboard of 10,000 entries); one with a session of 60 laps of 5,400 samples, stored as
// the recorder stores them. Prints, per row, the median over the loads (each in a fresh browser) of
// the time from navigation start until the page shows what the row names, the longest main-thread
// task until a second after that, and the ratio of the time to the empty page's in the same run:
// the empty program's dashboard with its numbers (each 0). Then get_lap of one 5,400-sample lap
// on a bare socket (median, p90), and the processor time of the empty dashboard at rest (waiting
// for a game) against a blank page, in per cent of one core.
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { Target, freeUdpPorts, openBrowser, repoRoot } from "../harness.mjs";
import { startFakeCloud } from "../fakeCloud.mjs";
import { DAY, makeLap, realTrace, resample, slowerBetween } from "../sessionSeeds.mjs";
import { EMPTY_TRACE_TEXT, recordedTraceText } from "../traceText.mjs";
import { rawGetLap } from "./bareSocket.mjs";

const args = process.argv.slice(2);
const LOADS = Number(args.find((a) => !a.startsWith("--")) ?? 5);
// --only=… runs the yardstick and the named rows only (names as in ROW_NAMES).
const ROW_NAMES = ["rest", "sessions", "dashboard", "stats", "leaderboard", "session", "analysis"];
const onlyArg = args.find((a) => a.startsWith("--only="));
const only = new Set(onlyArg ? onlyArg.slice("--only=".length).split(",") : ROW_NAMES);
for (const name of only) if (!ROW_NAMES.includes(name)) throw new Error(`unknown row ${name}; rows: ${ROW_NAMES.join(", ")}`);
const wants = (...names) => names.some((n) => only.has(n));
const SETTLE_MS = 1000;
const REST_SECONDS = 10;
const GET_LAP_ROUNDS = 200;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the databases ---------------------------------------------------------------------------------

const SESSIONS = 2000;
const LAPS_PER_SESSION = 50;

/** 2,000 sessions of 50 laps over three years (the newest an hour ago), as SQL the harness runs. */
export function bigHistory(cloudUrl) {
  const now = Date.now();
  const span = 3 * 365 * DAY;
  const game = "CASE i % 5 WHEN 0 THEN 'f1_24' WHEN 1 THEN 'f1_25' WHEN 2 THEN 'forza_horizon' WHEN 3 THEN 'forza_motorsport' ELSE 'acc' END";
  return {
    sql: [
      "BEGIN;",
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${SESSIONS - 1})
       INSERT INTO sessions (id, game, session_key, track, car, session_type, started_at, updated_at, uuid)
       SELECT i + 1, ${game}, 'bench:' || i, 'Circuit ' || ((i * 7) % 20), CASE WHEN i % 10 = 3 THEN NULL ELSE 'Car ' || ((i * 11) % 30) END,
              CASE i % 5 WHEN 2 THEN 'Point-to-point' ELSE 'Race' END,
              ${now - span - 3_600_000} + ${span} / ${SESSIONS} * i, ${now - span - 3_600_000} + ${span} / ${SESSIONS} * i + ${LAPS_PER_SESSION * 90_000},
              printf('%032x', i + 1)
       FROM n;`,
      `WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${SESSIONS * LAPS_PER_SESSION - 1})
       INSERT INTO laps (id, session_id, lap_number, lap_time_ms, sector1_ms, sector2_ms, sector3_ms, valid, top_speed_kph, length_m,
                         created_at, trace, source, driver, kind, uuid, updated_at)
       SELECT i + 1, s.id, i % ${LAPS_PER_SESSION} + 1, 80000 + (i * 7919) % 20000, 27000, 27000, 26000 + (i * 7919) % 20000,
              CASE WHEN i % 7 = 0 THEN 0 ELSE 1 END, 250.0 + (i % 1000) / 10.0, 5000.0 + ((s.id * 7) % 20) * 100,
              s.started_at + (i % ${LAPS_PER_SESSION} + 1) * 90000, '${EMPTY_TRACE_TEXT}',
              CASE WHEN i % 10 < 8 THEN 'player' WHEN i % 10 = 8 THEN 'rival' ELSE 'pb_ghost' END,
              CASE WHEN i % 10 = 8 THEN 'Rival' END,
              CASE WHEN s.game = 'forza_horizon' THEN 'sprint' WHEN i % ${LAPS_PER_SESSION} = 0 THEN 'out' ELSE 'flying' END,
              printf('%032x', 1000000 + i), s.started_at + (i % ${LAPS_PER_SESSION} + 1) * 90000
       FROM n JOIN sessions s ON s.id = i / ${LAPS_PER_SESSION} + 1;`,
      `INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('cloud_url', '${cloudUrl}', 0);`,
      "COMMIT;",
    ],
  };
}

const SESSION_LAPS = 60;
const SAMPLES = 5400;

/** One session of 60 laps of 5,400 samples, traces stored as the recorder stores them. */
export function longSession() {
  const now = Date.now();
  const base = resample(realTrace(), SAMPLES);
  const built = [];
  for (let n = 1; n <= SESSION_LAPS; n++) {
    const slow = ((n * 37) % 11) / 400;
    const tr = slowerBetween(slowerBetween(base, 1100, 1300, slow), 1906.8, 2359.9, ((n * 53) % 7) / 700);
    const b = makeLap(n, 1, n, tr, { valid: n % 9 !== 0, kind: n === 1 ? "out" : "flying", createdAt: now - DAY + n * 65_000 });
    b.lap.trace = recordedTraceText(tr);
    built.push(b);
  }
  return {
    sessions: [{ id: 1, game: "forza_motorsport", track: "Bench circuit", car: "Bench car", sessionType: "Practice", startedAt: now - DAY, updatedAt: now - DAY + SESSION_LAPS * 65_000 }],
    laps: built.map((b) => b.lap),
    sql: built.flatMap((b) => b.sql),
  };
}

// ---- one page load -----------------------------------------------------------------------------------

/**
 * Opens `pagePath` in a fresh browser; `marks` are [name, selector, text the element must not hold (optional)].
 * Answers the time of each mark and the longest main-thread task until SETTLE_MS after the last.
 */
async function load(run, pagePath, marks) {
  const b = await openBrowser();
  try {
    // Stamped by the page itself when each part first shows, so a busy page cannot delay the reading.
    await b.context.addInitScript((list) => {
      const seen = (window.__seen = {});
      window.__tasks = [];
      new PerformanceObserver((l) => {
        for (const e of l.getEntries()) window.__tasks.push(e.duration);
      }).observe({ type: "longtask", buffered: true });
      const check = () => {
        for (const [name, selector, lacks] of list) {
          if (name in seen) continue;
          const el = document.querySelector(selector);
          if (el && (!lacks || !el.textContent.includes(lacks))) seen[name] = performance.now();
        }
      };
      new MutationObserver(check).observe(document, { childList: true, subtree: true, characterData: true });
    }, marks);
    await b.page.goto(`${run.origin}${pagePath}${pagePath.includes("#") ? "" : `#key=${run.key}`}`);
    await b.page.waitForFunction((n) => Object.keys(window.__seen ?? {}).length === n, marks.length, { timeout: 180_000, polling: 100 });
    await sleep(SETTLE_MS);
    const { seen, tasks } = await b.page.evaluate(() => ({ seen: window.__seen, tasks: window.__tasks }));
    if (b.pageErrors.length) throw new Error(`page errors on ${pagePath}: ${b.pageErrors.join(" | ")}`);
    return { ms: Math.max(...Object.values(seen)), longest: tasks.length ? Math.max(...tasks) : 0, blocking: tasks.reduce((s, t) => s + Math.max(0, t - 50), 0) };
  } finally {
    await b.close();
  }
}

async function row(label, run, pagePath, marks) {
  const loads = [];
  for (let i = 0; i < LOADS; i++) loads.push(await load(run, pagePath, marks));
  return {
    label,
    ms: median(loads.map((l) => l.ms)),
    longest: median(loads.map((l) => l.longest)),
    blocking: median(loads.map((l) => l.blocking)),
    all: loads.map((l) => Math.round(l.ms)),
  };
}

// ---- processor time at rest -----------------------------------------------------------------------

function chromiumProcesses() {
  const out = [];
  const children = new Map();
  for (const e of readdirSafe("/proc")) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(e));
    } catch {
      /* gone */
    }
  }
  const walk = (pid) => {
    for (const c of children.get(pid) ?? []) {
      try {
        const cmd = readFileSync(`/proc/${c}/cmdline`, "utf8");
        if (cmd.includes("chromium")) {
          const type = /--type=([\w-]+)/.exec(cmd)?.[1] ?? "browser";
          out.push({ pid: c, type });
        }
      } catch {
        /* gone */
      }
      walk(c);
    }
  };
  walk(process.pid);
  return out;
}

function readdirSafe(dir) {
  try {
    return readdirSync(dir);
  } catch {
    return [];
  }
}

const TICKS = 100; // USER_HZ
function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

/** Per cent of one core used by the renderers and the GPU process over REST_SECONDS. */
async function atRest(page) {
  await sleep(3000);
  const procs = chromiumProcesses().filter((p) => p.type === "renderer" || p.type === "gpu-process");
  const before = new Map(procs.map((p) => [p.pid, cpuTicks(p.pid)]));
  const t0 = performance.now();
  await sleep(REST_SECONDS * 1000);
  const secs = (performance.now() - t0) / 1000;
  const use = { renderer: 0, gpu: 0 };
  for (const p of procs) use[p.type === "renderer" ? "renderer" : "gpu"] += (cpuTicks(p.pid) - before.get(p.pid)) / TICKS;
  void page;
  return { renderer: (100 * use.renderer) / secs, gpu: (100 * use.gpu) / secs };
}

// ---- the run --------------------------------------------------------------------------------------

async function main() {
  const bin = process.env.VELOMARK_BIN ?? path.join(repoRoot, "build/velomark");
  const target = Target.program(bin);
  const rows = [];
  const extra = [];

  // The empty program: the yardstick page, and the dashboard at rest.
  const empty = await target.start({ ports: await freeUdpPorts(2), seed: { sessions: [], laps: [] } });
  let emptyMs;
  try {
    const yard = await row("empty page: dashboard numbers shown (yardstick)", empty, "/", [
      ["tiles", "[data-testid=stat-tiles]"],
      ["steps", "[data-testid=step-2][data-state=active]"],
    ]);
    emptyMs = yard.ms;
    rows.push(yard);
    if (wants("rest")) {
      const b = await openBrowser();
      try {
        await b.page.goto("about:blank");
        const blank = await atRest(b.page);
        await b.page.goto(`${empty.origin}/#key=${empty.key}`);
        await b.page.locator("[data-testid=step-2][data-state=active]").waitFor();
        const dash = await atRest(b.page);
        extra.push(`empty dashboard at rest (waiting for a game), ${REST_SECONDS} s: renderer ${dash.renderer.toFixed(2)} %, GPU process ${dash.gpu.toFixed(2)} % of one core` +
          ` (blank page: renderer ${blank.renderer.toFixed(2)} %, GPU process ${blank.gpu.toFixed(2)} %)`);
      } finally {
        await b.close();
      }
    }
  } finally {
    await target.finish(empty);
  }

  // 2,000 sessions, 100,000 laps, a cloud with a board of 10,000 entries.
  if (wants("sessions", "dashboard", "stats", "leaderboard")) {
    const cloud = await startFakeCloud();
    const t0 = Date.now();
    const big = await target.start({ ports: await freeUdpPorts(2), seed: bigHistory(cloud.url) });
    console.log(`seeded ${SESSIONS} sessions, ${SESSIONS * LAPS_PER_SESSION} laps in ${Date.now() - t0} ms`);
    try {
      if (wants("sessions")) rows.push(await row("sessions list: rows shown", big, "/sessions", [["rows", "[data-testid=session-row]"]]));
      if (wants("dashboard")) rows.push(await row("dashboard: numbers shown", big, "/", [
        ["tiles", "[data-testid=stat-tiles]"],
        ["progress", "[data-testid=progress-pb]"],
        ["recent", "[data-testid=recent-sessions] [data-testid=session-row]"],
      ]));
      if (wants("stats")) rows.push(await row("statistics page: numbers shown", big, "/stats", [
        ["tiles", "[data-testid=stats-tiles]"],
        ["highlights", "[data-testid=highlights]"],
      ]));
      if (wants("leaderboard")) {
        const entries = Array.from({ length: 10_000 }, (_, i) => ({
          rank: i + 1, lapId: 50_000 + i, lapTimeMs: 63_000 + i * 7, sector1Ms: 20_000 + i, sector2Ms: 23_000 + i * 3, sector3Ms: 20_000 + i * 3,
          car: `Car ${i % 30}`, setAt: Date.now() - i * 3_600_000, driver: { handle: `driver${i}`, displayName: `Driver ${i}` },
        }));
        await cloud.script("GET /api/public/board", { status: 200, headers: [["Content-Type", "application/json"]], body: JSON.stringify({ entries, cars: [] }) }, LOADS + 1);
        rows.push(await row("leaderboard of 10,000 entries: rows shown", big, "/leaderboards?game=f1_25&track=Circuit%201", [["rows", "[data-testid=board-row]"]]));
      }
    } finally {
      await target.finish(big);
      await cloud.stop();
  }
  }

  // One session of 60 laps of 5,400 samples.
  if (wants("session", "analysis")) {
    const t1 = Date.now();
    const long = await target.start({ ports: await freeUdpPorts(2), seed: longSession() });
    console.log(`seeded ${SESSION_LAPS} laps of ${SAMPLES} samples in ${Date.now() - t1} ms`);
    try {
      if (wants("session")) rows.push(await row("session page, 60 × 5,400-sample laps: everything", long, "/sessions/1", [
        ["table", "[data-testid=lap-row]"],
        ["theoretical", "[data-testid=chip-theoretical]", "--:--.---"],
        ["segments", "[data-testid=segment-row]"],
        ["consistency", "[data-testid=consistency-row]"],
        ["map", "[data-testid=track-card] svg path"],
      ]));
      if (wants("analysis")) rows.push(await row("analysis page, two 5,400-sample laps: first view", long, "/analysis?a=3&b=2", [
        ["charts", "[data-testid=chart-steer] path[data-series]"],
        ["map", "[data-testid=map-card] [data-piece]"],
      ]));
      const raw = await rawGetLap(`${long.origin}/`, long.key, 2, GET_LAP_ROUNDS);
      extra.push(`get_lap, ${SAMPLES} samples (${raw.bytes} bytes), bare socket, ${GET_LAP_ROUNDS} calls after 100 untimed: median ${quantile(raw.times, 0.5).toFixed(2)} ms, p90 ${quantile(raw.times, 0.9).toFixed(2)} ms`);
    } finally {
      await target.finish(long);
  }
  }

  console.log(`\nmedians over ${LOADS} loads (each in a fresh browser); ratio = time / the empty page's time`);
  console.table(
    rows.map((r) => ({
      "what the user waits for": r.label,
      "time (ms)": Math.round(r.ms),
      "× empty page": (r.ms / emptyMs).toFixed(2),
      "longest task (ms)": Math.round(r.longest),
      "blocking (ms)": Math.round(r.blocking),
      loads: r.all.join(" "),
    })),
  );
  for (const line of extra) console.log(line);
}

if (import.meta.url === pathToFileURL(process.argv[1]).href)
  main().catch((e) => {
    console.error(e);
    process.exit(1);
  });
