// The look shared by every chart: dark tooltip, muted axis ticks, grid and axis lines.
export const tooltipStyle = {
  background: "var(--color-ink-850)",
  border: "1px solid var(--color-ink-700)",
  borderRadius: 10,
  fontSize: 12,
  color: "var(--color-ink-100)",
};

export const axisTick = { fill: "#6b7588", fontSize: 11 };

export const GRID = "#1f2530";
export const AXIS_LINE = "#2c3442";
/** The room under a plot for its labels along the bottom. */
export const X_AXIS_HEIGHT = 30;
export const TICK_SIZE = 6;
