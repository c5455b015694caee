import { cleanup, fireEvent, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TrackMap } from "./TrackMap";
import { colorPieces, viewBoxFor, layoutTrace } from "./trackMapGeometry";
import { distances, traceAt } from "../test/traces";

afterEach(cleanup);

/** 1 km straight along x, then back 100 m higher: a flat loop 1000 x 100 m. */
const loop = traceAt(distances(2200, 1), (d) => {
  if (d <= 1000) return { speed: 100 + d / 10, x: d, z: 0 };
  if (d <= 1100) return { speed: 200, x: 1000, z: d - 1000 };
  if (d <= 2100) return { speed: 150, x: 2100 - d, z: 100 };
  return { speed: 120, x: 0, z: 2200 - d };
});

describe("TrackMap", () => {
  it("draws nothing for a trace of one sample", () => {
    const { container } = render(<TrackMap trace={traceAt([0], () => ({ speed: 90 }))} />);
    expect(container.firstChild).toBeNull();
  });

  it("draws the coloured pieces in the view box of the trace", () => {
    const { container } = render(<TrackMap trace={loop} />);
    const svg = container.querySelector("svg")!;
    const box = viewBoxFor(layoutTrace(loop)!);
    expect(svg.getAttribute("viewBox")).toBe(`${box.x} ${box.y} ${box.w} ${box.h}`);
    expect(svg.getAttribute("preserveAspectRatio")).toBe("xMidYMid meet");
    expect(container.querySelectorAll("[data-piece]")).toHaveLength(colorPieces(loop).length);
  });

  it("selects a corner on click and clears it on a second click", () => {
    const onCornerClick = vi.fn();
    const corners = [
      { index: 0, start: 900, end: 1200, apex: 1050, score: 55 },
      { index: 1, start: 2000, end: 2200, apex: 2150, score: null },
    ];
    const { container, rerender } = render(<TrackMap trace={loop} corners={corners} onCornerClick={onCornerClick} />);
    const first = container.querySelector('[data-corner="0"]')!;
    expect(first.textContent).toBe("1");
    expect(first.querySelector("circle")!.getAttribute("fill")).toBe("#7f1d1d");
    fireEvent.click(first);
    expect(onCornerClick).toHaveBeenLastCalledWith(0);
    rerender(<TrackMap trace={loop} corners={corners} selectedCorner={0} onCornerClick={onCornerClick} />);
    fireEvent.click(container.querySelector('[data-corner="0"]')!);
    expect(onCornerClick).toHaveBeenLastCalledWith(null);
  });

  it("reports the distance under the pointer and none when it leaves", () => {
    const onHover = vi.fn();
    const { container } = render(<TrackMap trace={loop} onHover={onHover} />);
    const svg = container.querySelector("svg")!;
    const box = viewBoxFor(layoutTrace(loop)!);
    // Shown at one pixel per metre.
    svg.getBoundingClientRect = () => ({ left: 0, top: 0, width: box.w, height: box.h }) as DOMRect;
    // World (400, 0) is drawn at screen y = 100 (z is flipped).
    fireEvent.pointerMove(svg, { clientX: 400 - box.x, clientY: 100 - box.y });
    expect(onHover).toHaveBeenLastCalledWith(400);
    fireEvent.pointerMove(svg, { clientX: 400 - box.x, clientY: 100 + box.w / 12 + 1 - box.y });
    expect(onHover).toHaveBeenLastCalledWith(null);
    fireEvent.pointerMove(svg, { clientX: 400 - box.x, clientY: 100 - box.y });
    fireEvent.pointerLeave(svg);
    expect(onHover).toHaveBeenLastCalledWith(null);
  });

  it("draws badges with their values and reports clicks", () => {
    const onBadgeClick = vi.fn();
    const badges = [
      { d: 500, label: "1", value: "+0.120", tone: "loss" },
      { d: 1600, label: "2", tone: "neutral" },
    ];
    const { container } = render(<TrackMap trace={loop} badges={badges} activeBadge={1} onBadgeClick={onBadgeClick} />);
    const b0 = container.querySelector('[data-badge="0"]')!;
    expect(b0.textContent).toBe("1+0.120");
    expect(b0.querySelector("circle")!.getAttribute("fill")).toBe("#ff4d2e");
    fireEvent.click(container.querySelector('[data-badge="1"]')!);
    expect(onBadgeClick).toHaveBeenCalledWith(1);
  });

  it("marks sectors, the start and the position", () => {
    const { container } = render(<TrackMap trace={loop} sectors={[700, 1600]} markerDistance={300} />);
    const texts = Array.from(container.querySelectorAll("text")).map((t) => t.textContent);
    expect(texts).toEqual(["S2", "S3"]);
    // Start dot, then the marker's two circles.
    expect(container.querySelectorAll("circle")).toHaveLength(3);
  });
});
