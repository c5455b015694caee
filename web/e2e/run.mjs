// Runs the browser tests: against the built program (build/velomark, or
// $VELOMARK_BIN) and against the protocol stand-in. Prints one line per test
// and closes with "N passed, N failed".
import { existsSync, readdirSync } from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { CHROMIUM, Skip, Target, freeUdpPorts, here, openBrowser, repoRoot } from "./harness.mjs";
import { emptyDatabase, seededDatabase } from "./tests.mjs";
import { seedHistory } from "./seed.mjs";

const only = process.argv[2]; // optional: "program" or "stand-in"
const onlyFeature = process.argv[3]; // optional: one file of e2e/features, without ".mjs"
const onlyTest = process.env.E2E_TEST; // optional: only the tests whose name holds this text
let passed = 0;
let failed = 0;
let skipped = 0;

function note(status, label, extra = "") {
  console.log(`${status.padEnd(4)} ${label}${extra ? ` — ${extra}` : ""}`);
}

async function scenario(target, label, tests, seed) {
  let run;
  try {
    run = await target.start({ ports: await freeUdpPorts(2), seed });
  } catch (e) {
    for (const t of tests) {
      if (e instanceof Skip) {
        skipped++;
        note("SKIP", `[${target.kind}] ${t.name}`, e.message);
      } else {
        failed++;
        note("FAIL", `[${target.kind}] ${t.name}`, e.message);
      }
    }
    return;
  }
  try {
    for (const t of tests) {
      const b = await openBrowser();
      try {
        await t.run(run, b);
        if (b.pageErrors.length) throw new Error(`page errors: ${b.pageErrors.join(" | ")}`);
        passed++;
        note("ok", `[${target.kind}] ${label}: ${t.name}`);
      } catch (e) {
        if (e instanceof Skip) {
          skipped++;
          note("SKIP", `[${target.kind}] ${label}: ${t.name}`, e.message);
        } else {
          failed++;
          note("FAIL", `[${target.kind}] ${label}: ${t.name}`, e.stack ?? String(e));
        }
      } finally {
        await b.close();
      }
    }
  } finally {
    await target.finish(run);
  }
}

async function main() {
  if (!existsSync(CHROMIUM)) {
    console.log(`browser tests: ${CHROMIUM} not found (apt-get install chromium)`);
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
  if (!existsSync(path.join(repoRoot, "web/dist/index.html"))) {
    console.log("browser tests: web/dist is missing; run npm run build first");
    console.log("0 passed, 1 failed");
    process.exit(1);
  }
  const targets = [];
  if (only !== "program") targets.push(Target.standIn());
  if (only !== "stand-in") {
    const bin = process.env.VELOMARK_BIN ?? path.join(repoRoot, "build/velomark");
    if (existsSync(bin)) targets.push(Target.program(bin));
    else console.log(`browser tests: ${bin} not built; testing the page against the stand-in only`);
  }
  // Each page's browser tests live in e2e/features/<page>.mjs and export
  // `scenarios`: [{ label, tests, seed?, targets?, env? }] (targets: ["program"] to skip the stand-in;
  // env: variables added to the program's environment).
  const featureDir = path.join(here, "features");
  const features = existsSync(featureDir)
    ? readdirSync(featureDir).filter((f) => f.endsWith(".mjs")).sort()
    : [];
  const suites = [];
  if (!onlyFeature || onlyFeature === "dashboard") {
    suites.push({ label: "empty database", tests: emptyDatabase });
    suites.push({ label: "seeded database", tests: seededDatabase, seed: seedHistory() });
  }
  for (const f of features) {
    if (onlyFeature && f !== `${onlyFeature}.mjs`) continue;
    const mod = await import(pathToFileURL(path.join(featureDir, f)).href);
    for (const s of mod.scenarios) suites.push(s);
  }
  for (const target of targets) {
    for (const s of suites) {
      if (s.targets && !s.targets.includes(target.kind)) continue;
      const tests = onlyTest ? s.tests.filter((t) => t.name.includes(onlyTest)) : s.tests;
      if (tests.length === 0) continue;
      const seed = typeof s.seed === "function" ? await s.seed() : s.seed;
      await scenario(s.env ? target.withEnv(s.env) : target, s.label, tests, seed);
    }
  }
  console.log(`${passed} passed, ${failed} failed${skipped ? `, ${skipped} skipped` : ""}`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  console.log(`${passed} passed, ${failed + 1} failed`);
  process.exit(1);
});
