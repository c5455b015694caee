// Pure parts of the lap analysis page: search keys, formats, the reference
// menu, lap notes, the multi-lap comparison, the setup table and the CSV text.
import { interpolateAt } from "../../analysis";
import { SETUP_FIELDS, differingFields, formatSetupValue, setupClicks, type SetupField, type SetupLike } from "../../analysis";
import { formatLapTime, formatLocalDate } from "../../lib/format";
import { LAP_TRACE_CHANNELS } from "../../lib/lapTrace";
import { displayText } from "../../lib/userText";
import { searchFlag, searchNumber } from "../../lib/search";
import type { LapDetail, LapRecord, LapTrace } from "../../lib/types";

/* ---------- search keys ---------- */

export interface AnalysisSearch {
  a?: number;
  b?: number;
  rb?: number;
  lg?: number;
  fr?: true;
  corner?: number;
}

/** An id or index from the address: a whole number, else absent. */
export function searchId(v: string | null | undefined): number | undefined {
  const n = searchNumber(v);
  return n !== undefined && Number.isSafeInteger(n) ? n : undefined;
}

/** The keys of `/analysis`; `lg` and `fr` count only together with `rb`. */
export function readAnalysisSearch(params: URLSearchParams): AnalysisSearch {
  const out: AnalysisSearch = {};
  const a = searchId(params.get("a"));
  const b = searchId(params.get("b"));
  const rb = searchId(params.get("rb"));
  const corner = searchId(params.get("corner"));
  if (a !== undefined) out.a = a;
  if (b !== undefined) out.b = b;
  if (rb !== undefined) {
    out.rb = rb;
    const lg = searchId(params.get("lg"));
    if (lg !== undefined) out.lg = lg;
    if (searchFlag(params.get("fr"))) out.fr = true;
  }
  if (corner !== undefined && corner >= 0) out.corner = corner;
  return out;
}

/** The query string of a search, keys in a fixed order ("" for none). */
export function analysisQuery(s: AnalysisSearch): string {
  const p = new URLSearchParams();
  for (const k of ["a", "b", "rb", "lg", "fr", "corner"] as const) {
    const v = s[k];
    if (v === undefined) continue;
    p.set(k, k === "fr" ? "1" : String(v));
  }
  const q = p.toString();
  return q ? `?${q}` : "";
}

/* ---------- formats ---------- */

/** Distance axis ticks: "1.2k" from 1000 m on, else whole metres. */
export function formatDistanceTick(m: number): string {
  return m >= 1000 ? `${(m / 1000).toFixed(1)}k` : String(Math.round(m));
}

export type Tone = "good" | "bad" | "neutral";

/** A corner difference: green when better by more than 2, red when worse by more than 2. */
export function diffTone(diff: number | null | undefined, betterWhenPositive: boolean): Tone {
  if (diff === null || diff === undefined || !Number.isFinite(diff)) return "neutral";
  const better = betterWhenPositive ? diff : -diff;
  return better > 2 ? "good" : better < -2 ? "bad" : "neutral";
}

/** Time lost in a corner: red above 20 ms, green below −20 ms. */
export function timeLostTone(ms: number | null | undefined): Tone {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return "neutral";
  return ms > 20 ? "bad" : ms < -20 ? "good" : "neutral";
}

/** The charts' and the map's zoom window around a corner. */
export const ZOOM_MARGIN_M = 60;

export function zoomWindow(corner: { start: number; end: number } | null | undefined): [number, number] | null {
  return corner ? [corner.start - ZOOM_MARGIN_M, corner.end + ZOOM_MARGIN_M] : null;
}

/* ---------- the reference menu ---------- */

/** A leaderboard entry of the cloud's public board. */
export interface BoardEntry {
  lapId: number;
  rank: number;
  driver: { displayName?: string | null; handle?: string | null } | string | null;
  lapTimeMs: number;
  car?: string | null;
}

/** A board driver's name as shown: someone else's text, so without direction controls and cut. */
export function driverName(driver: BoardEntry["driver"] | undefined): string | null {
  if (typeof driver === "string") return displayText(driver) || null;
  return displayText(driver?.displayName) || null;
}

export interface MenuOption {
  value: string;
  label: string;
}

export interface MenuGroup {
  label: string;
  options: MenuOption[];
}

export interface ReferenceMenu {
  empty: MenuOption;
  groups: MenuGroup[];
  /** The value the menu shows. */
  selected: string;
}

