// Full comparison of two 5,400-sample laps, as the analysis page runs it once per lap pair.
import { bench, describe } from "vitest";
import { buildChartRows, deltaRate } from "./charts";
import { coachTips } from "./coaching";
import { compareCorners, detectCorners } from "./corners";
import { segmentTable } from "./laps";
import { colorPieces } from "./trackMapGeometry";
import { circuitLap } from "../test/traces";
import type { LapDetail } from "./types";

const APEXES = [350, 900, 1300, 1750, 2200, 2600, 3050, 3500, 3900, 4400, 4900, 5200];
const a = circuitLap(5399, APEXES, 0.98);
const b = circuitLap(5399, APEXES);
if (a.d.length !== 5400 || detectCorners(b).length !== APEXES.length) throw new Error("bench laps are not as intended");
const lapA: LapDetail = { lap: { id: 1, lapTimeMs: a.t[5399], kind: "flying", valid: true }, trace: a };
const lapB: LapDetail = { lap: { id: 2, lapTimeMs: b.t[5399], kind: "flying", valid: true }, trace: b };

describe("lap comparison, 2 x 5,400 samples", () => {
  bench("full comparison: chart rows, corners, metrics, tips, segments", () => {
    buildChartRows(a, b);
    const corners = compareCorners(a, b, b);
    coachTips(corners);
    segmentTable([lapA, lapB], lapB, false);
  });

  bench("chart rows", () => {
    buildChartRows(a, b);
  });

  bench("corners with metrics and time lost", () => {
    compareCorners(a, b, b);
  });

  bench("segment table", () => {
    segmentTable([lapA, lapB], lapB, false);
  });

  bench("track map pieces coloured by delta", () => {
    colorPieces(a, "delta", deltaRate(a, b));
  });
});
