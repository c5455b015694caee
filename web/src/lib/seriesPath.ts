// A chart series as one SVG path. A lap has thousands of samples and a chart a thousand pixel
// columns: within a pixel column only the first, lowest, highest and last point can be seen, so only
// those are drawn. The picture is the same; the path, its text and its drawing are a few times
// smaller.

export interface PathSeries {
  /** The value of a row, or undefined where the series has none (the line bridges the gap). */
  value: (i: number) => number | undefined;
  kind: "line" | "area" | "step";
}

/** Rows 0..n-1 of `s` at (px(i), py(value)); an area is closed down to `base`. */
export function seriesPath(s: PathSeries, n: number, px: (i: number) => number, py: (v: number) => number, base: number): string {
  const { line, fill } = seriesPaths(s, n, px, py, base);
  return fill ?? line;
}

/** The series' line and, for an area, its fill: the same line closed down to `base`; gathered once. */
export function seriesPaths(
  s: PathSeries,
  n: number,
  px: (i: number) => number,
  py: (v: number) => number,
  base: number,
): { line: string; fill: string | null } {
  const out = new PathText(s.kind === "step");
  // The pixel column being gathered, with its first, lowest, highest and last points.
  let column = NaN;
  let first = -1;
  let low = -1;
  let high = -1;
  let last = -1;
  const xs: number[] = [];
  const ys: number[] = [];
  const flush = () => {
    if (first < 0) return;
    out.point(xs[first], ys[first]);
    // The extremes in the order they were met, each once.
    const [a, b] = low <= high ? [low, high] : [high, low];
    if (a !== first && a !== last) out.point(xs[a], ys[a]);
    if (b !== first && b !== last && b !== a) out.point(xs[b], ys[b]);
    if (last !== first) out.point(xs[last], ys[last]);
    xs.length = 0;
    ys.length = 0;
    first = low = high = last = -1;
  };
  for (let i = 0; i < n; i++) {
    const v = s.value(i);
    if (v === undefined || !Number.isFinite(v)) continue;
    const x = px(i);
    const y = py(v);
    // Whole pixels: the line is at least a pixel wide, so it fills a column's device pixels on any
    // screen. A step's corners are all seen, so gathering is for lines only.
    const col = s.kind === "step" ? i : Math.floor(x);
    if (col !== column) {
      flush();
      column = col;
    }
    const k = xs.push(x) - 1;
    ys.push(y);
    if (first < 0) first = low = high = k;
    if (y < ys[low]) low = k;
    if (y > ys[high]) high = k;
    last = k;
  }
  flush();
  const line = out.close(null);
  return { line, fill: s.kind === "area" ? out.close(base) : null };
}

/** Path text at a tenth of a pixel; a step leaves out the points that keep its level. */
class PathText {
  private d = "";
  private firstX = "";
  private lastX = "";
  private level = "";
  private pending = false; // a step point on the level, drawn only if the step moves on or ends

  constructor(private readonly step: boolean) {}

  point(x: number, y: number): void {
    const tx = x.toFixed(1);
    const ty = y.toFixed(1);
    if (this.d === "") {
      this.d = `M${tx} ${ty}`;
      this.firstX = tx;
      this.level = ty;
    } else if (!this.step) {
      this.d += `L${tx} ${ty}`;
    } else if (ty === this.level) {
      this.pending = true;
    } else {
      this.d += `H${tx}V${ty}`;
      this.level = ty;
      this.pending = false;
    }
    this.lastX = tx;
  }

  /** The text so far, ended; closed down to `base` unless null. Ending twice adds nothing more. */
  close(base: number | null): string {
    if (this.pending) this.d += `H${this.lastX}`;
    this.pending = false;
    if (this.d === "" || base === null) return this.d;
    const b = base.toFixed(1);
    return `${this.d}L${this.lastX} ${b}L${this.firstX} ${b}Z`;
  }
}
