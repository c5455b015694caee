// Pure parts of the session pages: the list's filters and day groups, and the
// session page's lap selection, chart range and per-lap columns.
import { dateFormatter, gameLabel, trackLabel } from "../../lib/format";
import type { LapRecord, Overview, SessionSummary } from "../../lib/types";

// ---------------------------------------------------------------- list page

export const NO_TYPE = "Session";

export interface ListFilters {
  search: string;
  game: string | null;
  track: string | null;
  sessionType: string | null;
}

export const NO_FILTERS: ListFilters = { search: "", game: null, track: null, sessionType: null };

export function filtersActive(f: ListFilters): boolean {
  return f.game !== null || f.track !== null || f.sessionType !== null || f.search.trim() !== "";
}

const byText = (a: string, b: string) => a.localeCompare(b);
const typeOf = (s: SessionSummary) => s.sessionType ?? NO_TYPE;

/** Games present, in the order they first occur. */
export function gameOptions(sessions: readonly SessionSummary[]): string[] {
  return [...new Set(sessions.map((s) => s.game))];
}

/** Track labels of the chosen game's sessions (all games when none), sorted. */
export function trackOptions(sessions: readonly SessionSummary[], game: string | null): string[] {
  const of = game === null ? sessions : sessions.filter((s) => s.game === game);
  return [...new Set(of.map((s) => trackLabel(s.game, s.track)))].sort(byText);
}

export function typeOptions(sessions: readonly SessionSummary[]): string[] {
  return [...new Set(sessions.map(typeOf))].sort(byText);
}

export function sessionPasses(s: SessionSummary, f: ListFilters): boolean {
  if (f.game !== null && s.game !== f.game) return false;
  if (f.track !== null && trackLabel(s.game, s.track) !== f.track) return false;
  if (f.sessionType !== null && typeOf(s) !== f.sessionType) return false;
  const needle = f.search.trim().toLowerCase();
  if (!needle) return true;
  return [trackLabel(s.game, s.track), s.car, s.sessionType, gameLabel(s.game)].some(
    (text) => !!text && text.toLowerCase().includes(needle),
  );
}

export function filterSessions(sessions: readonly SessionSummary[], f: ListFilters): SessionSummary[] {
  return sessions.filter((s) => sessionPasses(s, f));
}

/** Choosing a game starts the circuit over. */
export function withGame(f: ListFilters, game: string | null): ListFilters {
  return { ...f, game, track: null };
}

export interface DayGroup {
  day: string;
  label: string;
  sessions: SessionSummary[];
}

function dayKey(d: Date): string {
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

const longDay = dateFormatter({ weekday: "long", day: "numeric", month: "long" });

export function dayLabel(instantMs: number, now: number): string {
  const day = dayKey(new Date(instantMs));
  const today = new Date(now);
  if (day === dayKey(today)) return "Today";
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1, 12);
  if (day === dayKey(yesterday)) return "Yesterday";
  return longDay(instantMs);
}

/** Sessions by the local day they started, in list order; groups in the order of their first session. */
export function groupByDay(sessions: readonly SessionSummary[], now: number): DayGroup[] {
  const groups = new Map<string, DayGroup>();
  for (const s of sessions) {
    const day = dayKey(new Date(s.startedAt));
    let g = groups.get(day);
    if (!g) {
      g = { day, label: dayLabel(s.startedAt, now), sessions: [] };
      groups.set(day, g);
    }
    g.sessions.push(s);
  }
  return [...groups.values()];
}

/** "sessionId:lapTimeMs" of every personal best. */
export function personalBestKeys(overview: Overview | undefined): Set<string> {
  return new Set((overview?.personalBests ?? []).map((pb) => `${pb.sessionId}:${pb.lapTimeMs}`));
}

export function holdsPersonalBest(s: SessionSummary, keys: ReadonlySet<string>): boolean {
  return s.bestLapMs !== null && keys.has(`${s.id}:${s.bestLapMs}`);
}

export function lapsColumn(s: SessionSummary): string {
  return s.sessionType === "Point-to-point" ? "\u2014" : String(s.lapCount);
}

// ---------------------------------------------------------------- session page

/** The route's id when it is a whole number, else null (never asked for). */
export function parseSessionId(param: string | undefined): number | null {
  if (!param || !/^\d{1,15}$/.test(param)) return null;
  return Number(param);
}

export interface LapSets {
  player: LapRecord[];
  invalidCount: number;
  shown: LapRecord[];
  ghosts: LapRecord[];
  /** The fastest valid flying lap among the shown ones. */
  fastest: LapRecord | null;
}

export function lapSets(laps: readonly LapRecord[], showInvalid: boolean): LapSets {
  const player = laps.filter((l) => l.source === "player");
  const shown = showInvalid ? player : player.filter((l) => l.valid);
  let fastest: LapRecord | null = null;
  for (const l of shown) if (l.valid && l.kind === "flying" && (fastest === null || l.lapTimeMs < fastest.lapTimeMs)) fastest = l;
  return {
    player,
    invalidCount: player.filter((l) => !l.valid).length,
    shown,
    ghosts: laps.filter((l) => l.source !== "player"),
    fastest,
  };
}

export function focusedLap(shown: readonly LapRecord[], focusedId: number | null, fastest: LapRecord | null): LapRecord | null {
  return shown.find((l) => l.id === focusedId) ?? fastest ?? shown[shown.length - 1] ?? null;
}

