// The program faked in one place: the demo run mode answers from it, the unit
// tests drive the pages with it, and the browser tests' stand-in serves it.
// It answers every command from a recorded history the way the program does;
// whoever needs other answers passes overrides for those commands.
import type {
  CloudAnswer,
  CloudStatus,
  CornerNames,
  DeviceLink,
  LapDetail,
  LapRecord,
  LapTrace,
  ListenerStatus,
  Overview,
  PersonalBest,
  SessionDetail,
  SessionSummary,
  SettingsAnswer,
  SetupGroup,
  Stats,
} from "./types";
import type { CommandName } from "./contract";
import { LAP_TRACE_CHANNEL_NAMES, type LapTraceChannel } from "./lapTrace";
import { EMPTY_STATUS, SIGNED_OUT_CLOUD } from "./types";

/** What each command answers (unknown for a command not listed here). */
export interface Answers {
  get_status: ListenerStatus;
  get_overview: Overview;
  list_sessions: SessionSummary[];
  get_session: SessionDetail;
  get_lap: LapDetail;
  delete_session: null;
  delete_lap: null;
  get_settings: SettingsAnswer;
  set_close_to_tray: null;
  set_udp_ports: ListenerStatus;
  set_capture: string | null;
  get_stats: Stats;
  get_preference: string | null;
  set_preference: null;
  get_corner_names: CornerNames;
  set_corner_name: CornerNames;
  list_reference_laps: LapRecord[];
  list_setups: SetupGroup[];
  toggle_overlay: boolean;
  export_lap_csv: null;
  open_url: null;
  platform: string;
  cloud_status: CloudStatus;
  cloud_link: DeviceLink;
  cloud_disconnect: null;
  cloud_sync_now: null;
  set_cloud_url: CloudStatus;
  cloud_share_lap: string;
  cloud_request: CloudAnswer;
  cloud_watch_live: null;
  shell_version: string;
  shell_autostart_is_enabled: boolean;
  shell_autostart_enable: null;
  shell_autostart_disable: null;
  shell_update_check: { version: string; notes: string | null } | null;
  shell_update_install: null;
  shell_restart: null;
  shell_save_dialog: string | null;
  shell_window_close: null;
  shell_window_start_dragging: null;
  shell_finish_download: { name: string; base64: string } | null;
}

export type Args = Record<string, unknown>;
export type AnswerOf<C extends CommandName> = C extends keyof Answers ? Answers[C] : unknown;
export type Responder<C extends CommandName> = (args: Args) => AnswerOf<C> | Promise<AnswerOf<C>>;
export type Overrides = { [C in CommandName]?: Responder<C> };

/** A session as stored; its lap count and best lap follow from its laps. */
export type StoredSession = Omit<SessionSummary, "lapCount" | "bestLapMs"> & Partial<Pick<SessionSummary, "lapCount" | "bestLapMs">>;

/** What the program has recorded. Without `traceOf` the history holds no traces and get_lap is not answered. */
export interface History {
  sessions: StoredSession[];
  laps: LapRecord[];
  traceOf?: (lap: LapRecord) => LapTrace;
}

/** A command's failure, answered with its text as the rejection. */
export class CommandError extends Error {}

export interface FakeProgram {
  /** The command's answer (or a promise of it); throws a CommandError as the program rejects. */
  answer(cmd: string, args?: Args): unknown;
  /** Replaces one command's answer from now on. */
  set<C extends CommandName>(cmd: C, responder: Responder<C>): void;
  history: History;
}

const DAY = 86_400_000;

