import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { WearPoint } from "./model";
import { WearPlot, wearLayout } from "./WearChart";

const points: WearPoint[] = [
  { lap: 2, fl: 1.6, fr: 2.24, rl: 1.12, rr: 1.92 },
  { lap: 3, fl: 3.2, fr: 3.84, rl: 2.72, rr: 3.52 },
  { lap: 4, fl: 4.8, fr: 5.44, rl: 4.32, rr: 5.12 },
  { lap: 6, fl: 2.1, fr: 2.94, rl: 1.26, rr: 1.89 },
  { lap: 9, fl: 8.4, fr: 9.24, rl: 7.56, rr: 8.19 },
];

describe("wearLayout", () => {
  it("spans the laps first to last in whole laps and 0 % up to a round step above the most worn tyre", () => {
    const { plot, x, y, xTicks, yTicks } = wearLayout(points, 600, 220);
    expect(xTicks).toEqual([2, 4, 6, 9]);
    expect(yTicks).toEqual([0, 3, 6, 9, 12]);
    expect([x(2), x(9)]).toEqual([plot.left, plot.right]);
    expect([y(0), y(12)]).toEqual([plot.bottom, plot.top]);
    // The legend sits under the axis labels.
    expect(plot.bottom).toBeLessThan(220 - 30);
  });
});

describe("WearPlot", () => {
  it("draws a line per tyre with its legend, and the hovered lap's four values", () => {
    const { container } = render(<WearPlot width={600} height={220} points={points} />);
    for (const name of ["Front left", "Front right", "Rear left", "Rear right"]) expect(screen.getByText(name)).toBeTruthy();
    const lines = [...container.querySelectorAll("path[data-series]")];
    expect(lines.map((l) => l.getAttribute("data-series"))).toEqual(["fl", "fr", "rl", "rr"]);
    // One straight segment per lap after the first.
    for (const l of lines) expect(l.getAttribute("d")!.match(/L/g)).toHaveLength(points.length - 1);
    const { x } = wearLayout(points, 600, 220);
    fireEvent.mouseMove(container.querySelector("svg")!, { clientX: x(6) - 4, clientY: 60 });
    const rows = [...container.querySelectorAll(".chart-tip div")].map((d) => d.textContent);
    expect(rows).toEqual(["Lap 6", "Front left : 2.1%", "Front right : 2.9%", "Rear left : 1.3%", "Rear right : 1.9%"]);
  });
});
