// Browser tests of the statistics page against the real program.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { repoRoot, requireCommands } from "../harness.mjs";
import { garageSeed } from "./garage.mjs";

const ARTIFACTS = path.join(repoRoot, "build", "artifacts");

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function open(b, run) {
  await b.page.goto(`${run.origin}/stats#key=${run.key}`);
  await b.page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
}

const tileText = (page, id) => page.getByTestId(id).innerText();

function oneLap(now = Date.now()) {
  return {
    sessions: [{ id: 1, game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", startedAt: now - 600_000, updatedAt: now - 500_000 }],
    laps: [
      {
        id: 1, sessionId: 1, lapNumber: 1, lapTimeMs: 88_000, sector1Ms: 28_000, sector2Ms: 32_000, sector3Ms: 28_000, valid: true,
        topSpeedKph: 311.6, lengthM: 5891, createdAt: now - 550_000, source: "player", kind: "flying",
      },
    ],
  };
}

const freeRoamOnly = () => ({
  sql: [`INSERT INTO horizon_free_roam (day, moving_ms, distance_m) VALUES ('${new Date().toISOString().slice(0, 10)}', 4500000, 60500);`],
});

export const scenarios = [
  {
    label: "stats, empty",
    tests: [
      {
        name: "an empty database shows No laps yet",
        async run(run, b) {
          await open(b, run);
          await requireCommands(b.page, ["get_stats"]);
          await b.page.getByText("No laps yet").waitFor();
          await b.page.getByText("Your driving stats build up automatically as Velomark records laps.").waitFor();
        },
      },
    ],
  },
  {
    label: "stats, one lap",
    seed: () => oneLap(),
    tests: [
      {
        name: "one session with one lap reads 1 session, 1 lap and 0 sprint recordings",
        async run(run, b) {
          const { page } = b;
          await open(b, run);
          await page.getByTestId("stats-tiles").waitFor();
          const time = await tileText(page, "tile-time");
          assert(time.includes("1m") && time.includes("1 session · 0 sprint recordings"), `time tile: ${time}`);
          const laps = await tileText(page, "tile-laps");
          assert(laps.includes("1\n") && laps.includes("100% valid · 1 flying"), `laps tile: ${laps}`);
          assert((await tileText(page, "tile-streak")).includes("1 day\nLongest: 1 day"), await tileText(page, "tile-streak"));
          assert((await tileText(page, "tile-top-speed")).includes("312 km/h\nSilverstone"), await tileText(page, "tile-top-speed"));
          assert((await page.getByTestId("free-roam-card").count()) === 0, "no free-roam card without free roam");
          await page.getByTestId("highlights").getByText("Drive a circuit in more than one session").waitFor();
          await page.getByRole("link", { name: "Silverstone · open lap" }).waitFor();
          assert((await page.getByRole("link", { name: "Silverstone · open lap" }).getAttribute("href")) === "/analysis?a=1", "top speed link");
        },
      },
    ],
  },
  {
    label: "stats, free roam only",
    targets: ["program"],
    seed: freeRoamOnly,
    tests: [
      {
        name: "free roam alone shows the page with the Horizon free roam card",
        async run(run, b) {
          const { page } = b;
          await open(b, run);
          const card = page.getByTestId("free-roam-card");
          await card.getByText("Horizon free roam").waitFor();
          const text = await card.innerText();
          assert(text.includes("1h 15m") && text.includes("60.5 km") && text.includes("37.59 mi"), `free roam: ${text}`);
          assert((await page.getByText("No laps yet").count()) === 0, "the empty state with free roam");
          assert((await tileText(page, "tile-time")).includes("0 sessions · 0 sprint recordings"), await tileText(page, "tile-time"));
        },
      },
    ],
  },
  {
    label: "stats, seeded",
    targets: ["program"],
    seed: () => garageSeed(),
    tests: [
      {
        name: "a recorded history fills the tiles, circuits, cars, games, calendar and heat map",
        async run(run, b) {
          const { page } = b;
          await open(b, run);
          await page.getByTestId("stats-tiles").waitFor();
          assert((await tileText(page, "tile-time")).includes("3 sessions · 0 sprint recordings"), await tileText(page, "tile-time"));
          assert((await tileText(page, "tile-laps")).includes("83% valid · 6 flying"), await tileText(page, "tile-laps"));
          assert((await tileText(page, "tile-days")).includes("2 circuits driven"), await tileText(page, "tile-days"));
          const rows = page.getByTestId("circuit-row");
          assert((await rows.count()) === 2, "two circuits");
          const silverstone = await rows.first().innerText();
          // First session's best 1:29.000, best overall 1:28.000.
          assert(silverstone.includes("Silverstone") && silverstone.includes("5 laps") && silverstone.includes("\u22121.000"), `row: ${silverstone}`);
          await page.getByTestId("highlights").getByText("Silverstone: 1:29.000 → 1:28.000").waitFor();
          await page.getByTestId("cars-card").getByText("McLaren").waitFor();
          await page.getByTestId("games-card").getByText("F1 25").waitFor();
          const busy = await page.locator("#root [data-day].level-4").count();
          assert(busy >= 1, "calendar cells with laps");
          const total = await page.locator("[data-row] [data-laps]").evaluateAll((els) => els.reduce((n, e) => n + Number(e.getAttribute("data-laps")), 0));
          assert(total === 6, `heat map laps ${total}`);
          await page.getByText("Horizon free roam").waitFor();

          mkdirSync(ARTIFACTS, { recursive: true });
          await page.waitForTimeout(300);
          await page.screenshot({ path: path.join(ARTIFACTS, "stats.png") });
          await page.evaluate(() => document.querySelector(".main")?.scrollTo(0, 1e6));
          await page.waitForTimeout(200);
          await page.screenshot({ path: path.join(ARTIFACTS, "stats-lower.png") });
        },
      },
    ],
  },
];