export function localDay(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

function num(args: Args, key: string): number {
  const v = args[key];
  return typeof v === "number" ? v : NaN;
}

export function sessionList(h: History): SessionSummary[] {
  return h.sessions
    .map((s) => {
      const own = h.laps.filter((l) => l.sessionId === s.id && l.source === "player");
      const best = own.filter((l) => l.valid && l.kind === "flying").map((l) => l.lapTimeMs);
      return { ...s, lapCount: own.filter((l) => l.kind !== "sprint").length, bestLapMs: best.length ? Math.min(...best) : null };
    })
    .sort((a, b) => b.updatedAt - a.updatedAt);
}

export function overviewOf(h: History, now = Date.now()): Overview {
  const player = h.laps.filter((l) => l.source === "player");
  const nonSprint = player.filter((l) => l.kind !== "sprint");
  const bests = new Map<string, PersonalBest>();
  for (const l of player) {
    if (!l.valid || l.kind !== "flying") continue;
    const s = h.sessions.find((x) => x.id === l.sessionId);
    if (!s) continue;
    // As the program files them: a session without a track has a best of its own.
    const key = s.track === null || s.track === undefined ? `${s.game}#${s.id}` : `${s.game}:${s.track}`;
    const cur = bests.get(key);
    if (!cur || l.lapTimeMs < cur.lapTimeMs)
      bests.set(key, { game: s.game, track: s.track, car: s.car, lapId: l.id, sessionId: s.id, lapTimeMs: l.lapTimeMs, setAt: l.createdAt });
  }
  const cutoff = now - 27 * DAY;
  const days = new Map<string, number>();
  for (const l of player) if (l.createdAt >= cutoff) days.set(localDay(l.createdAt), (days.get(localDay(l.createdAt)) ?? 0) + 1);
  return {
    totalSessions: h.sessions.filter((s) => h.laps.some((l) => l.sessionId === s.id)).length,
    totalLaps: nonSprint.length,
    validLaps: nonSprint.filter((l) => l.valid).length,
    totalDistanceKm: player.reduce((a, l) => a + l.lengthM, 0) / 1000,
    totalTimeMs: player.reduce((a, l) => a + l.lapTimeMs, 0),
    personalBests: [...bests.values()].sort((a, b) => b.setAt - a.setAt),
    activity: [...days.entries()].sort(([a], [b]) => (a < b ? -1 : 1)).map(([day, laps]) => ({ day, laps })),
  };
}

/** The statistics of `h`, as get_stats answers them; the history holds no free roam. */
export function statsOf(h: History): Stats {
  const o = overviewOf(h);
  const { laps, sessions } = h;
  const player = laps.filter((l) => l.source === "player");
  const sessionOf = (l: LapRecord) => sessions.find((x) => x.id === l.sessionId)!;
  const add = <T,>(m: Map<string, T>, key: string, init: () => T, f: (v: T) => void) => {
    const v = m.get(key) ?? init();
    f(v);
    m.set(key, v);
  };
  const tracks = new Map<string, Stats["tracks"][number] & { firstSession: number }>();
  const cars = new Map<string, Stats["cars"][number]>();
  const games = new Map<string, Stats["games"][number]>();
  const days = new Map<string, Stats["days"][number]>();
  const heat = new Map<string, Stats["heatmap"][number]>();
  const bySession = new Map<number, number>();
  for (const l of player) {
    const s = sessionOf(l);
    const flyingValid = l.valid && l.kind === "flying";
    if (l.kind !== "sprint")
      add(tracks, `${s.game}:${s.track ?? ""}`, () => ({
        game: s.game, track: s.track, laps: 0, distanceKm: 0, drivingMs: 0, sessions: 0, bestLapMs: null, firstBestMs: null,
        lastDriven: 0, firstSession: s.id,
      }), (t) => {
        t.laps++;
        t.distanceKm += l.lengthM / 1000;
        t.drivingMs += l.lapTimeMs;
        t.lastDriven = Math.max(t.lastDriven, l.createdAt);
        if (flyingValid && (t.bestLapMs === null || l.lapTimeMs < t.bestLapMs)) t.bestLapMs = l.lapTimeMs;
        if (flyingValid && s.id === t.firstSession && (t.firstBestMs === null || l.lapTimeMs < t.firstBestMs)) t.firstBestMs = l.lapTimeMs;
      });
    const counted = l.kind !== "sprint" ? 1 : 0;
    add(cars, s.car ?? "Unknown car", () => ({ name: s.car ?? "Unknown car", laps: 0, drivingMs: 0 }), (c) => {
      c.laps += counted;
      c.drivingMs += l.lapTimeMs;
    });
    add(games, s.game, () => ({ name: s.game, laps: 0, drivingMs: 0 }), (g) => {
      g.laps += counted;
      g.drivingMs += l.lapTimeMs;
    });
    add(days, localDay(l.createdAt), () => ({ day: localDay(l.createdAt), laps: 0, drivingMs: 0 }), (d) => {
      d.laps++;
      d.drivingMs += l.lapTimeMs;
    });
    const at = new Date(l.createdAt);
    add(heat, `${at.getDay()}:${at.getHours()}`, () => ({ weekday: at.getDay(), hour: at.getHours(), laps: 0 }), (c) => c.laps++);
    bySession.set(s.id, (bySession.get(s.id) ?? 0) + l.lapTimeMs);
  }
  const top = [...player].sort((a, b) => b.topSpeedKph - a.topSpeedKph)[0];
  const longest = [...bySession].sort((a, b) => b[1] - a[1])[0];
  const longSession = longest ? sessions.find((x) => x.id === longest[0])! : null;
  const byLaps = <T extends { laps: number }>(m: Map<string, T>) => [...m.values()].sort((a, b) => b.laps - a.laps);
  return {
    freeRoam: { movingMs: 0, distanceKm: 0, activeDays: 0 },
    totalLaps: o.totalLaps,
    sprintRuns: player.filter((l) => l.kind === "sprint").length,
    validLaps: o.validLaps,
    flyingLaps: player.filter((l) => l.kind === "flying").length,
    distanceKm: o.totalDistanceKm,
    drivingMs: o.totalTimeMs,
    sessions: sessions.length,
    firstLapAt: player.length ? Math.min(...player.map((l) => l.createdAt)) : null,
    lastLapAt: player.length ? Math.max(...player.map((l) => l.createdAt)) : null,
    tracks: byLaps(tracks).map(({ firstSession: _, ...t }) => ({
      ...t,
      sessions: new Set(player.filter((l) => { const s = sessionOf(l); return s.game === t.game && s.track === t.track; }).map((l) => l.sessionId)).size,
    })),
    cars: byLaps(cars),
    games: byLaps(games),
    days: [...days.values()].sort((a, b) => a.day.localeCompare(b.day)),
    heatmap: [...heat.values()],
    topSpeed: top ? { kph: top.topSpeedKph, game: sessionOf(top).game, track: sessionOf(top).track, lapId: top.id } : null,
    longestSession: longSession
      ? {
          sessionId: longSession.id, game: longSession.game, track: longSession.track,
          laps: player.filter((l) => l.sessionId === longSession.id && l.kind !== "sprint").length,
          drivingMs: longest[1], startedAt: longSession.startedAt,
        }
      : null,
  };
}

function sessionDetail(h: History, id: number): SessionDetail {
  const session = sessionList(h).find((s) => s.id === id);
  if (!session) throw new CommandError(`Session ${id} not found`);
  return { session, laps: h.laps.filter((l) => l.sessionId === id).sort((a, b) => a.lapNumber - b.lapNumber || a.id - b.id) };
}

/** The lap as get_lap answers it; with `channels`, its trace holds only those, in the trace's own order. */
function lapDetail(h: History, traceOf: (lap: LapRecord) => LapTrace, id: number, channels: unknown): LapDetail {
  if (channels !== undefined && channels !== null && (!Array.isArray(channels) || channels.some((c) => !LAP_TRACE_CHANNEL_NAMES.includes(c as LapTraceChannel))))
    throw new CommandError(`invalid args \`channels\` for command \`get_lap\`: expected an array of trace columns`);
  const lap = h.laps.find((l) => l.id === id);
  const s = lap && h.sessions.find((x) => x.id === lap.sessionId);
  if (!lap || !s) throw new CommandError(`Lap ${id} not found`);
  const whole = traceOf(lap);
  const trace = Array.isArray(channels) ? (Object.fromEntries(LAP_TRACE_CHANNEL_NAMES.filter((c) => channels.includes(c)).map((c) => [c, whole[c]])) as LapTrace) : whole;
  return { lap, game: s.game, track: s.track, car: s.car, setup: null, trace };
}

function cornerKey(args: Args): string {
  return `${String(args.game)}:${typeof args.track === "string" ? args.track : ""}`;
}

/** The answers of a program with this history, nothing connected and no cloud server set. */
function defaults(h: History): Overrides {
  // Preferences and corner names written to the fake last as long as it does.
  const prefs = new Map<string, string>();
  const cornerNames = new Map<string, CornerNames>();
  const answers: Overrides = {
    get_status: () => EMPTY_STATUS,
    get_overview: () => overviewOf(h),
    get_stats: () => statsOf(h),
    list_sessions: () => sessionList(h),
    get_session: (args) => sessionDetail(h, num(args, "id")),
    delete_session: (args) => {
      const id = num(args, "id");
      h.sessions = h.sessions.filter((s) => s.id !== id);
      h.laps = h.laps.filter((l) => l.sessionId !== id);
      return null;
    },
    delete_lap: (args) => {
      h.laps = h.laps.filter((l) => l.id !== num(args, "id"));
      return null;
    },
    get_settings: () => ({ udpPorts: [20777, 5300], dataDir: "", closeToTray: true }),
    get_preference: (args) => prefs.get(String(args.key)) ?? null,
    set_preference: (args) => {
      prefs.set(String(args.key), String(args.value));
      return null;
    },
    get_corner_names: (args) => ({ ...(cornerNames.get(cornerKey(args)) ?? {}) }),
    set_corner_name: (args) => {
      const names = { ...(cornerNames.get(cornerKey(args)) ?? {}) };
      const apex = String(Math.round(num(args, "apexM")));
      const name = typeof args.name === "string" ? args.name.trim() : "";
      if (name) names[apex] = name;
      else delete names[apex];
      cornerNames.set(cornerKey(args), names);
      return { ...names };
    },
    list_reference_laps: () => [],
    toggle_overlay: () => false,
    open_url: () => null,
    cloud_status: () => SIGNED_OUT_CLOUD,
    cloud_sync_now: () => null,
    cloud_watch_live: () => null,
    shell_version: () => "1.0.0",
  };
  const traceOf = h.traceOf;
  if (traceOf) answers.get_lap = (args) => lapDetail(h, traceOf, num(args, "id"), args.channels);
  return answers;
}

/** A fake program holding `history`; `overrides` replace the answers of the commands they name. */
export function fakeProgram(overrides: Overrides = {}, history: History = { sessions: [], laps: [] }): FakeProgram {
  const table: Overrides = { ...defaults(history), ...overrides };
  return {
    history,
    answer(cmd: string, args: Args = {}) {
      const responder = (table as Record<string, Responder<CommandName> | undefined>)[cmd];
      if (!responder) throw new CommandError(`Command ${cmd} not found`);
      return responder(args);
    },
    set(cmd, responder) {
      (table as Record<string, unknown>)[cmd] = responder;
    },
  };
}

/** An answer that fails with `message`, as the program rejects a command. */
export function fails(message: string): () => never {
  return () => {
    throw new CommandError(message);
  };
}
