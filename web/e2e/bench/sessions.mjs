// Benchmark, run by hand: the session page of a 60-lap session of 5,400-sample
// laps in headless Chromium against the real program.
//   npm run build && (rebuild the velomark target) &&
//   VELOMARK_BIN=$PWD/../build/velomark node e2e/bench/sessions.mjs
// Prints, per page load, the time from navigation start to the laps table,
// to the segment table and to the consistency card.
import path from "node:path";
import { Target, freeUdpPorts, openBrowser, repoRoot } from "../harness.mjs";
import { DAY, makeLap, realTrace, resample, seedOf, slowerBetween } from "../sessionSeeds.mjs";

const LAPS = 60;
const SAMPLES = 5400;
const LOADS = 4;

function seed() {
  const now = Date.now();
  const base = resample(realTrace(), SAMPLES);
  const built = [];
  for (let n = 1; n <= LAPS; n++) {
    const slow = ((n * 37) % 11) / 400; // 0 … 2.5 % in the second corner
    const tr = slowerBetween(slowerBetween(base, 1100, 1300, slow), 1906.8, 2359.9, ((n * 53) % 7) / 700);
    built.push(makeLap(n, 1, n, tr, { valid: n % 9 !== 0, kind: n === 1 ? "out" : "flying", createdAt: now - DAY + n * 65_000 }));
  }
  const sessions = [{ id: 1, game: "forza_motorsport", track: "Bench circuit", car: "Bench car", sessionType: "Practice", startedAt: now - DAY, updatedAt: now - DAY + LAPS * 65_000 }];
  return seedOf(sessions, built);
}

async function main() {
  const bin = process.env.VELOMARK_BIN ?? path.join(repoRoot, "build/velomark");
  const target = Target.program(bin);
  const t0 = Date.now();
  const run = await target.start({ ports: await freeUdpPorts(2), seed: seed() });
  console.log(`seeded ${LAPS} laps of ${SAMPLES} samples in ${Date.now() - t0} ms`);
  try {
    const rows = [];
    // The shell alone, for comparison: a page without data of its own.
    for (let i = 0; i < 2; i++) {
      const b = await openBrowser();
      try {
        await b.page.goto(`${run.origin}/settings#key=${run.key}`);
        await b.page.getByRole("navigation", { name: "Main" }).waitFor({ timeout: 60_000 });
        rows.push({ load: `shell ${i + 1}`, layoutMs: await b.page.evaluate(() => Math.round(performance.now())) });
      } finally {
        await b.close();
      }
    }
    for (let i = 0; i < LOADS; i++) {
      const b = await openBrowser();
      try {
        const { page } = b;
        // Stamped by the page itself when each part first shows, so a busy page cannot delay the reading.
        await b.context.addInitScript(() => {
          const seen = (window.__seen = {});
          const marks = {
            layout: () => document.querySelector("nav"),
            title: () => document.querySelector("[data-testid=session-title]"),
            table: () => document.querySelectorAll("[data-testid=lap-row]").length >= 50,
            segments: () => document.querySelector("[data-testid=segments-card]"),
            consistency: () => document.querySelector("[data-testid=consistency-row]"),
          };
          new MutationObserver(() => {
            for (const [k, f] of Object.entries(marks)) if (!(k in seen) && f()) seen[k] = Math.round(performance.now());
          }).observe(document, { childList: true, subtree: true });
        });
        await page.goto(`${run.origin}/sessions/1#key=${run.key}`);
        await page.waitForFunction(() => Object.keys(window.__seen ?? {}).length === 5, null, { timeout: 120_000, polling: 200 });
        const seen = await page.evaluate(() => window.__seen);
        rows.push({ load: i + 1, layoutMs: seen.layout, titleMs: seen.title, lapsTableMs: seen.table, segmentsMs: seen.segments, consistencyMs: seen.consistency });
      } finally {
        await b.close();
      }
    }
    console.table(rows);
  } finally {
    await target.finish(run);
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