export interface ReferenceMenuInput {
  /** The personal best's lap time when it is the default reference. */
  defaultRefMs: number | null;
  board: BoardEntry[];
  referenceLaps: LapRecord[];
  sessionLaps: LapRecord[];
  previousRuns: LapRecord[];
  b?: number;
  rb?: number;
  /** Formats an instant as a local date. */
  date?: (ms: number) => string;
}

export function boardLabel(e: BoardEntry): string {
  const car = e.car ? ` · ${e.car}` : "";
  return `P${e.rank} · ${driverName(e.driver) ?? "?"} · ${formatLapTime(e.lapTimeMs)}${car}`;
}

export function referenceLapLabel(l: LapRecord): string {
  return `${l.source === "rival" ? "Rival" : "PB ghost"} · ${l.driver || "?"} · ${formatLapTime(l.lapTimeMs)}`;
}

export function sessionLapLabel(l: LapRecord): string {
  const kind = l.kind !== "flying" ? ` (${l.kind} lap)` : "";
  const invalid = l.valid ? "" : " (invalid)";
  return `Lap ${l.lapNumber} · ${formatLapTime(l.lapTimeMs)}${kind}${invalid}`;
}

/** The reference choices: the empty choice, then the groups that are not empty, in order. */
export function referenceMenu(input: ReferenceMenuInput): ReferenceMenu {
  const date = input.date ?? formatLocalDate;
  const groups: MenuGroup[] = [
    {
      label: "Other drivers (leaderboard)",
      options: input.board.map((e) => ({ value: `p:${e.lapId}`, label: boardLabel(e) })),
    },
    {
      label: "Ghosts & rivals",
      options: input.referenceLaps.map((l) => ({ value: String(l.id), label: referenceLapLabel(l) })),
    },
    { label: "This session", options: input.sessionLaps.map((l) => ({ value: String(l.id), label: sessionLapLabel(l) })) },
    {
      label: "Previous runs on this route",
      options: input.previousRuns.map((l) => ({
        value: String(l.id),
        label: `${formatLapTime(l.lapTimeMs)} · ${date(l.createdAt)}`,
      })),
    },
  ].filter((g) => g.options.length > 0);
  const empty: MenuOption = {
    value: "",
    label: input.defaultRefMs !== null ? `Personal best · ${formatLapTime(input.defaultRefMs)}` : "— none —",
  };
  const selected = input.rb !== undefined ? `p:${input.rb}` : input.b !== undefined ? String(input.b) : "";
  return { empty, groups, selected };
}

/** What a menu value chooses: an own lap, a leaderboard lap, or the default reference. */
export function parseMenuValue(value: string): { b?: number; rb?: number } {
  if (value.startsWith("p:")) {
    const rb = searchId(value.slice(2));
    return rb === undefined ? {} : { rb };
  }
  const b = searchId(value);
  return b === undefined ? {} : { b };
}

/** The quick reference: the first reference lap, unless it already is B. */
export function quickReference(referenceLaps: LapRecord[], bId: number | null): { lap: LapRecord; label: string; title: string } | null {
  const first = referenceLaps[0];
  if (!first || first.id === bId) return null;
  return { lap: first, label: `vs ${first.source === "rival" ? "rival" : "PB ghost"}`, title: referenceLapLabel(first) };
}

/* ---------- lap cards ---------- */

export type RefKind = "friend" | "league" | "board" | "default" | "own" | null;

/** B's note on its card. */
export function referenceNote(kind: RefKind, boardDriver?: string | null): string | null {
  switch (kind) {
    case "friend":
      return "Friend's lap";
    case "league":
      return "League lap";
    case "board":
      return boardDriver || "Other driver";
    case "default":
      return "Personal best";
    default:
      return null;
  }
}

/** The line under a lap card's time. */
export function lapCardLine(lap: LapRecord, car: string | null, note: string | null): string {
  if (lap.source === "player") {
    const head = note ? `${note} · ` : "";
    return `${head}Lap ${lap.lapNumber} · ${car || "Unknown car"}${lap.valid ? "" : " · invalid"}`;
  }
  return `${lap.source === "rival" ? "Rival" : "In-game PB ghost"} · ${lap.driver || "unknown driver"}`;
}

/* ---------- multi-lap comparison ---------- */

export const MULTI_LAP_MAX = 4;
export const LAP_A_COLOR = "#ff4d2e";
export const MULTI_LAP_COLORS = ["#38bdf8", "#a855f7", "#22c55e", "#facc15"] as const;
/** Rows of the multi-lap charts: at most about this many. */
export const MULTI_LAP_ROWS = 700;

