import { describe, expect, it } from "vitest";
import { seriesPath, seriesPaths, type PathSeries } from "./seriesPath";

const at = (values: (number | undefined)[], kind: PathSeries["kind"]) => ({ value: (i: number) => values[i], kind });
const identity = (v: number) => v;

/** The points a path visits, as [x, y]. */
function points(d: string): [number, number][] {
  const out: [number, number][] = [];
  let x = 0;
  let y = 0;
  for (const [, op, args] of d.matchAll(/([MLHVZ])([^MLHVZ]*)/g)) {
    const n = args.trim() ? args.trim().split(/\s+/).map(Number) : [];
    if (op === "M" || op === "L") [x, y] = n;
    else if (op === "H") x = n[0];
    else if (op === "V") y = n[0];
    else continue;
    out.push([x, y]);
  }
  return out;
}

/** Per pixel column: the lowest and highest y a line through these points reaches there. */
function reach(pts: [number, number][]): Map<number, [number, number]> {
  const m = new Map<number, [number, number]>();
  const add = (x: number, y: number) => {
    const c = Math.floor(x);
    const r = m.get(c);
    m.set(c, r ? [Math.min(r[0], y), Math.max(r[1], y)] : [y, y]);
  };
  for (const [x, y] of pts) add(x, y);
  return m;
}

describe("seriesPath", () => {
  it("keeps a column's first, lowest, highest and last point, in the order they came", () => {
    const ys = [5, 9, 1, 7, 3, 6];
    const d = seriesPath(at(ys, "line"), ys.length, (i) => 10 + i * 0.05, identity, 0);
    expect(points(d).map(([, y]) => y)).toEqual([5, 9, 1, 6]);
  });

  it("draws the same extremes in every column as the full line, with far fewer points", () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 48271) % 2147483647) / 2147483647) * 100;
    const n = 5400;
    const ys = Array.from({ length: n }, (_, i) => 50 + 40 * Math.sin(i / 90) + (rnd() - 50) / 10);
    // On tenths of a pixel, as the path writes them, so that both sides put a point in the same column.
    const px = (i: number) => Math.round((44 + (i / (n - 1)) * 1000) * 10) / 10;
    const full = ys.map((y, i) => [Number(px(i).toFixed(1)), Number(y.toFixed(1))] as [number, number]);
    const drawn = points(seriesPath(at(ys, "line"), n, px, identity, 0));
    expect(reach(drawn)).toEqual(reach(full));
    expect(drawn[0]).toEqual(full[0]);
    expect(drawn.at(-1)).toEqual(full.at(-1));
    // A smooth trace, as a lap's channels mostly are, keeps about two points a column.
    const smooth = points(seriesPath(at(ys.map((_, i) => 50 + 40 * Math.sin(i / 90)), "line"), n, px, identity, 0));
    expect(smooth.length).toBeLessThan(n / 2);
  });

  it.each([
    ["gaps are bridged", at([1, undefined, 3, Number.NaN, 5], "line"), "M0.0 1.0L20.0 3.0L40.0 5.0"],
    ["a step keeps only its corners and runs on to its last point", at([1, 1, 1, 2, 2, 3, 3], "step"), "M0.0 1.0H30.0V2.0H50.0V3.0H60.0"],
    ["a step that ends on a change", at([1, 2], "step"), "M0.0 1.0H10.0V2.0"],
    ["an area is closed down to its base", at([2, 4], "area"), "M0.0 2.0L10.0 4.0L10.0 0.5L0.0 0.5Z"],
    ["nothing to draw", at([undefined, undefined], "area"), ""],
  ])("%s", (_, s, d) => {
    expect(seriesPath(s, 7, (i) => i * 10, identity, 0.5).replace(/L(\S+) (\S+)L\1 \2/g, "L$1 $2")).toBe(d);
  });
});

describe("seriesPaths", () => {
  it("answers an area's line as the same series drawn as a line, and its fill as that line closed to the base", () => {
    const ys = [5, 9, 1, 7, 3, 6, 2, 8];
    const px = (i: number) => i * 0.7;
    const area = seriesPaths(at(ys, "area"), ys.length, px, identity, 0);
    expect(area.line).toBe(seriesPath(at(ys, "line"), ys.length, px, identity, 0));
    expect(area.fill).toBe(seriesPath(at(ys, "area"), ys.length, px, identity, 0));
    expect(area.fill).toBe(`${area.line}L4.9 0.0L0.0 0.0Z`);
    expect(seriesPaths(at(ys, "line"), ys.length, px, identity, 0).fill).toBeNull();
  });
});
