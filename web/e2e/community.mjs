// Shared by the community pages' browser tests: the program linked to a fake cloud that holds a
// given set of friends and leagues, and what that cloud received.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { repoRoot } from "./harness.mjs";
import { analysisSeed } from "./analysisSeed.mjs";
import { linkAccount, startFakeCloud } from "./fakeCloud.mjs";

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

export async function open(b, run, pagePath) {
  await b.page.goto(`${run.origin}${pagePath}#key=${run.key}`);
  await b.page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
}

export const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__VELOMARK_BRIDGE__.invoke(c, a), [cmd, args]);

/** A full-window picture into build/artifacts/<name>.png, for a person to look at. */
export async function shot(page, name) {
  const dir = path.join(repoRoot, "build", "artifacts");
  mkdirSync(dir, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

/** The requests the cloud got with this method and path (query left out), oldest first. */
export async function received(cloud, method, p) {
  return (await cloud.requests()).filter((r) => r.method === method && r.path === p);
}

/** The JSON a recorded request carried (the program indents it). */
export const bodyOf = (r) => JSON.parse(r.body);

export const person = (userId, name, handle = null) => ({ userId, name, handle });

/** What every board entry holds: rank, lap, time, sectors that add up to it, car and when. */
export const boardEntry = (rank, lapId, lapTimeMs, car = "Porsche 911 GT3 RS") => ({
  rank,
  lapId,
  lapTimeMs,
  sector1Ms: 20_500 + rank * 40,
  sector2Ms: 23_400 + rank * 90,
  sector3Ms: lapTimeMs - 43_900 - rank * 130,
  car,
  setAt: Date.now() - rank * 5_400_000,
});

/** An entry of a friends' or league board: name and handle instead of a public profile. */
export const circleEntry = (rank, lapId, lapTimeMs, name, handle) => ({ ...boardEntry(rank, lapId, lapTimeMs), name, handle });

/**
 * One scenario against the real program linked to its own fake cloud. Before each test the cloud
 * forgets what it got and holds the test's `state` (friends, leagues, boards); the test gets the
 * cloud and the seeded league ids.
 */
export function linkedScenario(label, tests) {
  let cloud = null;
  const seed = async () => {
    cloud ??= await startFakeCloud();
    const s = analysisSeed();
    s.sql.push(`INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('cloud_url', '${cloud.url}', 0);`);
    return s;
  };
  return {
    label,
    seed,
    targets: ["program"],
    tests: tests.map((t) => ({
      name: t.name,
      async run(run, b) {
        await cloud.reset();
        await open(b, run, "/stats");
        await linkAccount(b.page, cloud);
        const { ids } = await cloud.community(t.state ?? {});
        await t.run(run, b, { cloud, ids });
      },
    })),
  };
}
