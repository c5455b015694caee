// Geometry of the track map: orientation, bounds, view box, coloured pieces,
// marks, hover and badge placement. Pure functions; the view only draws them.
import { firstIndexAtOrAfter, traceLength } from "./interpolate";
import type { LapTrace } from "./types";

export type TrackMapMode = "speed" | "inputs" | "delta";
export type TrackMapVariant = "line" | "road";
export type TrackMapOrient = "landscape" | "none";

export interface Point {
  x: number;
  y: number;
}

export interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const THROTTLE_GREEN = "#22c55e";
export const BRAKE_RED = "#ef4444";
export const NEUTRAL_GREY = "#64748b";
export const SPEED_RAMP: readonly (readonly [number, number, number])[] = [
  [59, 130, 246],
  [34, 211, 238],
  [34, 197, 94],
  [250, 204, 21],
  [255, 77, 46],
];
/** At most this many coloured pieces are drawn, whatever the trace length. */
export const MAX_PIECES = 700;
/** Smallest side of a zoomed view, m. */
export const MIN_FOCUS_SIZE_M = 60;

/**
 * A circuit much taller than wide is turned a quarter so that it fills a
 * landscape view: z extent more than 1.15 times the x extent.
 */
export function shouldTurn(xExtent: number, zExtent: number, orient: TrackMapOrient = "landscape"): boolean {
  // Integer-scaled comparison keeps the 1.15 boundary exact.
  return orient === "landscape" && zExtent * 100 > xExtent * 115;
}

/** The trace laid out on screen: y grows downwards, so z is flipped. */
export interface TrackGeometry {
  n: number;
  d: LapTrace["d"];
  px: Float64Array;
  py: Float64Array;
  turned: boolean;
  /** Bounds of the laid-out trace (screen coordinates). */
  bounds: { minX: number; maxX: number; minY: number; maxY: number };
  /** Lays out any world point (x, z) the same way as the trace. */
  project: (x: number, z: number) => Point;
}

/** Null for a trace with fewer than 2 samples: nothing is drawn. */
export function layoutTrace(trace: LapTrace, orient: TrackMapOrient = "landscape"): TrackGeometry | null {
  const n = traceLength(trace);
  if (n < 2) return null;
  let minX = Infinity;
  let maxX = -Infinity;
  let minZ = Infinity;
  let maxZ = -Infinity;
  for (let i = 0; i < n; i++) {
    const x = trace.x[i];
    const z = trace.z[i];
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (z < minZ) minZ = z;
    if (z > maxZ) maxZ = z;
  }
  const turned = shouldTurn(maxX - minX, maxZ - minZ, orient);
  // Turning maps (x, z) to (z, -x); bounds follow.
  const bx0 = turned ? minZ : minX;
  const bx1 = turned ? maxZ : maxX;
  const bz0 = turned ? 0 - maxX : minZ;
  const bz1 = turned ? 0 - minX : maxZ;
  const flip = bz0 + bz1;
  const project = (x: number, z: number): Point =>
    turned ? { x: z, y: flip + x } : { x, y: flip - z };
  const px = new Float64Array(n);
  const py = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const p = project(trace.x[i], trace.z[i]);
    px[i] = p.x;
    py[i] = p.y;
  }
  return { n, d: trace.d, px, py, turned, bounds: { minX: bx0, maxX: bx1, minY: bz0, maxY: bz1 }, project };
}

/** Laid-out points of a second trace, turned and flipped like the main one. */
export function projectTrace(geo: TrackGeometry, trace: LapTrace | null | undefined): Point[] {
  const n = traceLength(trace);
  const out: Point[] = [];
  if (!trace) return out;
  for (let i = 0; i < n; i++) out.push(geo.project(trace.x[i], trace.z[i]));
  return out;
}

/** The first sample whose distance is at least `dist`, else the last. */
export function sampleAt(geo: TrackGeometry, dist: number): number {
  return firstIndexAtOrAfter(geo.d, geo.n, dist);
}

/**
 * The view box: the whole trace with a 6 % margin, or, with `focus`, a square
 * of at least 60 m around the focused samples with a 25 % margin.
 */