export function candidateName(l: LapRecord): string {
  if (l.source === "player") return `Lap ${l.lapNumber}`;
  return l.driver || (l.source === "rival" ? "Rival" : "PB ghost");
}

/**
 * Lap A's reference laps (rivals, ghosts) from the listed ones, lap A left out. A session without a
 * track may have been driven on any circuit, so then only the laps of lap A's own session count.
 */
export function comparableReferenceLaps(laps: LapRecord[], a: LapRecord, track: string | null): LapRecord[] {
  return laps.filter((l) => l.id !== a.id && (track !== null || l.sessionId === a.sessionId));
}

/** The session's other player laps, then the reference laps; lap A and repeats left out. */
export function multiLapCandidates(sessionLaps: LapRecord[], referenceLaps: LapRecord[], lapAId: number): LapRecord[] {
  const seen = new Set<number>([lapAId]);
  const out: LapRecord[] = [];
  for (const l of [...sessionLaps.filter((x) => x.source === "player"), ...referenceLaps]) {
    if (seen.has(l.id)) continue;
    seen.add(l.id);
    out.push(l);
  }
  return out;
}

/** At first: the two fastest valid flying candidates. */
export function initialSelection(candidates: LapRecord[]): number[] {
  return candidates
    .filter((l) => l.valid && l.kind === "flying")
    .slice()
    .sort((x, y) => x.lapTimeMs - y.lapTimeMs)
    .slice(0, 2)
    .map((l) => l.id);
}

/** A click removes a selected lap, else adds it unless four are selected. */
export function toggleSelection(selected: number[], id: number): number[] {
  if (selected.includes(id)) return selected.filter((x) => x !== id);
  return selected.length >= MULTI_LAP_MAX ? selected : [...selected, id];
}

export interface MultiLapRow {
  d: number;
  speedA: number;
  /** Per selected lap, keyed "s0".."s3" (speed) and "g0".."g3" (gap in s). */
  [key: string]: number;
}

/** Every k-th sample of lap A, k = max(1, ceil(samples / 700)). */
export function multiLapStep(samples: number): number {
  return Math.max(1, Math.ceil(samples / MULTI_LAP_ROWS));
}

const lengthOf = (t: LapTrace) => t.d.length;

/**
 * Lap A's speed per row and, for each other lap whose trace reaches the
 * distance, its speed and its gap to A in seconds (positive: behind A).
 */
export function multiLapRows(a: LapTrace, others: LapTrace[]): MultiLapRow[] {
  const n = lengthOf(a);
  const k = multiLapStep(n);
  const rows: MultiLapRow[] = [];
  const ends = others.map((o) => (lengthOf(o) > 1 ? o.d[lengthOf(o) - 1] : -Infinity));
  for (let i = 0; i < n; i += k) {
    const d = a.d[i];
    const row: MultiLapRow = { d, speedA: a.speed[i] };
    others.forEach((o, j) => {
      if (d > ends[j]) return;
      row[`s${j}`] = interpolateAt(o.d, o.speed, d);
      row[`g${j}`] = (interpolateAt(o.d, o.t, d) - a.t[i]) / 1000;
    });
    rows.push(row);
  }
  return rows;
}

/* ---------- setup comparison ---------- */

export interface SetupRow {
  field: SetupField;
  differs: boolean;
  a: string;
  b: string;
  clicks: number | null;
}

export interface SetupComparison {
  hint: string;
  rows: SetupRow[];
}

/** Lap A's and B's setups side by side; null when neither lap has one. */
export function setupComparison(a: SetupLike | null, b: SetupLike | null): SetupComparison | null {
  if (!a && !b) return null;
  const cell = (f: SetupField, s: SetupLike | null) => (s ? formatSetupValue(f, s) : "—");
  if (a && b) {
    const fields = differingFields(a, b);
    const n = fields.length;
    return {
      hint: n === 0 ? "Both laps used the same setup" : `${n} setting${n > 1 ? "s" : ""} differ between lap A and B`,
      rows: fields.map((f) => ({ field: f, differs: true, a: cell(f, a), b: cell(f, b), clicks: setupClicks(f, a, b) })),
    };
  }
  return {
    hint: "Setup data only available for one of the laps",
    rows: SETUP_FIELDS.map((f) => ({ field: f, differs: false, a: cell(f, a), b: cell(f, b), clicks: null })),
  };
}

/* ---------- CSV ---------- */

