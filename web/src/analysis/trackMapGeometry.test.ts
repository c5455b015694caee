import { describe, expect, it } from "vitest";
import {
  clientToMap,
  colorPieces,
  cornerFill,
  growForBadges,
  hoverDistance,
  layoutTrace,
  lineUnit,
  placeBadges,
  projectTrace,
  shouldTurn,
  speedColor,
  viewBoxFor,
} from "./trackMapGeometry";
import { circuitLap, distances, traceAt } from "../test/traces";

/** A rectangle lap `w` m wide and `h` m tall, one sample a metre, driven clockwise from the origin. */
const rectangle = (w: number, h: number, speed: (d: number) => number = () => 150) => {
  const perimeter = 2 * (w + h);
  return traceAt(distances(perimeter, 1), (d) => {
    const p =
      d <= w ? { x: d, z: 0 } : d <= w + h ? { x: w, z: d - w } : d <= 2 * w + h ? { x: w - (d - w - h), z: h } : { x: 0, z: perimeter - d };
    return { speed: speed(d), ...p };
  });
};

describe("layout", () => {
  it("draws nothing for a trace of one sample", () => {
    const one = traceAt([0], () => ({ speed: 100 }));
    expect(layoutTrace(one)).toBeNull();
    expect(colorPieces(one)).toEqual([]);
  });

  it.each([
    [1000, 1150, false],
    [1000, 1151, true],
    [1150, 1000, false],
  ])("a circuit %s m wide and %s m tall is turned: %s", (w, h, turned) => {
    expect(shouldTurn(w, h)).toBe(turned);
    expect(layoutTrace(rectangle(w, h))!.turned).toBe(turned);
  });

  it("keeps a tall circuit upright when not asked for landscape", () => {
    expect(layoutTrace(rectangle(1000, 2000), "none")!.turned).toBe(false);
  });

  it("flips z so that north is up, and turns (x, z) into (z, -x)", () => {
    const flat = layoutTrace(rectangle(1000, 500))!;
    expect(flat.bounds).toEqual({ minX: 0, maxX: 1000, minY: 0, maxY: 500 });
    expect([flat.px[0], flat.py[0]]).toEqual([0, 500]); // z = 0 is at the bottom
    expect(flat.project(1000, 500)).toEqual({ x: 1000, y: 0 });

    const tall = layoutTrace(rectangle(500, 1000))!;
    expect(tall.bounds).toEqual({ minX: 0, maxX: 1000, minY: -500, maxY: 0 });
    // World (500, 0) turns to (0, -500) and is drawn at screen y = -500 + 0 - (-500).
    expect(tall.project(500, 0)).toEqual({ x: 0, y: 0 });
    expect(projectTrace(tall, traceAt([0, 1], () => ({ speed: 1, x: 500, z: 0 })))).toEqual([
      { x: 0, y: 0 },
      { x: 0, y: 0 },
    ]);
  });
});

describe("view box", () => {
  const geo = layoutTrace(rectangle(1000, 500))!;

  it("frames the whole trace with 6 % of its larger side on each side", () => {
    const box = viewBoxFor(geo);
    expect(box.x).toBeCloseTo(-60);
    expect(box.y).toBeCloseTo(-60);
    expect(box.w).toBeCloseTo(1120);
    expect(box.h).toBeCloseTo(620);
    expect(lineUnit(box, "line")).toBeCloseTo(1120 / 90);
    expect(lineUnit(box, "road")).toBeCloseTo(1120 / 120);
  });

  it("zooms on a 30 m corner as a square of 60 m plus a quarter on each side", () => {
    const box = viewBoxFor(geo, [100, 130]);
    expect(box.w).toBeCloseTo(90);
    expect(box.h).toBeCloseTo(90);
    // Centred on the focused piece: x 100..130 at screen y 500.
    expect(box.x + box.w / 2).toBeCloseTo(115);
    expect(box.y + box.h / 2).toBeCloseTo(500);
  });

  it("zooms square on a large focus too", () => {
    const box = viewBoxFor(geo, [900, 1300]); // round the corner: 100 m across, 300 m up
    expect(box.w).toBeCloseTo(300 * 1.5);
    expect(box.h).toBeCloseTo(300 * 1.5);
  });
});

