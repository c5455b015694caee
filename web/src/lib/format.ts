import type { GameId } from "./types";

const MINUS = "\u2212";

// A formatter costs far more to build than to use (a millisecond or more against microseconds), and a long list
// formats thousands of values: each one is built on first use and kept. The date ones are built again when the
// time zone changes, seen as other local offsets in January and July.
const JANUARY = new Date(Date.UTC(2001, 0, 15));
const JULY = new Date(Date.UTC(2001, 6, 15));
const zoneKey = () => JANUARY.getTimezoneOffset() * 10_000 + JULY.getTimezoneOffset();

/** Formats instants in the user's locale and time zone with these options (toLocaleString's text). */
export function dateFormatter(options?: Intl.DateTimeFormatOptions): (instantMs: number) => string {
  let made: Intl.DateTimeFormat | null = null;
  let zone = 0;
  return (instantMs) => {
    const now = zoneKey();
    if (made === null || zone !== now) {
      made = new Intl.DateTimeFormat(undefined, options);
      zone = now;
    }
    return made.format(instantMs);
  };
}

/** Formats numbers in a locale (the user's when undefined) with these options (toLocaleString's text). */
export function numberFormatter(locale: string | undefined, options?: Intl.NumberFormatOptions): (n: number) => string {
  let made: Intl.NumberFormat | null = null;
  return (n) => (made ??= new Intl.NumberFormat(locale, options)).format(n);
}

function usable(ms: number | null | undefined): ms is number {
  return typeof ms === "number" && Number.isFinite(ms);
}

/** 83456 → "1:23.456"; absent or not above 0 → "--:--.---". Parts are truncated. */
export function formatLapTime(ms: number | null | undefined): string {
  if (!usable(ms) || ms <= 0) return "--:--.---";
  const whole = Math.floor(ms);
  const minutes = Math.floor(whole / 60000);
  const seconds = Math.floor((whole % 60000) / 1000);
  const millis = whole % 1000;
  return `${minutes}:${String(seconds).padStart(2, "0")}.${String(millis).padStart(3, "0")}`;
}

/** 28123 → "28.123"; from a minute on the lap-time form; absent → "--.---". */
export function formatSector(ms: number | null | undefined): string {
  if (!usable(ms) || ms <= 0) return "--.---";
  if (ms >= 60000) return formatLapTime(ms);
  const whole = Math.floor(ms);
  return `${Math.floor(whole / 1000)}.${String(whole % 1000).padStart(3, "0")}`;
}

/**
 * The sign of a difference as it is shown with `decimals`: 0 when it reads as
 * zero (or is absent), so that what shows as 0.000 is neither ahead nor behind.
 */
export function shownSign(value: number | null | undefined, decimals: number): -1 | 0 | 1 {
  if (!usable(value) || Number(Math.abs(value).toFixed(decimals)) === 0) return 0;
  return value > 0 ? 1 : -1;
}

/**
 * A signed difference: "+1.250", "−0.500" (U+2212), "±0.000", the sign taken
 * after rounding to `decimals`; then `unit`. `absent` for a missing value.
 */
export function formatSigned(value: number | null | undefined, decimals = 0, unit = "", absent = "\u2014"): string {
  if (!usable(value)) return absent;
  const sign = shownSign(value, decimals);
  return (sign > 0 ? "+" : sign < 0 ? MINUS : "\u00b1") + Math.abs(value).toFixed(decimals) + unit;
}

/** −123 → "−0.123" (with U+2212), 0 and −0.4 → "±0.000", absent → "--". */
export function formatDelta(ms: number | null | undefined): string {
  return formatSigned(usable(ms) ? ms / 1000 : null, 3, "", "--");
}

export type DeltaTone = "neutral" | "good" | "bad";

/** A time difference's colour as shown: green below ±0.000, red above, grey at it or without one. */
export function deltaTone(ms: number | null | undefined): DeltaTone {
  const sign = shownSign(usable(ms) ? ms / 1000 : null, 3);
  return sign < 0 ? "good" : sign > 0 ? "bad" : "neutral";
}

/** The page style of each delta tone. */
const DELTA_TONE_CLASS: Record<DeltaTone, string> = { neutral: "muted", good: "text-good", bad: "text-bad" };