/** Ticking keeps the most recent earlier tick and adds this lap; ticking a ticked lap unticks it. */
export function toggleTick(ticked: readonly number[], id: number): number[] {
  if (ticked.includes(id)) return ticked.filter((t) => t !== id);
  return [...ticked.slice(-1), id];
}

/** The ticks that still name a lap of the session: a deleted lap drops out. */
export function existingTicks(laps: readonly LapRecord[], ticked: number[]): number[] {
  const ids = new Set(laps.map((l) => l.id));
  return ticked.every((id) => ids.has(id)) ? ticked : ticked.filter((id) => ids.has(id));
}

/** What turning "Show invalid laps" off leaves of the ticks and the focus. */
export function withoutInvalid(
  laps: readonly LapRecord[],
  ticked: readonly number[],
  focusedId: number | null,
): { ticked: number[]; focusedId: number | null } {
  const invalid = new Set(laps.filter((l) => !l.valid).map((l) => l.id));
  return {
    ticked: ticked.filter((id) => !invalid.has(id)),
    focusedId: focusedId !== null && invalid.has(focusedId) ? null : focusedId,
  };
}

export function analysisHref(a: number, b?: number | null, corner?: number | null): string {
  const q = new URLSearchParams({ a: String(a) });
  if (b !== null && b !== undefined) q.set("b", String(b));
  if (corner !== null && corner !== undefined) q.set("corner", String(corner));
  return `/analysis?${q}`;
}

/** The analyse button: the ticked laps, else the focused lap; null when there is nothing to analyse. */
export function analyseTarget(ticked: readonly number[], focused: number | null): string | null {
  if (ticked.length > 0) return analysisHref(ticked[0], ticked[1]);
  return focused === null ? null : analysisHref(focused);
}

/**
 * The lap chart's vertical range in seconds: from a little under the faster
 * of the best lap and the theoretical best to at most 8 s above it.
 */
export function chartRange(lapTimesMs: readonly number[], theoreticalMs: number | null): [number, number] | null {
  if (lapTimesMs.length === 0) return null;
  let lo = Math.min(...lapTimesMs) / 1000;
  if (theoreticalMs !== null && Number.isFinite(theoreticalMs)) lo = Math.min(lo, theoreticalMs / 1000);
  const hi = Math.max(...lapTimesMs) / 1000;
  const bottom = Math.floor((lo - 0.3) * 10) / 10;
  const top = Math.ceil(Math.min(hi, lo + 8) * 10) / 10 + 0.2;
  return [round1(bottom), round1(top)];
}

const round1 = (x: number) => Math.round(x * 10) / 10;

export function clampTo(value: number, [lo, hi]: readonly [number, number]): number {
  return Math.min(hi, Math.max(lo, value));
}

/** The smallest time of each sector over the shown valid flying laps (null where none). */
export function bestSectors(shown: readonly LapRecord[]): [number | null, number | null, number | null] {
  const best: [number | null, number | null, number | null] = [null, null, null];
  for (const l of shown) {
    if (!l.valid || l.kind !== "flying") continue;
    [l.sector1Ms, l.sector2Ms, l.sector3Ms].forEach((v, i) => {
      if (v !== null && v > 0 && (best[i] === null || v < best[i]!)) best[i] = v;
    });
  }
  return best;
}

export const KIND_LABELS: Partial<Record<string, string>> = {
  out: "Out",
  in: "In",
  pit: "Pit",
  sc: "SC",
  estimated: "Estimated",
};

export interface WingSetting {
  front: number;
  rear: number;
}

export function wingOf(setup: Record<string, unknown> | null | undefined): WingSetting | null {
  const front = setup?.frontWing;
  const rear = setup?.rearWing;
  return typeof front === "number" && typeof rear === "number" ? { front, rear } : null;
}

/** Segment difference colour: red above 5 ms, purple below 0.5 ms, else grey. */
export function segmentTone(ms: number | null): "bad" | "pb" | "muted" {
  if (ms === null || !Number.isFinite(ms)) return "muted";
  if (ms > 5) return "bad";
  if (ms < 0.5) return "pb";
  return "muted";
}

export function ghostName(l: LapRecord): string {
  return l.driver ?? (l.source === "rival" ? "Rival" : "PB ghost");
}

export function ghostRole(l: LapRecord): string {
  return l.source === "rival" ? "Leaderboard rival" : "In-game personal best";
}

export interface WearPoint {
  lap: number;
  fl: number;
  fr: number;
  rl: number;
  rr: number;
}

/** Wear at the end of each shown player lap that reports it; no chart below two points. */
export function wearPoints(shown: readonly LapRecord[]): WearPoint[] {
  const points = shown
    .filter((l) => l.source === "player" && Array.isArray(l.tyreWear) && l.tyreWear.length === 4)
    .map((l) => {
      const [fl, fr, rl, rr] = l.tyreWear!;
      return { lap: l.lapNumber, fl, fr, rl, rr };
    });
  return points.length >= 2 ? points : [];
}

/** The consistency rows' spread colour: red above 80 ms, amber above 40 ms, else green. */
export function spreadTone(sdMs: number): "bad" | "warn" | "good" {
  return sdMs > 80 ? "bad" : sdMs > 40 ? "warn" : "good";
}