const oneLine = (s: string) => s.replace(/[\r\n]/g, " ");

/**
 * A 32-bit float with a fixed number of decimals, as the program's export
 * writes it: the exact value of the float rounded, exact ties to the even
 * digit, and a negative value keeps its sign even when it rounds to zero.
 */
export function fixedFloat32(v: number, decimals: number): string {
  const f = Math.fround(v);
  if (Number.isNaN(f)) return "NaN";
  if (!Number.isFinite(f)) return f < 0 ? "-inf" : "inf";
  const negative = f < 0 || Object.is(f, -0);
  // The exact decimal expansion (a float's ends well within 100 digits wherever a tie can occur).
  const exact = Math.abs(f).toFixed(100);
  const point = exact.indexOf(".");
  const kept = exact.slice(0, point + 1 + decimals).replace(".", "");
  const rest = exact.slice(point + 1 + decimals);
  const first = rest.charCodeAt(0) - 48;
  const tail = /[1-9]/.test(rest.slice(1));
  const lastEven = (kept.charCodeAt(kept.length - 1) - 48) % 2 === 0;
  const up = first > 5 || (first === 5 && (tail || !lastEven));
  let digits = up ? (BigInt(kept) + 1n).toString() : BigInt(kept).toString();
  digits = digits.padStart(decimals + 1, "0");
  const text = decimals > 0 ? `${digits.slice(0, -decimals)}.${digits.slice(-decimals)}` : digits;
  return (negative ? "-" : "") + text;
}

/**
 * Lap A's telemetry in the program's CSV layout, built in the page (cloud laps, browser mode). The
 * fixed-point columns round as the program does; rpm is written rounded to a whole number, where
 * the program's own export writes the shortest float text.
 */
export function lapCsvText(detail: LapDetail): string {
  const { lap, trace } = detail;
  const title =
    `# Velomark lap export: ${oneLine(detail.game)} ${detail.track ? oneLine(detail.track) : "unknown track"}` +
    ` lap ${lap.lapNumber} ${lap.lapTimeMs} ms${lap.valid ? "" : " (invalid)"}`;
  const lines = [title, LAP_TRACE_CHANNELS.map((c) => c.csvTitle).join(",")];
  const at = (col: ArrayLike<number> | undefined, i: number) => (col && i < col.length ? Number(col[i]) : 0);
  for (let i = 0; i < trace.d.length; i++) {
    lines.push(
      LAP_TRACE_CHANNELS.map((c) => {
        const v = at(trace[c.name], i);
        return c.csvDecimals === null ? Math.round(v) : fixedFloat32(v, c.csvDecimals);
      }).join(","),
    );
  }
  return lines.join("\n") + "\n";
}

/* ---------- remote laps ---------- */

export interface RemoteDriver {
  handle?: string | null;
  displayName?: string | null;
}

export interface RemoteLap {
  detail: LapDetail;
  driver: RemoteDriver | null;
}

function isTrace(v: unknown): v is LapTrace {
  return !!v && typeof v === "object" && Array.isArray((v as LapTrace).d) && Array.isArray((v as LapTrace).t);
}

/** A cloud answer `{lap, driver}` whose `lap` is a lap detail; null when it is not one. */
export function readRemoteLap(answer: unknown): RemoteLap | null {
  if (!answer || typeof answer !== "object") return null;
  const o = answer as { lap?: unknown; driver?: unknown };
  const lap = o.lap as Partial<LapDetail> | undefined;
  if (!lap || typeof lap !== "object" || !lap.lap || typeof lap.lap !== "object" || !isTrace(lap.trace)) return null;
  const detail: LapDetail = {
    lap: lap.lap,
    game: lap.game ?? ("" as LapDetail["game"]),
    track: lap.track ?? null,
    car: lap.car ?? null,
    setup: lap.setup ?? null,
    trace: lap.trace,
  };
  const driver = o.driver && typeof o.driver === "object" ? (o.driver as RemoteDriver) : null;
  return { detail, driver };
}

/** The entries of a public board answer; anything else is none. */
export function readBoard(answer: unknown): BoardEntry[] {
  const entries = answer && typeof answer === "object" ? (answer as { entries?: unknown }).entries : null;
  if (!Array.isArray(entries)) return [];
  return entries.filter(
    (e): e is BoardEntry =>
      !!e && typeof e === "object" && Number.isSafeInteger((e as BoardEntry).lapId) && typeof (e as BoardEntry).lapTimeMs === "number",
  );
}
