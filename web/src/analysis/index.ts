// Lap analysis: pure functions over lap traces, and the track map view.
export * from "./types";
export { interpolateAt, firstAtOrAfter, lapDelta, traceLength } from "./interpolate";
export { buildChartRows, deltaRate, MAX_CHART_ROWS } from "./charts";
export { detectCorners, cornerMetrics, compareCorners } from "./corners";
export { coachTips, defaultCornerLabel, type CornerLabelFn } from "./coaching";
export { sectorBoundaries, cornerName, cornerLabel, segmentTable, sampleStdDev } from "./laps";
export * from "./setups";
export * from "./session";
export * from "./stats";
export { TrackMap, type TrackMapProps, type TrackMapCorner } from "./TrackMap";
export type { Badge, TrackMapMode, TrackMapVariant, TrackMapOrient } from "./trackMapGeometry";
