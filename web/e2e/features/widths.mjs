// Every page at the desktop window's smallest width (1100 px) and in a narrow browser (800 px),
// with seeded laps, a linked account and a cloud full of boards: no text may overlap other text
// or leave its card, and a box that scrolls sideways shows that it has more. A picture of each
// page goes to build/artifacts for a person to look at.
import { LAPS, TRACK } from "../analysisSeed.mjs";
import { boardEntry, circleEntry, linkedScenario, open, person, shot } from "../community.mjs";
import { textLayoutProblems, unhintedScrolls } from "../layoutCheck.mjs";
import { streamF1 } from "./live.mjs";

const WIDTHS = [1100, 800];
const GAME = "forza_motorsport";
const ANN = { handle: "ann", displayName: "Ann Apex" };
const ME = person("me", "Driver", "driver");
const json = (body) => ({ status: 200, headers: [["Content-Type", "application/json"]], body: JSON.stringify(body) });

const BOARDS = [
  { game: GAME, track: TRACK, drivers: 3, record: { name: "Ann Apex", lapTimeMs: 63_785 } },
  { game: "f1_25", track: "Silverstone", drivers: 12, record: { name: "Maximilian Vandersteen-Oyelaran", lapTimeMs: 88_412 } },
];
const CIRCLE = [
  circleEntry(1, 9101, 63_785, "Ann Apex", "ann"),
  circleEntry(2, 9102, 64_297, "Driver", "driver"),
  circleEntry(3, 9103, 64_980, "Maximilian Vandersteen-Oyelaran", null),
];
const STATE = {
  friends: [person("u-ann", "Ann Apex", "ann"), person("u-max", "Maximilian Vandersteen-Oyelaran", "maxvo")],
  incoming: [person("u-bob", "Bob Brake", "bob")],
  outgoing: [person("u-cy", "Cy Curb")],
  boards: BOARDS,
  friendBoard: CIRCLE,
  leagues: [{ name: "Thursday Night F1", owner: true, members: [ME, person("u-ann", "Ann Apex", "ann")], boards: BOARDS, board: CIRCLE }],
};

async function seedCloud(page, cloud) {
  await cloud.scriptAlways(
    "GET /api/public/boards",
    json([
      { game: GAME, track: TRACK, drivers: 3, record: { driver: { displayName: "Ann Apex" }, lapTimeMs: 63_785 } },
      { game: "f1_25", track: "Silverstone", drivers: 1, record: { driver: { displayName: "Maximilian Vandersteen-Oyelaran" }, lapTimeMs: 88_412 } },
    ]),
  );
  await cloud.scriptAlways(
    "GET /api/public/board",
    json({
      cars: ["Porsche 911 GT3 RS", "Ferrari 488 GT3 Evo"],
      entries: [1, 2, 3].map((r) => ({ ...boardEntry(r, 9100 + r, 63_700 + r * 300), driver: { handle: `d${r}`, displayName: r === 2 ? "Maximilian Vandersteen-Oyelaran" : "Ann Apex" } })),
    }),
  );
  await cloud.scriptAlways(
    "GET /api/public/drivers/*",
    json({
      handle: "ann", displayName: "Ann Apex", laps: 1234, distanceKm: 5678.9, lastActive: Date.now() - 3_600_000,
      bests: [{ game: GAME, track: TRACK, car: "Porsche 911 GT3 RS", rank: 2, drivers: 14, lapId: 9001, lapTimeMs: 63_785, setAt: Date.now() - 86_400_000 }],
    }),
  );
  const detail = await page.evaluate((id) => window.__VELOMARK_BRIDGE__.invoke("get_lap", { id }), LAPS.slow);
  await cloud.remote({ laps: [{ id: 9001, driver: ANN, lap: { ...detail, lap: { ...detail.lap, id: 9001 } } }] });
}

/** Waits until the page has drawn its data: no skeleton, nothing busy, the layout settled. */
async function settled(page) {
  await page.waitForFunction(() => !document.querySelector("main .skeleton, main [aria-busy=true], [data-testid=analysis-loading]"), null, { timeout: 20_000 });
  await page.evaluate(() => document.fonts.ready);
  // Charts take their width from a resize observer: give them a frame or two.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.waitForTimeout(300);
}

const pages = (ids) => [
  ["dashboard", "/"],
  ["stats", "/stats"],
  ["live", "/live"],
  ["sessions", "/sessions"],
  ["session", "/sessions/1"],
  ["session-f1", "/sessions/4"],
  ["analysis-picker", "/analysis"],
  ["analysis", `/analysis?a=${LAPS.slow}`],
  ["analysis-f1", `/analysis?a=${LAPS.f1Other}`],
  ["setups", "/setups"],
  ["leaderboards", "/leaderboards"],
  ["leaderboard", `/leaderboards?game=${GAME}&track=${encodeURIComponent(TRACK)}`],
  ["driver", "/drivers/ann"],
  ["public-lap", "/laps/9001"],
  ["friends", "/friends"],
  ["friends-board", `/friends?game=${GAME}&track=${encodeURIComponent(TRACK)}`],
  ["leagues", "/leagues"],
  ["league", `/leagues/${ids[0]}`],
  ["league-board", `/leagues/${ids[0]}?game=${GAME}&track=${encodeURIComponent(TRACK)}`],
  ["settings", "/settings"],
  ["not-found", "/nope"],
];

const tests = [
  {
    name: "every page at 1100 and 800 px: no text overlaps other text or leaves its card",
    state: STATE,
    async run(run, b, { cloud, ids }) {
      const { page } = b;
      await seedCloud(page, cloud);
      const stop = streamF1(run.ports[0]);
      const found = [];
      try {
        await page.getByTestId("status-card").getByText("F1 24").waitFor({ timeout: 20_000 });
        for (const width of WIDTHS) {
          await page.setViewportSize({ width, height: 900 });
          for (const [name, pagePath] of pages(ids)) {
            await open(b, run, pagePath);
            if (name === "live") await page.getByTestId("engine-card").waitFor({ timeout: 20_000 });
            await settled(page);
            for (const p of [...(await textLayoutProblems(page)), ...(await unhintedScrolls(page))]) found.push(`${width} px ${pagePath}: ${p}`);
            await shot(page, `widths-${width}-${name}`);
          }
        }
      } finally {
        await stop();
      }
      if (found.length) throw new Error(`${found.length} text problems:\n${found.join("\n")}`);
    },
  },
];

export const scenarios = [linkedScenario("page widths", tests)];