/** The style class of a time difference (ms) as shown. */
export function deltaClass(ms: number | null | undefined): string {
  return DELTA_TONE_CLASS[deltaTone(ms)];
}

/** A difference between two lap or segment times: the delta format, "—" when absent. */
export function formatSessionDiff(ms: number | null | undefined): string {
  return formatSigned(usable(ms) ? ms / 1000 : null, 3);
}

/** 5400000 → "1h 30m", 2700000 → "45m". */
export function formatDuration(ms: number | null | undefined): string {
  const total = usable(ms) && ms > 0 ? ms : 0;
  const h = Math.floor(total / 3600000);
  const m = Math.floor((total - h * 3600000) / 60000);
  return h > 0 ? `${h}h ${m}m` : `${m}m`;
}

export function formatGear(gear: number | null | undefined): string {
  if (!usable(gear)) return "N";
  if (gear < 0) return "R";
  if (gear === 0) return "N";
  return String(gear);
}

/** "just now", "5 min ago", "3h ago", "2d ago", else the local date. */
export function formatRelative(instantMs: number, now: number = Date.now()): string {
  const n = Math.round((now - instantMs) / 60000);
  if (n < 1) return "just now";
  if (n < 60) return `${n} min ago`;
  const h = Math.round(n / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.round(h / 24);
  if (d < 7) return `${d}d ago`;
  return formatShortDate(instantMs);
}

/** Local date with numeric day and short month ("12 Mar" / "Mar 12" by locale). */
export const formatShortDate = dateFormatter({ day: "numeric", month: "short" });

export const formatDateTime = dateFormatter({
  weekday: "short",
  day: "numeric",
  month: "short",
  hour: "2-digit",
  minute: "2-digit",
});

/** Local time of day with two-digit hour and minute. */
export const formatTimeOfDay = dateFormatter({ hour: "2-digit", minute: "2-digit" });

/** Local date in the locale's numeric form. */
export const formatLocalDate = dateFormatter();

const GAME_LABELS: Record<GameId, string> = {
  f1_24: "F1 24",
  f1_25: "F1 25",
  forza_horizon: "Forza Horizon",
  forza_motorsport: "Forza Motorsport",
  acc: "Assetto Corsa Competizione",
};

const SHORT_GAME_LABELS: Record<GameId, string> = {
  f1_24: "F1 24",
  f1_25: "F1 25",
  forza_horizon: "FH",
  forza_motorsport: "FM",
  acc: "ACC",
};

/** The game's name; an unknown word is shown as it came. */
export function gameLabel(game: string | null | undefined): string {
  if (!game) return "";
  return (GAME_LABELS as Record<string, string>)[game] ?? game;
}

export function shortGameLabel(game: string | null | undefined): string {
  if (!game) return "";
  return (SHORT_GAME_LABELS as Record<string, string>)[game] ?? game;
}

export function trackLabel(game: string | null | undefined, track: string | null | undefined): string {
  if (track) return track;
  return game === "forza_horizon" ? "Horizon circuit" : "Unknown track";
}

const countFormat = numberFormatter("en-US");

/** Thousands separators for counts ("1,234"). */
export function formatCount(n: number | null | undefined): string {
  if (!usable(n)) return "0";
  return countFormat(Math.round(n));
}

// The first number and date formatters of a page load the locale's data, tens of milliseconds in one go. Done here
// in small steps, each a task of its own, while the page waits for its first answers, instead of all at once
// inside the first render that shows numbers.
const PREPARE_STEPS: (() => unknown)[] = [
  () => new Intl.Locale("en-US").maximize(),
  () => Intl.NumberFormat.supportedLocalesOf(["en-US"]),
  () => formatCount(0),
  () => Intl.DateTimeFormat.supportedLocalesOf([]),
  () => formatShortDate(0),
];

function prepareFormatters(step = 0) {
  if (step >= PREPARE_STEPS.length) return;
  PREPARE_STEPS[step]();
  setTimeout(() => prepareFormatters(step + 1), 0);
}

if (typeof window !== "undefined") setTimeout(() => prepareFormatters(), 0);