export function viewBoxFor(geo: TrackGeometry, focus?: readonly [number, number] | null): Box {
  let { minX, maxX, minY, maxY } = geo.bounds;
  if (focus) {
    const i0 = sampleAt(geo, focus[0]);
    const i1 = Math.min(geo.n - 1, Math.max(i0 + 1, sampleAt(geo, focus[1])));
    minX = minY = Infinity;
    maxX = maxY = -Infinity;
    for (let i = i0; i <= i1; i++) {
      minX = Math.min(minX, geo.px[i]);
      maxX = Math.max(maxX, geo.px[i]);
      minY = Math.min(minY, geo.py[i]);
      maxY = Math.max(maxY, geo.py[i]);
    }
  }
  const width = maxX - minX;
  const height = maxY - minY;
  const size = Math.max(width, height, MIN_FOCUS_SIZE_M);
  const pad = focus ? size * 0.25 : size * 0.06;
  const w = (focus ? size : width) + 2 * pad;
  const h = (focus ? size : height) + 2 * pad;
  const cx = (minX + maxX) / 2;
  const cy = (minY + maxY) / 2;
  return { x: cx - w / 2, y: cy - h / 2, w, h };
}

/** The line unit: every stroke width and radius is a multiple of it. */
export function lineUnit(box: Box, variant: TrackMapVariant = "line"): number {
  return Math.max(box.w, box.h) / (variant === "road" ? 120 : 90);
}

/** Colour of a normalised speed (0..1) on the five-stop ramp. */
export function speedColor(v: number): string {
  const clamped = Math.min(0.999, Math.max(0, Number.isFinite(v) ? v : 0));
  const s = clamped * 4;
  const k = Math.floor(s);
  const f = s - k;
  const a = SPEED_RAMP[k];
  const b = SPEED_RAMP[k + 1];
  const ch = (c: number) => Math.round(a[c] + (b[c] - a[c]) * f);
  return `rgb(${ch(0)},${ch(1)},${ch(2)})`;
}

export interface Piece {
  from: number;
  to: number;
  color: string;
}

/**
 * The coloured pieces of the line, each coloured by the value at its first
 * sample: at most 700 pieces of `step` samples.
 */
export function colorPieces(
  trace: LapTrace,
  mode: TrackMapMode = "speed",
  deltaAt?: ((i: number) => number) | null,
): Piece[] {
  const n = traceLength(trace);
  const pieces: Piece[] = [];
  if (n < 2) return pieces;
  const step = Math.max(1, Math.ceil(n / MAX_PIECES));
  let lo = Infinity;
  let top = -Infinity;
  if (mode === "speed") {
    for (let i = 0; i < n; i++) {
      if (trace.speed[i] < lo) lo = trace.speed[i];
      if (trace.speed[i] > top) top = trace.speed[i];
    }
  }
  const hi = Math.max(top, 1);
  const range = hi - lo || 1;
  for (let i = 0; i + step < n; i += step) {
    let color: string;
    if (mode === "inputs") {
      color = trace.brake[i] > 0.05 ? BRAKE_RED : trace.throttle[i] > 0.9 ? THROTTLE_GREEN : NEUTRAL_GREY;
    } else if (mode === "delta") {
      const v = deltaAt ? deltaAt(i) : 0;
      color = !Number.isFinite(v) || Math.abs(v) < 1 ? NEUTRAL_GREY : v < 0 ? THROTTLE_GREEN : BRAKE_RED;
    } else {
      color = speedColor((trace.speed[i] - lo) / range);
    }
    pieces.push({ from: i, to: i + step, color });
  }
  return pieces;
}

/** SVG path through the laid-out samples from..to (inclusive). */
export function pathOf(geo: TrackGeometry, from = 0, to = geo.n - 1): string {
  const a = Math.max(0, from);
  const b = Math.min(geo.n - 1, to);
  let s = "";
  for (let i = a; i <= b; i++) s += `${i === a ? "M" : "L"}${round2(geo.px[i])} ${round2(geo.py[i])}`;
  return s;
}

/** SVG path through a list of points. */
export function pathOfPoints(points: readonly Point[]): string {
  return points.map((p, i) => `${i === 0 ? "M" : "L"}${round2(p.x)} ${round2(p.y)}`).join("");
}

const round2 = (v: number) => Math.round(v * 100) / 100;

