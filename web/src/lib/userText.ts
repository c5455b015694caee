// Text and numbers that other people put in the cloud, made safe to show: names cannot pose as
// other names, and no value is large enough to push a card apart.

// Embeddings, overrides and isolates (LRE … RLO, LRI … PDI): they let a name read as another.
const BIDI_CONTROLS = /[\u202A-\u202E\u2066-\u2069]/g;

/** At most this many characters of a name or note are shown; the rest is cut with "…". */
export const USER_TEXT_MAX = 120;

/** A name or note as shown: without direction controls, cut to a length a card can hold. */
export function displayText(s: string | null | undefined, max = USER_TEXT_MAX): string {
  if (typeof s !== "string") return "";
  // Cut first: a name of a megabyte is never scanned whole.
  const head = s.length > max * 2 ? s.slice(0, max * 2) : s;
  const clean = head.replace(BIDI_CONTROLS, "");
  return clean.length > max || head.length < s.length ? `${[...clean].slice(0, max - 1).join("").trimEnd()}…` : clean;
}

const grouped = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
const compact = new Intl.NumberFormat("en-US", { notation: "compact", maximumFractionDigits: 1 });

/**
 * A count from the cloud: grouped below a million, then compact (1.2M, 3.4B, 5T), and beyond
 * a thousand trillion in powers of ten (1.0e308); "—" for anything that is not a finite number.
 */
export function compactCount(n: unknown): string {
  if (typeof n !== "number" || !Number.isFinite(n)) return "\u2014";
  const v = Math.round(n);
  if (Math.abs(v) < 1e6) return grouped.format(v);
  if (Math.abs(v) < 1e15) return compact.format(v);
  return v.toExponential(1).replace("+", "");
}
