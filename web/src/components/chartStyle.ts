// The look shared by every chart: dark tooltip and muted axis ticks.
export const tooltipStyle = {
  background: "var(--color-ink-850)",
  border: "1px solid var(--color-ink-700)",
  borderRadius: 10,
  fontSize: 12,
  color: "var(--color-ink-100)",
};

export const axisTick = { fill: "#6b7588", fontSize: 11 };
