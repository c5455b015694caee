// Benchmark of the lap analysis page against the real program (run by hand:
// `node e2e/bench/analysis.mjs`, after `npm run build` and building the
// program). Two 5,400-sample laps: the time from navigation until the charts
// are drawn, and the script time of one pointer move across the charts and
// across the map.
import path from "node:path";
import { Target, freeUdpPorts, openBrowser, repoRoot } from "../harness.mjs";
import { REAL_LAP, REAL_LAP_MS, TRACK, resample, slowerThrough } from "../analysisSeed.mjs";

const SAMPLES = 5400;
const LOADS = 7;
const MOVES = 120;

function seed() {
  const fast = resample(REAL_LAP, SAMPLES);
  const slow = slowerThrough(fast);
  const now = Date.now();
  const lap = (id, lapNumber, lapTimeMs, trace) => ({
    id, sessionId: 1, lapNumber, lapTimeMs, sector1Ms: 20_100, sector2Ms: 24_050, sector3Ms: lapTimeMs - 44_150, valid: true,
    topSpeedKph: 221, lengthM: 2794, createdAt: now - 1000 * id, source: "player", kind: "flying", trace: JSON.stringify(trace),
  });
  return {
    sessions: [{ id: 1, game: "forza_motorsport", track: TRACK, car: "Porsche 911 GT3 RS", sessionType: "Practice", startedAt: now - 3_600_000, updatedAt: now }],
    laps: [lap(1, 2, REAL_LAP_MS, fast), lap(2, 3, REAL_LAP_MS + slow.lostMs, slow.trace)],
  };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function scriptMs(cdp) {
  const { metrics } = await cdp.send("Performance.getMetrics");
  const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
  return { script: m.ScriptDuration * 1000, layout: (m.LayoutDuration + m.RecalcStyleDuration) * 1000 };
}

async function sweep(page, cdp, box, moves) {
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.mouse.move(box.x + 2, box.y + box.height / 2);
  await frame();
  const before = await scriptMs(cdp);
  for (let i = 0; i < moves; i++) {
    const f = (i + 0.5) / moves;
    await page.mouse.move(box.x + box.width * f, box.y + box.height * (0.3 + 0.4 * ((i % 7) / 6)));
    await frame();
  }
  const after = await scriptMs(cdp);
  return { script: (after.script - before.script) / moves, layout: (after.layout - before.layout) / moves };
}

async function main() {
  const bin = process.env.VELOMARK_BIN ?? path.join(repoRoot, "build/velomark");
  const target = Target.program(bin);
  const run = await target.start({ ports: await freeUdpPorts(2), seed: seed() });
  const b = await openBrowser();
  try {
    const { page } = b;
    const url = `${run.origin}/analysis?a=2&b=1#key=${run.key}`;
    const loads = [];
    for (let i = 0; i < LOADS; i++) {
      await page.goto("about:blank");
      await page.goto(url);
      await page.locator("[data-testid=chart-steer] path[data-series]").first().waitFor({ timeout: 30_000 });
      await page.locator("[data-testid=map-card] [data-piece]").first().waitFor();
      loads.push(await page.evaluate(() => performance.now()));
    }
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const charts = await page.getByTestId("overlay-speed").boundingBox();
    const map = await page.locator("[data-testid=map-card] svg").boundingBox();
    const overCharts = await sweep(page, cdp, charts, MOVES);
    const overMap = await sweep(page, cdp, map, MOVES);
    const rows = await page.locator("[data-testid=chart-speed] path[data-series]").first().getAttribute("d");
    console.log(`laps: 2 × ${SAMPLES} samples; chart path points: ${(rows.match(/L/g) ?? []).length + 1}`);
    console.log(`view ready (navigation → charts and map drawn), ${LOADS} loads: median ${median(loads).toFixed(0)} ms, all ${loads.map((x) => x.toFixed(0)).join(", ")}`);
    console.log(`hover across the charts: ${overCharts.script.toFixed(2)} ms script + ${overCharts.layout.toFixed(2)} ms style/layout per move`);
    console.log(`hover across the map:    ${overMap.script.toFixed(2)} ms script + ${overMap.layout.toFixed(2)} ms style/layout per move`);
    if (b.pageErrors.length) console.log(`page errors: ${b.pageErrors.join(" | ")}`);
  } finally {
    await b.close();
    await target.finish(run);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
