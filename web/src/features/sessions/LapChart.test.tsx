import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { lapRecord } from "../../test/laps";
import type { LapRecord } from "../../lib/types";
import { LapPlot, lapChartLayout } from "./LapChart";

const laps = (count: number, times: (n: number) => number = (n) => 90_000 + (n % 7) * 150): LapRecord[] =>
  Array.from({ length: count }, (_, i) => lapRecord({ id: 100 + i, lapNumber: i + 1, lapTimeMs: times(i + 1) }));

/** A label's width as the browser draws it at 11 px (Inter: "L" and digits about 6.2 px each), rounded up. */
const drawnWidth = (text: string) => text.length * 6.6;

describe("lapChartLayout", () => {
  it.each([
    { count: 1, width: 300 },
    { count: 8, width: 300 },
    { count: 8, width: 700 },
    { count: 60, width: 700 },
    { count: 60, width: 320 },
    { count: 300, width: 700 },
    { count: 300, width: 1400 },
  ])("$count laps at $width px: labels never overlap and the last lap is labelled", ({ count, width }) => {
    const { points } = lapChartLayout(laps(count), null, width)!;
    const shown = points.filter((p) => p.labelled);
    expect(shown[shown.length - 1]).toBe(points[points.length - 1]);
    for (let k = 1; k < shown.length; k++) {
      const a = shown[k - 1];
      const b = shown[k];
      expect(b.x - drawnWidth(b.label) / 2).toBeGreaterThan(a.x + drawnWidth(a.label) / 2 + 2);
    }
    // No more thinning than needed: thinned labels at most about three widths apart.
    if (shown.length > 1 && shown.length < points.length) expect(shown[1].x - shown[0].x).toBeLessThan(3 * drawnWidth(points[points.length - 1].label) + 20);
  });

  it("labels every lap when there is room, and puts a single lap in the middle", () => {
    expect(lapChartLayout(laps(8), null, 700)!.points.every((p) => p.labelled)).toBe(true);
    const one = lapChartLayout(laps(1), null, 300)!;
    expect(one.points[0].x).toBeCloseTo((one.plot.left + one.plot.right) / 2);
  });

  it("clamps a very slow lap to the top of the plot and draws the theoretical best at its time", () => {
    const times = [89_400, 90_100, 131_000, 89_900];
    const layout = lapChartLayout(laps(4, (n) => times[n - 1]), 89_250, 700)!;
    const { plot, points, theoreticalY, y } = layout;
    expect(points[2].y).toBe(plot.top);
    expect(points.every((p) => p.y >= plot.top && p.y <= plot.bottom)).toBe(true);
    expect(theoreticalY).toBeCloseTo(y(89.25));
    expect(theoreticalY!).toBeLessThan(plot.bottom);
    expect(points[0].y).toBeGreaterThan(theoreticalY! - 20);
    // The faster lap is lower on the chart.
    expect(points[0].y).toBeGreaterThan(points[1].y);
    expect(lapChartLayout(laps(4, (n) => times[n - 1]), null, 700)!.theoreticalY).toBeNull();
  });

  it("draws no chart without laps", () => {
    expect(lapChartLayout([], 60_000, 700)).toBeNull();
  });
});

describe("LapPlot", () => {
  const shown = laps(3, (n) => [64_392, 64_493, 73_280][n - 1]);

  it("focuses the lap whose point is clicked and draws the focused lap's point larger in white", () => {
    const onFocus = vi.fn();
    const { rerender } = render(<LapPlot width={600} laps={shown} theoretical={64_341} focusedId={null} onFocus={onFocus} />);
    const points = screen.getAllByTestId("lap-point");
    expect(points).toHaveLength(3);
    fireEvent.click(points[1]);
    expect(onFocus).toHaveBeenCalledWith(101);
    expect(points.every((p) => p.getAttribute("stroke") !== "#fff")).toBe(true);
    rerender(<LapPlot width={600} laps={shown} theoretical={64_341} focusedId={101} onFocus={onFocus} />);
    const [a, b] = screen.getAllByTestId("lap-point");
    expect([b.getAttribute("r"), b.getAttribute("stroke")]).toEqual(["6.5", "#fff"]);
    expect(b.hasAttribute("data-focused")).toBe(true);
    expect([a.getAttribute("r"), a.hasAttribute("data-focused")]).toEqual(["4", false]);
    expect(screen.getByTestId("theoretical-line")).toBeTruthy();
  });

  it("shows the nearest lap's time on hover and hides it on leaving", () => {
    const { container } = render(<LapPlot width={600} laps={shown} theoretical={null} focusedId={null} onFocus={() => {}} />);
    const svg = container.querySelector("svg")!;
    const x = Number(screen.getAllByTestId("lap-point")[1].getAttribute("cx"));
    fireEvent.mouseMove(svg, { clientX: x + 5, clientY: 50 });
    const tip = container.querySelector(".chart-tip")!;
    expect(tip.textContent).toBe("L2Lap time : 1:04.493");
    fireEvent.mouseLeave(svg);
    expect(container.querySelector(".chart-tip")).toBeNull();
    expect(screen.queryByTestId("theoretical-line")).toBeNull();
  });
});
