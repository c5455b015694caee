// Sample data for the demo run mode (a plain browser without the program).
// Everything is generated from a fixed seed, relative to the page's start time,
// so the pages look alive without touching any outside service.
import { fails, fakeProgram, overviewOf, statsOf, type FakeProgram, type History, type StoredSession } from "./fakeProgram";
import type { GameId, LapRecord, LapTrace, ListenerStatus, Overview, SetupGroup, Stats } from "./types";

const DAY = 86_400_000;

function rng(seed: number) {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 4294967296;
  };
}

interface DemoTrack {
  game: GameId;
  track: string | null;
  car: string;
  sessionType: string;
  baseMs: number;
  lengthM: number;
}

const TRACKS: DemoTrack[] = [
  { game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", baseMs: 87_800, lengthM: 5891 },
  { game: "f1_25", track: "Spa-Francorchamps", car: "Ferrari", sessionType: "Practice 1", baseMs: 104_200, lengthM: 7004 },
  { game: "f1_24", track: "Monza", car: "Red Bull Racing", sessionType: "Qualifying 1", baseMs: 81_300, lengthM: 5793 },
  { game: "forza_motorsport", track: "Suzuka Circuit", car: "Porsche 911 GT3 RS", sessionType: "Race", baseMs: 132_400, lengthM: 5807 },
  { game: "acc", track: "Monza", car: "Ferrari 296 GT3", sessionType: "Practice", baseMs: 108_600, lengthM: 5793 },
  { game: "forza_horizon", track: null, car: "Toyota GR Supra", sessionType: "Point-to-point", baseMs: 151_000, lengthM: 6200 },
];

let cache: FakeProgram | null = null;

function build(now: number): History {
  const rand = rng(20240611);
  const sessions: StoredSession[] = [];
  const laps: LapRecord[] = [];
  let lapId = 1;
  // 16 sessions spread over the last 26 days, newest last.
  for (let i = 0; i < 16; i++) {
    const t = TRACKS[[0, 3, 1, 0, 2, 4, 0, 3, 5, 1, 0, 2, 4, 3, 0, 5][i]];
    const startedAt = now - (26 - Math.floor(i * 1.6)) * DAY - Math.floor(rand() * 6) * 3_600_000;
    const id = i + 1;
    const count = t.sessionType === "Point-to-point" ? 1 : 4 + Math.floor(rand() * 9);
    let at = startedAt + 90_000;
    const progress = 1 - i * 0.0012;
    for (let n = 1; n <= count; n++) {
      const kind = t.sessionType === "Point-to-point" ? "sprint" : n === 1 ? "out" : "flying";
      const ms = Math.round(t.baseMs * progress * (1 + rand() * 0.025));
      const valid = rand() > 0.15;
      const s1 = Math.round(ms * 0.31);
      const s2 = Math.round(ms * 0.37);
      at += ms;
      laps.push({
        id: lapId++,
        sessionId: id,
        lapNumber: n,
        lapTimeMs: ms,
        sector1Ms: kind === "sprint" ? null : s1,
        sector2Ms: kind === "sprint" ? null : s2,
        sector3Ms: kind === "sprint" ? null : ms - s1 - s2,
        valid,
        topSpeedKph: 280 + Math.round(rand() * 400) / 10,
        lengthM: t.lengthM,
        createdAt: at,
        source: "player",
        driver: null,
        kind,
        tyreCompound: t.game.startsWith("f1") ? "soft" : null,
        tyreAge: t.game.startsWith("f1") ? n : null,
        fuelStart: null,
        fuelEnd: null,
        tyreWear: null,
      });
    }
    sessions.push({
      id,
      game: t.game,
      track: t.track,
      car: t.car,
      sessionType: t.sessionType,
      startedAt,
      updatedAt: at,
    });
  }
  sessions.sort((a, b) => b.updatedAt - a.updatedAt);
  return { sessions, laps, traceOf: demoTrace };
}

const desktopOnly = fails("Only available in the desktop app");

/** The program of the demo: the sample history, a lively listener and no desktop services. */
function program(): FakeProgram {
  cache ??= fakeProgram(
    {
      get_status: demoStatus,
      get_settings: () => ({ udpPorts: [20777, 5300], dataDir: "(browser demo)", closeToTray: true }),
      set_udp_ports: desktopOnly,
      set_close_to_tray: desktopOnly,
      set_capture: desktopOnly,
      export_lap_csv: desktopOnly,
      cloud_link: desktopOnly,
      cloud_disconnect: desktopOnly,
      set_cloud_url: desktopOnly,
      cloud_share_lap: desktopOnly,
      // A plain browser has no desktop shell to ask.
      shell_version: fails("Command shell_version not found"),
      get_stats: demoStats,
      list_setups: demoSetups,
      platform: () => "web",
      cloud_request: () => ({ status: 401, body: "" }),
    },
    build(Date.now()),
  );
  return cache;
}

function data(): History {
  return program().history;
}

export function demoOverview(): Overview {
  return overviewOf(data());
}

export function demoStatus(): ListenerStatus {
  const now = Date.now();
  const wobble = Math.round(Math.sin(now / 3000) * 2);
  return {
    ports: [20777, 5300],
    bound: [5300, 20777],
    errors: [],
    game: "f1_25",
    adapter: "EA SPORTS F1 24 / F1 25 (formats 2024-2026)",
    packetsPerSec: 180 + wobble,
    lastPacketAt: now - 8,
    sessionId: data().sessions[0]?.id ?? null,
    lapsRecorded: 3,
    currentLapSamples: 412,
    framesPerSec: 60,
    unrecognizedPerSec: 0,
    lastUnrecognized: null,
    probe: {
      game: "f1_25",
      sessionUid: "5e1a9c40d2b7f013",
      track: "Silverstone",
      lapNumber: 4,
      lapDistance: 2310.5,
      currentLapMs: 34_120,
      lastLapMs: 88_412,
      speedKph: 287.5,
      gear: 7,
    },
    recorderLog: [
      `${Math.floor(now / 1000) - 300}|Session started: F1 25 at Silverstone`,
      `${Math.floor(now / 1000) - 210}|Lap 2 not saved: joined mid-lap`,
      `${Math.floor(now / 1000) - 120}|Lap 3 saved: 1:28.412`,
    ],
    capturePath: null,
    capturePackets: 0,
  };
}

/** The demo circuit at a lap fraction f (0 to 1): position, speed and pedals. */
export function demoTrackPoint(f: number) {
  const a = f * Math.PI * 2;
  const corner = Math.max(0, Math.sin(a * 5));
  const speed = 300 - corner * 190;
  return {
    x: Math.round((Math.cos(a) * 700 + Math.cos(a * 3) * 120) * 10) / 10,
    z: Math.round((Math.sin(a) * 450 + Math.sin(a * 2) * 90) * 10) / 10,
    speed: Math.round(speed * 10) / 10,
    throttle: corner > 0.6 ? 0 : 1 - corner,
    brake: corner > 0.6 ? Math.min(1, (corner - 0.6) * 2.5) : 0,
    steer: Math.round(Math.cos(a * 5) * corner * 100) / 100,
    gear: Math.max(2, Math.min(8, Math.round(speed / 40))),
    rpm: 8000 + Math.round((speed % 40) * 90),
  };
}

function demoTrace(lap: LapRecord): LapTrace {
  const n = 400;
  const trace: LapTrace = { d: [], t: [], speed: [], throttle: [], brake: [], steer: [], gear: [], rpm: [], x: [], z: [] };
  for (let i = 0; i < n; i++) {
    const f = i / (n - 1);
    const p = demoTrackPoint(f);
    trace.d.push(Math.round(f * lap.lengthM * 10) / 10);
    trace.t.push(Math.round(f * lap.lapTimeMs));
    trace.speed.push(p.speed);
    trace.throttle.push(p.throttle);
    trace.brake.push(p.brake);
    trace.steer.push(p.steer);
    trace.gear.push(p.gear);
    trace.rpm.push(p.rpm);
    trace.x.push(p.x);
    trace.z.push(p.z);
  }
  return trace;
}

/** Answers a command from the sample data; unknown commands fail like the program does. */
export function demoAnswer(cmd: string, args: Record<string, unknown>): unknown {
  return program().answer(cmd, args);
}

const DEMO_SETUP = {
  frontWing: 28, rearWing: 22, diffOnThrottle: 60, diffOffThrottle: 55, frontCamber: -3.2, rearCamber: -1.5,
  frontToe: 0.05, rearToe: 0.2, frontSuspension: 32, rearSuspension: 11, frontAntiRollBar: 9, rearAntiRollBar: 4,
  frontRideHeight: 20, rearRideHeight: 52, brakePressure: 100, brakeBias: 56, engineBraking: 50,
  tyrePressures: [24.5, 24.5, 22.5, 22.5], ballast: 6, fuelLoad: 5.2,
};

/** Up to three setups per F1 circuit, one per session in turn. */
function demoSetups(): SetupGroup[] {
  const { sessions, laps } = data();
  const groups = new Map<string, SetupGroup>();
  const variants = [{}, { rearWing: 19, frontWing: 26, tyrePressures: [24.1, 24.1, 22.5, 22.5] }, { brakeBias: 54, diffOnThrottle: 55, frontCamber: -3.0 }];
  sessions.forEach((sess, i) => {
    if (sess.game !== "f1_24" && sess.game !== "f1_25") return;
    const variant = variants[i % variants.length];
    const key = `${sess.game}:${sess.track}:${i % variants.length}`;
    for (const l of laps.filter((x) => x.sessionId === sess.id && x.source === "player")) {
      let g = groups.get(key);
      if (!g) {
        g = {
          game: sess.game, track: sess.track, car: sess.car, setup: { ...DEMO_SETUP, ...variant } as SetupGroup["setup"], laps: 0,
          bestLapMs: null, bestLapId: null, firstUsed: l.createdAt, lastUsed: l.createdAt,
        };
        groups.set(key, g);
      }
      g.laps++;
      g.lastUsed = l.createdAt;
      if (l.valid && (g.bestLapMs === null || l.lapTimeMs < g.bestLapMs)) {
        g.bestLapMs = l.lapTimeMs;
        g.bestLapId = l.id;
      }
    }
  });
  return [...groups.values()].sort((a, b) => b.lastUsed - a.lastUsed);
}

function demoStats(): Stats {
  return { ...statsOf(data()), freeRoam: { movingMs: 5_520_000, distanceKm: 212.4, activeDays: 4 } };
}

/** For tests: forget the generated data and what was written to it. */
export function resetDemoForTests() {
  cache = null;
}
