import { useEffect, useMemo, useRef, useState, type PointerEvent } from "react";
import {
  BADGE_RADIUS_E,
  clientToMap,
  colorPieces,
  cornerFill,
  crossMark,
  growForBadges,
  hoverDistance,
  layoutTrace,
  lineUnit,
  pathOf,
  pathOfPoints,
  placeBadges,
  projectTrace,
  sampleAt,
  viewBoxFor,
  type Badge,
  type Box,
  type TrackMapMode,
  type TrackMapOrient,
  type TrackMapVariant,
} from "./trackMapGeometry";
import type { LapTrace } from "./types";

export interface TrackMapCorner {
  index: number;
  start: number;
  end: number;
  apex: number;
  /** Time lost in the corner, ms (positive = lost). */
  score?: number | null;
}

export interface TrackMapProps {
  trace: LapTrace;
  mode?: TrackMapMode;
  /** For "delta": time-loss rate at a sample index (see `deltaRate`). */
  deltaAt?: ((i: number) => number) | null;
  markerPosition?: { x: number; z: number } | null;
  markerDistance?: number | null;
  compareTrace?: LapTrace | null;
  corners?: readonly TrackMapCorner[];
  selectedCorner?: number | null;
  /** Receives the clicked corner's index, or null when the selected one is clicked again. */
  onCornerClick?: (index: number | null) => void;
  onHover?: (distance: number | null) => void;
  focus?: readonly [number, number] | null;
  sectors?: readonly [number, number] | null;
  orient?: TrackMapOrient;
  variant?: TrackMapVariant;
  ticks?: readonly number[];
  badges?: readonly Badge[];
  activeBadge?: number | null;
  onBadgeClick?: (index: number) => void;
  /** The element takes the aspect ratio of its content. */
  fit?: boolean;
  className?: string;
}

const ACCENT = "var(--color-accent, #ff4d2e)";
const COMPARE = "var(--color-compare, #38bdf8)";
const GOLD = "#facc15";
const MONO = "'JetBrains Mono Variable', ui-monospace, monospace";
const ANIMATION_MS = 300;