/** Unit vector across the track at sample i (perpendicular to i → i + ahead). */
export function acrossAt(geo: TrackGeometry, i: number, ahead = 2): Point {
  const j = Math.min(geo.n - 1, i + ahead);
  const k = j === i ? Math.max(0, i - ahead) : i;
  const dx = geo.px[j] - geo.px[k];
  const dy = geo.py[j] - geo.py[k];
  const len = Math.hypot(dx, dy);
  return len > 0 ? { x: -dy / len, y: dx / len } : { x: 0, y: -1 };
}

export interface CrossMark {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
  /** Where a label goes, beyond one end of the line. */
  label: Point;
}

/** A short line across the track at a distance, of half-length `half`. */
export function crossMark(geo: TrackGeometry, dist: number, half: number): CrossMark {
  const i = sampleAt(geo, dist);
  const nrm = acrossAt(geo, i);
  const x = geo.px[i];
  const y = geo.py[i];
  return {
    x1: x - nrm.x * half,
    y1: y - nrm.y * half,
    x2: x + nrm.x * half,
    y2: y + nrm.y * half,
    label: { x: x + nrm.x * half * 1.8, y: y + nrm.y * half * 1.8 },
  };
}

/** Fill of a corner circle by its time lost. */
export function cornerFill(score: number | null | undefined): string {
  if (typeof score === "number" && score > 40) return "#7f1d1d";
  if (typeof score === "number" && score < -40) return "#14532d";
  return "#1f2530";
}

/**
 * Maps a pointer position to view-box coordinates for a drawing that keeps
 * its aspect ratio centred in its element ("xMidYMid meet").
 */
export function clientToMap(
  rect: { left: number; top: number; width: number; height: number },
  box: Box,
  clientX: number,
  clientY: number,
): Point | null {
  if (!(rect.width > 0 && rect.height > 0 && box.w > 0 && box.h > 0)) return null;
  const scale = Math.min(rect.width / box.w, rect.height / box.h);
  const offX = (rect.width - box.w * scale) / 2;
  const offY = (rect.height - box.h * scale) / 2;
  return { x: box.x + (clientX - rect.left - offX) / scale, y: box.y + (clientY - rect.top - offY) / scale };
}

/**
 * Lap distance under the pointer: the nearest of every second sample, when it
 * lies closer than a twelfth of the view box width; else null.
 */
export function hoverDistance(geo: TrackGeometry, p: Point, boxWidth: number): number | null {
  let best = -1;
  let bestSq = Infinity;
  for (let i = 0; i < geo.n; i += 2) {
    const dx = geo.px[i] - p.x;
    const dy = geo.py[i] - p.y;
    const sq = dx * dx + dy * dy;
    if (sq < bestSq) {
      bestSq = sq;
      best = i;
    }
  }
  const limit = boxWidth / 12;
  return best >= 0 && Math.sqrt(bestSq) < limit ? geo.d[best] : null;
}

export type BadgeTone = "loss" | "gain" | string;

export interface Badge {
  d: number;
  label: string;
  value?: string;
  tone?: BadgeTone;
}

export interface PlacedBadge {
  anchor: Point;
  x: number;
  y: number;
  /** Unit vector from the anchor to the badge. */
  nx: number;
  ny: number;
  /** Where the value text goes, and how it is aligned. */
  textX: number;
  textY: number;
  textAnchor: "start" | "middle" | "end";
  textSide: "left" | "right" | "above" | "below";
}

/** Badge radius in line units. */
export const BADGE_RADIUS_E = 2.3;
const MAX_SEPARATION_PASSES = 40;

/**
 * Places badges beside the track on the side with more room, then pushes
 * crowded badges apart while they keep clear of the track.
 */