describe("coloured pieces", () => {
  it("colours every piece of a constant-speed lap with the first stop of the ramp", () => {
    const pieces = colorPieces(rectangle(1000, 500, () => 200));
    expect(pieces.length).toBeGreaterThan(0);
    expect(new Set(pieces.map((p) => p.color))).toEqual(new Set(["rgb(59,130,246)"]));
  });

  it("cuts any lap into at most 700 pieces", () => {
    const lap = circuitLap(5400, [1000, 3000]);
    const pieces = colorPieces(lap);
    expect(pieces).toHaveLength(675); // 5401 samples, step 8: the last piece ends at sample 5400
    expect(pieces[1]).toMatchObject({ from: 8, to: 16 });
    expect(colorPieces(traceAt([0, 1], () => ({ speed: 1 })))).toEqual([{ from: 0, to: 1, color: "rgb(59,130,246)" }]);
  });

  it.each([
    [0, "rgb(59,130,246)"],
    [0.125, "rgb(47,171,242)"],
    [0.5, "rgb(34,197,94)"],
    [1, "rgb(255,77,46)"], // clamped to 0.999: all but the last stop
    [2, "rgb(255,77,46)"],
    [-1, "rgb(59,130,246)"],
  ])("speed ramp at %s is %s", (v, want) => {
    if (v === 1 || v === 2) expect(speedColor(v)).toBe(speedColor(0.999));
    else expect(speedColor(v)).toBe(want);
  });

  it("colours by pedals", () => {
    const tr = traceAt(distances(3, 1), (_d, i) => [
      { speed: 100, brake: 0.06, throttle: 1 },
      { speed: 100, brake: 0.05, throttle: 0.91 },
      { speed: 100, brake: 0, throttle: 0.9 },
      { speed: 100 },
    ][i]);
    expect(colorPieces(tr, "inputs").map((p) => p.color)).toEqual(["#ef4444", "#22c55e", "#64748b"]);
  });

  it("colours by time gained and lost", () => {
    const tr = traceAt(distances(4, 1), () => ({ speed: 100 }));
    const rates = [-1, 0.99, 1, NaN];
    expect(colorPieces(tr, "delta", (i) => rates[i]).map((p) => p.color)).toEqual(["#22c55e", "#64748b", "#ef4444", "#64748b"]);
    expect(new Set(colorPieces(tr, "delta").map((p) => p.color))).toEqual(new Set(["#64748b"]));
  });

  it("fills corners by time lost", () => {
    expect([41, 40, -40, -41, null, undefined].map(cornerFill)).toEqual([
      "#7f1d1d",
      "#1f2530",
      "#1f2530",
      "#14532d",
      "#1f2530",
      "#1f2530",
    ]);
  });
});

describe("hover", () => {
  const geo = layoutTrace(rectangle(1000, 500))!;
  const width = viewBoxFor(geo).w; // 1120: a twelfth is 93.3 m

  it("reports the distance of the nearest even sample when close enough", () => {
    expect(hoverDistance(geo, { x: 301, y: 510 }, width)).toBe(300); // sample 301 is odd
    expect(hoverDistance(geo, { x: 400, y: 500 + 93 }, width)).toBe(400);
  });

  it("reports nothing farther than a twelfth of the box width", () => {
    expect(hoverDistance(geo, { x: 400, y: 500 + 93.4 }, width)).toBeNull();
    expect(hoverDistance(geo, { x: 500, y: 250 }, width)).toBeNull();
  });

  it("maps the pointer into the centred drawing", () => {
    // A 200 x 100 box shown in a 400 x 400 element: scale 2, 100 px bands above and below.
    const box = { x: 10, y: 20, w: 200, h: 100 };
    const rect = { left: 50, top: 60, width: 400, height: 400 };
    expect(clientToMap(rect, box, 50, 160)).toEqual({ x: 10, y: 20 });
    expect(clientToMap(rect, box, 450, 360)).toEqual({ x: 210, y: 120 });
    expect(clientToMap({ ...rect, width: 0 }, box, 0, 0)).toBeNull();
  });
});

describe("badges", () => {
  const geo = layoutTrace(rectangle(1000, 500))!;
  const E = lineUnit(viewBoxFor(geo), "road");
  const A = 2.3 * E;

  it("sets a badge beside the track on the side with more room", () => {
    const [b] = placeBadges(geo, [{ d: 500, label: "1" }], E);
    expect(b.anchor).toEqual({ x: 500, y: 500 });
    // Straight across the bottom edge, at the fixed offset from the track.
    expect(Math.abs(b.y - 500)).toBeCloseTo(3.2 * E + 1.6 * A);
    expect(b.x).toBeCloseTo(500);
  });

  it("pushes two badges at the same point apart along x", () => {
    const placed = placeBadges(geo, [{ d: 500, label: "1" }, { d: 500, label: "2" }], E);
    expect(placed[0].y).toBeCloseTo(placed[1].y);
    expect(placed[1].x - placed[0].x).toBeGreaterThanOrEqual(2.3 * A - 1e-9);
    expect(placed[0].x).toBeLessThan(500);
    expect(placed[1].x).toBeGreaterThan(500);
  });

  it("puts the value text beside or above the badge and grows the box to hold it", () => {
    const placed = placeBadges(geo, [{ d: 250, label: "1", value: "+0.123" }, { d: 1250, label: "2", value: "−0.050" }], E);
    expect(placed[0].textSide === "above" || placed[0].textSide === "below").toBe(true);
    expect(placed[1].textSide === "left" || placed[1].textSide === "right").toBe(true);
    const box = viewBoxFor(geo);
    const grown = growForBadges(box, placed, [{ d: 250, label: "1", value: "+0.123" }, { d: 1250, label: "2", value: "−0.050" }], E);
    expect(grown.w).toBeGreaterThanOrEqual(box.w);
    expect(grown.h).toBeGreaterThanOrEqual(box.h);
    for (const p of placed) {
      expect(p.x - 1.4 * A).toBeGreaterThanOrEqual(grown.x - 1e-9);
      expect(p.y + 1.4 * A).toBeLessThanOrEqual(grown.y + grown.h + 1e-9);
    }
  });
});
