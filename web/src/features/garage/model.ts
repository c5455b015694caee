// The garage's pure parts: circuit groups, display names, labels, bar ranges.
import { CLICKS_DIRECTION, setupHash, setupValue, type SetupField, type SetupLike } from "../../analysis/setups";
import { shortGameLabel, trackLabel } from "../../lib/format";
import type { SetupGroup } from "../../lib/types";

export const LABELS_PREF = "setup_labels";

export interface SetupLabel {
  name?: string;
  notes?: string;
}

/** Labels by setup id. Entries this page cannot read are kept as they are. */
export type SetupLabels = Record<string, unknown>;

export type LabelChange = { name: string } | { notes: string };

/** The stored preference; anything that is not a JSON object reads as no labels. */
export function parseSetupLabels(text: string | null | undefined): SetupLabels {
  if (typeof text !== "string" || text === "") return {};
  try {
    const v: unknown = JSON.parse(text);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as SetupLabels) : {};
  } catch {
    return {};
  }
}

export function labelOf(labels: SetupLabels, id: string): SetupLabel {
  const raw = Object.prototype.hasOwnProperty.call(labels, id) ? labels[id] : undefined;
  if (raw === null || typeof raw !== "object" || Array.isArray(raw)) return {};
  const r = raw as Record<string, unknown>;
  return {
    ...(typeof r.name === "string" ? { name: r.name } : {}),
    ...(typeof r.notes === "string" ? { notes: r.notes } : {}),
  };
}

/** The labels with one id's change merged in; other ids keep their entries. */
export function withLabel(labels: SetupLabels, id: string, change: LabelChange): SetupLabels {
  const raw = Object.prototype.hasOwnProperty.call(labels, id) ? labels[id] : undefined;
  const own = raw !== null && typeof raw === "object" && !Array.isArray(raw) ? (raw as Record<string, unknown>) : {};
  return { ...labels, [id]: { ...own, ...change } };
}

export interface GarageSetup extends SetupGroup {
  /** Circuit-group key + ":" + the setup hash; setups differing only in ballast share it. */
  id: string;
  defaultName: string;
}

export interface CircuitGroup {
  key: string;
  game: string;
  track: string | null;
  label: string;
  /** Fastest first; setups without a best lap last. */
  setups: GarageSetup[];
  lastUsed: number;
}

export function circuitKey(game: string, track: string | null): string {
  return `${game}:${track ?? ""}`;
}

/** Groups the setups per game and circuit: numbered by first use, sorted by best lap; groups by latest use. */
export function buildCircuits(groups: readonly SetupGroup[]): CircuitGroup[] {
  const byKey = new Map<string, SetupGroup[]>();
  for (const g of groups) {
    const key = circuitKey(g.game, g.track);
    const list = byKey.get(key);
    if (list) list.push(g);
    else byKey.set(key, [g]);
  }
  const circuits: CircuitGroup[] = [];
  for (const [key, list] of byKey) {
    const numbered = [...list]
      .sort((a, b) => a.firstUsed - b.firstUsed)
      .map((g, i): GarageSetup => ({ ...g, id: `${key}:${setupHash(g.setup as SetupLike)}`, defaultName: `Setup ${i + 1}` }));
    const best = (s: GarageSetup) => (typeof s.bestLapMs === "number" ? s.bestLapMs : Infinity);
    numbered.sort((a, b) => best(a) - best(b));
    circuits.push({
      key,
      game: list[0].game,
      track: list[0].track,
      label: trackLabel(list[0].game, list[0].track),
      setups: numbered,
      lastUsed: Math.max(...list.map((g) => g.lastUsed)),
    });
  }
  return circuits.sort((a, b) => b.lastUsed - a.lastUsed);
}

export function displayName(setup: GarageSetup, labels: SetupLabels): string {
  const name = labelOf(labels, setup.id).name;
  return name ? name : setup.defaultName;
}

export function circuitMenuLabel(c: CircuitGroup): string {
  return `${c.label} · ${shortGameLabel(c.game)} (${c.setups.length})`;
}

export interface FieldRange {
  lo: number;
  hi: number;
  /** "lo–hi" with the field's decimals. */
  text: string;
}

/** The game's range, widened to take in values outside it. */
export function fieldRange(field: SetupField, a: SetupLike, b?: SetupLike | null): FieldRange {
  const values = [setupValue(field, a), b ? setupValue(field, b) : NaN].filter(Number.isFinite);
  const lo = Math.min(field.min, ...values);
  const hi = Math.max(field.max, ...values);
  return { lo, hi, text: `${lo.toFixed(field.digits)}–${hi.toFixed(field.digits)}` };
}

/** Where a value sits on the bar, in per cent. */
export function barPosition(range: FieldRange, value: number): number {
  if (!Number.isFinite(value)) return 0;
  return ((value - range.lo) / (range.hi - range.lo || 1)) * 100;
}

/** The comparison hint with a setup B. */
export function compareHint(differing: number): string {
  if (differing === 0) return "Identical setups";
  return `${differing} setting${differing > 1 ? "s" : ""} differ · differences in in-game clicks, ${CLICKS_DIRECTION}`;
}

/** A tyre's B − A pressure, shown from 0.05 psi on. */
export function pressureDiffText(a: number, b: number): string | null {
  const d = b - a;
  if (!Number.isFinite(d) || Math.abs(d) < 0.05 - 1e-9) return null;
  return (d > 0 ? "+" : "") + d.toFixed(1);
}

/** One pressure with one decimal. */
export function pressureText(v: number): string {
  return Number.isFinite(v) ? v.toFixed(1) : "—";
}

export interface CommunitySetup {
  id: string | number;
  title: string;
  author?: { handle?: string; displayName?: string } | null;
  car?: string | null;
  createdAt: number;
  notes?: string | null;
  lapId?: number | string | null;
  lapTimeMs: number;
  setup: SetupLike;
}

/** The cloud's answer when it is a list; entries without a setup are left out. */
export function readCommunity(answer: unknown): CommunitySetup[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter(
    (e): e is CommunitySetup =>
      e !== null && typeof e === "object" && typeof (e as CommunitySetup).setup === "object" && (e as CommunitySetup).setup !== null,
  );
}