export function placeBadges(geo: TrackGeometry, badges: readonly Badge[], E: number): PlacedBadge[] {
  const A = BADGE_RADIUS_E * E;
  const k = Math.max(1, Math.floor(geo.n / 600));
  const ox: number[] = [];
  const oy: number[] = [];
  for (let i = 0; i < geo.n; i += k) {
    ox.push(geo.px[i]);
    oy.push(geo.py[i]);
  }
  const clearance = (x: number, y: number) => {
    let best = Infinity;
    for (let i = 0; i < ox.length; i++) {
      const sq = (ox[i] - x) ** 2 + (oy[i] - y) ** 2;
      if (sq < best) best = sq;
    }
    return Math.sqrt(best);
  };

  const offset = 3.2 * E + 1.6 * A;
  const anchors: Point[] = [];
  const pos: Point[] = badges.map((b) => {
    const i = sampleAt(geo, b.d);
    const i0 = Math.max(0, i - 3);
    const i1 = Math.min(geo.n - 1, i + 3);
    const dx = geo.px[i1] - geo.px[i0];
    const dy = geo.py[i1] - geo.py[i0];
    const len = Math.hypot(dx, dy);
    const nx = len > 0 ? -dy / len : 0;
    const ny = len > 0 ? dx / len : -1;
    const anchor = { x: geo.px[i], y: geo.py[i] };
    anchors.push(anchor);
    const p1 = { x: anchor.x + nx * offset, y: anchor.y + ny * offset };
    const p2 = { x: anchor.x - nx * offset, y: anchor.y - ny * offset };
    return clearance(p2.x, p2.y) > clearance(p1.x, p1.y) ? p2 : p1;
  });

  const minGap = 2.3 * A;
  const minClear = 3 * E;
  for (let pass = 0; pass < MAX_SEPARATION_PASSES; pass++) {
    let crowded = false;
    for (let i = 0; i < pos.length; i++) {
      for (let j = i + 1; j < pos.length; j++) {
        let dx = pos[j].x - pos[i].x;
        let dy = pos[j].y - pos[i].y;
        const dist = Math.hypot(dx, dy);
        if (dist >= minGap) continue;
        crowded = true;
        if (dist > 0) {
          dx /= dist;
          dy /= dist;
        } else {
          dx = 1;
          dy = 0;
        }
        const push = (minGap - dist) / 2;
        const ni = { x: pos[i].x - dx * push, y: pos[i].y - dy * push };
        const nj = { x: pos[j].x + dx * push, y: pos[j].y + dy * push };
        if (clearance(ni.x, ni.y) > minClear) pos[i] = ni;
        if (clearance(nj.x, nj.y) > minClear) pos[j] = nj;
      }
    }
    if (!crowded) break;
  }

  return pos.map((p, i) => {
    const anchor = anchors[i];
    const dx = p.x - anchor.x;
    const dy = p.y - anchor.y;
    const len = Math.hypot(dx, dy);
    const nx = len > 0 ? dx / len : 0;
    const ny = len > 0 ? dy / len : -1;
    const horizontal = Math.abs(nx) >= 0.8 * Math.abs(ny);
    if (horizontal) {
      const right = nx >= 0;
      return {
        anchor,
        x: p.x,
        y: p.y,
        nx,
        ny,
        textX: p.x + (right ? 1.45 : -1.45) * A,
        textY: p.y,
        textAnchor: right ? "start" : "end",
        textSide: right ? "right" : "left",
      };
    }
    const below = ny > 0;
    return {
      anchor,
      x: p.x,
      y: p.y,
      nx,
      ny,
      textX: p.x,
      textY: p.y + (below ? 2 : -2) * A,
      textAnchor: "middle",
      textSide: below ? "below" : "above",
    };
  });
}

/** The view box grown to hold every badge and its value text. */
export function growForBadges(box: Box, placed: readonly PlacedBadge[], badges: readonly Badge[], E: number): Box {
  const A = BADGE_RADIUS_E * E;
  let x0 = box.x;
  let y0 = box.y;
  let x1 = box.x + box.w;
  let y1 = box.y + box.h;
  placed.forEach((p, i) => {
    const value = badges[i]?.value;
    const m = 1.4 * A;
    let left = m;
    let right = m;
    let up = m;
    let down = m;
    if (value) {
      const side = value.length * 0.66 * A + 1.5 * A;
      if (p.textSide === "left") left = Math.max(left, side);
      else if (p.textSide === "right") right = Math.max(right, side);
      else if (p.textSide === "above") up = Math.max(up, 2.6 * A);
      else down = Math.max(down, 2.6 * A);
    }
    x0 = Math.min(x0, p.x - left);
    x1 = Math.max(x1, p.x + right);
    y0 = Math.min(y0, p.y - up);
    y1 = Math.max(y1, p.y + down);
  });
  return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}