/** Eases the view box towards its target over 300 ms. */
function useAnimatedBox(target: Box | null): Box | null {
  const [shown, setShown] = useState(target);
  const current = useRef(target);
  useEffect(() => {
    const from = current.current;
    if (!target || !from || typeof requestAnimationFrame !== "function") {
      current.current = target;
      setShown(target);
      return;
    }
    if (from.x === target.x && from.y === target.y && from.w === target.w && from.h === target.h) return;
    const t0 = performance.now();
    let frame = 0;
    const tick = (now: number) => {
      const k = Math.min(1, (now - t0) / ANIMATION_MS);
      const e = k * (2 - k);
      const box = {
        x: from.x + (target.x - from.x) * e,
        y: from.y + (target.y - from.y) * e,
        w: from.w + (target.w - from.w) * e,
        h: from.h + (target.h - from.h) * e,
      };
      current.current = box;
      setShown(box);
      if (k < 1) frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [target]);
  return shown ?? target;
}

/** The circuit drawn from a lap's positions, coloured by speed, pedals or time gained and lost. */
export function TrackMap(props: TrackMapProps) {
  const {
    trace,
    mode = "speed",
    deltaAt,
    compareTrace,
    corners,
    selectedCorner,
    onCornerClick,
    onHover,
    focus,
    sectors,
    orient = "landscape",
    variant = "line",
    ticks,
    badges,
    activeBadge,
    onBadgeClick,
    fit,
    className,
  } = props;

  const geo = useMemo(() => layoutTrace(trace, orient), [trace, orient]);
  const pieces = useMemo(() => colorPieces(trace, mode, deltaAt), [trace, mode, deltaAt]);
  const focusFrom = focus?.[0];
  const focusTo = focus?.[1];
  const baseBox = useMemo(
    () => (geo ? viewBoxFor(geo, focusFrom !== undefined && focusTo !== undefined ? [focusFrom, focusTo] : null) : null),
    [geo, focusFrom, focusTo],
  );
  const E = baseBox ? lineUnit(baseBox, variant) : 1;
  const placed = useMemo(
    () => (geo && badges && badges.length > 0 ? placeBadges(geo, badges, E) : []),
    [geo, badges, E],
  );
  const target = useMemo(() => {
    if (!baseBox) return null;
    return focus || placed.length === 0 || !badges ? baseBox : growForBadges(baseBox, placed, badges, E);
  }, [baseBox, focus, placed, badges, E]);
  const box = useAnimatedBox(target);
  const comparePath = useMemo(() => {
    if (!geo || !compareTrace) return null;
    const pts = projectTrace(geo, compareTrace);
    return pts.length > 1 ? pathOfPoints(pts) : null;
  }, [geo, compareTrace]);
  const whole = useMemo(() => (geo ? pathOf(geo) : ""), [geo]);
  // The same elements while only the marker moves (the live page redraws it 30 times a second).
  const pieceElements = useMemo(
    () =>
      geo
        ? pieces.map((p) => (
            <path
              key={p.from}
              d={pathOf(geo, p.from, p.to)}
              stroke={p.color}
              strokeWidth={E}
              strokeLinecap="round"
              data-piece=""
            />
          ))
        : null,
    [geo, pieces, E],
  );

  if (!geo || !box || !target) return null;

  const marker = (() => {
    if (props.markerPosition) return geo.project(props.markerPosition.x, props.markerPosition.z);
    if (typeof props.markerDistance === "number" && Number.isFinite(props.markerDistance)) {
      const i = sampleAt(geo, props.markerDistance);
      return { x: geo.px[i], y: geo.py[i] };
    }
    return null;
  })();

  const handleMove = onHover
    ? (ev: PointerEvent<SVGSVGElement>) => {
        const p = clientToMap(ev.currentTarget.getBoundingClientRect(), box, ev.clientX, ev.clientY);
        onHover(p && baseBox ? hoverDistance(geo, p, baseBox.w) : null);
      }
    : undefined;
  const handleLeave = onHover ? () => onHover(null) : undefined;

  const selected = corners?.find((c) => c.index === selectedCorner);
  const A = BADGE_RADIUS_E * E;
  const tickHalf = (variant === "road" ? 2.8 : 1.8) * E;

  return (
    <svg
      className={className}
      viewBox={`${box.x} ${box.y} ${box.w} ${box.h}`}
      preserveAspectRatio="xMidYMid meet"
      role="img"
      aria-label="Track map"
      style={fit ? { width: "100%", height: "auto", aspectRatio: `${target.w} / ${target.h}` } : undefined}
      onPointerMove={handleMove}
      onPointerLeave={handleLeave}
    >
      <g fill="none" strokeLinejoin="round">
        {variant === "road" && (
          <>
            <path d={whole} stroke="#4b5363" strokeWidth={6.4 * E} />
            <path d={whole} stroke="#1a1e26" strokeWidth={5.2 * E} />
          </>
        )}
        <path d={whole} stroke="#ffffff10" strokeWidth={2.6 * E} />
        {selected && (
          <path
            d={pathOf(geo, sampleAt(geo, selected.start), sampleAt(geo, selected.end))}
            stroke="#ffffff"
            strokeOpacity={0.18}
            strokeWidth={4 * E}
          />
        )}
        {pieceElements}
        {comparePath && (
          <path
            d={comparePath}
            stroke={COMPARE}
            strokeWidth={E / 2.2}
            strokeDasharray={`${1.6 * E} ${E}`}
            strokeOpacity={0.95}
          />
        )}
      </g>
      <circle cx={geo.px[0]} cy={geo.py[0]} r={1.4 * E} fill="#ffffff" />
      {sectors?.map((s, k) => {
        const m = crossMark(geo, s, 2.2 * E);
        return (
          <g key={`s${k}`}>
            <line x1={m.x1} y1={m.y1} x2={m.x2} y2={m.y2} stroke={GOLD} strokeWidth={0.6 * E} strokeLinecap="round" />
            <text
              x={m.label.x}
              y={m.label.y}
              fill={GOLD}
              fontFamily={MONO}
              fontWeight="bold"
              fontSize={2 * E}
              textAnchor="middle"
              dominantBaseline="central"
            >
              {k === 0 ? "S2" : "S3"}
            </text>
          </g>
        );
      })}
      {corners?.map((c) => {
        const i = sampleAt(geo, c.apex);
        const isSelected = c.index === selectedCorner;
        return (
          <g
            key={`c${c.index}`}
            style={onCornerClick ? { cursor: "pointer" } : undefined}
            onClick={onCornerClick ? () => onCornerClick(isSelected ? null : c.index) : undefined}
            data-corner={c.index}
          >
            <circle
              cx={geo.px[i]}
              cy={geo.py[i]}
              r={(isSelected ? 2.6 : 2.1) * E}
              fill={cornerFill(c.score)}
              stroke="#ffffff"
              strokeOpacity={isSelected ? 1 : 1 / 3}
              strokeWidth={0.3 * E}
            />
            <text
              x={geo.px[i]}
              y={geo.py[i]}
              fill="#ffffff"
              fontWeight="bold"
              fontSize={2 * E}
              textAnchor="middle"
              dominantBaseline="central"
              pointerEvents="none"
            >
              {c.index + 1}
            </text>
          </g>
        );
      })}
      {ticks?.map((t, k) => {
        const m = crossMark(geo, t, tickHalf);
        return (
          <line
            key={`t${k}`}
            x1={m.x1}
            y1={m.y1}
            x2={m.x2}
            y2={m.y2}
            stroke="#e6e9ef"
            strokeWidth={0.7 * E}
            strokeLinecap="round"
          />
        );
      })}
      {placed.map((p, k) => {
        const b = badges![k];
        const active = k === activeBadge;
        const fill = b.tone === "loss" ? "#ff4d2e" : b.tone === "gain" ? "#22c55e" : "#2c3442";
        const valueColor = b.tone === "loss" ? "#ff8a73" : b.tone === "gain" ? "#4ade80" : "#98a2b3";
        return (
          <g
            key={`b${k}`}
            style={onBadgeClick ? { cursor: "pointer" } : undefined}
            onClick={onBadgeClick ? () => onBadgeClick(k) : undefined}
            data-badge={k}
          >
            <line x1={p.anchor.x} y1={p.anchor.y} x2={p.x} y2={p.y} stroke="#ffffff30" strokeWidth={0.35 * E} />
            <circle
              cx={p.x}
              cy={p.y}
              r={active ? 1.2 * A : A}
              fill={fill}
              stroke={active ? "#ffffff" : "#0b0d12"}
              strokeWidth={0.3 * E}
            />
            <text
              x={p.x}
              y={p.y}
              fill="#ffffff"
              fontWeight="bold"
              fontSize={1.1 * A}
              textAnchor="middle"
              dominantBaseline="central"
              pointerEvents="none"
            >
              {b.label}
            </text>
            {b.value && (
              <text
                x={p.textX}
                y={p.textY}
                fill={valueColor}
                fontFamily={MONO}
                fontSize={0.95 * A}
                textAnchor={p.textAnchor}
                dominantBaseline="central"
                pointerEvents="none"
              >
                {b.value}
              </text>
            )}
          </g>
        );
      })}
      {marker && (
        <g pointerEvents="none">
          <circle cx={marker.x} cy={marker.y} r={3 * E} fill={ACCENT} fillOpacity={0.25} />
          <circle cx={marker.x} cy={marker.y} r={1.5 * E} fill={ACCENT} stroke="#ffffff" strokeWidth={E / 2.5} />
        </g>
      )}
    </svg>
  );
}

export default TrackMap;
