// Browser tests of laps that come from the cloud, against the real program linked to the fake
// cloud holding other drivers' laps with real traces: a public, a friend's and a league member's
// lap as reference B, the public and the shared lap pages, and the garage's community setups.
import { LAPS, carSetup } from "../analysisSeed.mjs";
import { assert, invoke, linkedScenario, open, person, received, shot } from "../community.mjs";

const ANN = { handle: "ann", displayName: "Ann Apex" };
const REMOTE = { public: 9001, friend: 9002, league: 9003 };
const REMOTE_MS = { [REMOTE.public]: 63_500, [REMOTE.friend]: 63_800, [REMOTE.league]: 64_100 };
const SLUG = "ann-monza-q";

/** The cloud's laps: copies of the recorded slow lap (its whole trace) under other ids and times. */
async function seedRemote(page, cloud) {
  const detail = await invoke(page, "get_lap", { id: LAPS.slow });
  const copy = (id) => ({ id, driver: ANN, lap: { ...detail, lap: { ...detail.lap, id, lapTimeMs: REMOTE_MS[id] } } });
  const setups = [
    {
      id: "cs1", game: "f1_25", track: "Silverstone", title: "Quali low wing", author: ANN, car: "McLaren",
      createdAt: Date.now() - 3_600_000, notes: "Loose on entry", lapId: REMOTE.public, lapTimeMs: 63_500, setup: carSetup({ rearWing: 3 }),
    },
  ];
  await cloud.remote({ laps: Object.values(REMOTE).map(copy), shared: { [SLUG]: REMOTE.public }, setups });
}

const laptime = (ms) => `1:0${Math.floor(ms / 1000) - 60}.${String(ms % 1000).padStart(3, "0")}`;

async function expectReference(page, note, ms) {
  await page.getByTestId("analysis-ready").waitFor({ timeout: 20_000 });
  const b = page.getByTestId("lap-card-b");
  await b.getByText(laptime(ms)).waitFor({ timeout: 20_000 });
  const text = await b.textContent();
  assert(text.includes(note), `lap B reads ${text}`);
  // Lap B's own trace is drawn: the second line of the speed chart, and the delta chart.
  await page.locator('[data-testid=chart-speed] path[data-series="1"]').waitFor();
  await page.getByTestId("chart-delta").waitFor();
}

const tests = [
  {
    name: "a public, a friend's and a league member's lap load from the cloud as reference B",
    state: { leagues: [{ name: "Thursday Night F1", members: [person("me", "Driver", "driver"), person("u-ann", ANN.displayName, ANN.handle)] }] },
    async run(run, b, { cloud, ids }) {
      const { page } = b;
      await seedRemote(page, cloud);
      for (const [search, note, id, asked] of [
        [`rb=${REMOTE.public}`, ANN.displayName, REMOTE.public, `/api/public/laps/${REMOTE.public}`],
        [`rb=${REMOTE.friend}&fr=1`, "Friend's lap", REMOTE.friend, `/api/friends/laps/${REMOTE.friend}`],
        [`rb=${REMOTE.league}&lg=${ids[0]}`, "League lap", REMOTE.league, `/api/leagues/${ids[0]}/laps/${REMOTE.league}`],
      ]) {
        await open(b, run, `/analysis?a=${LAPS.best}&${search}`);
        await expectReference(page, note, REMOTE_MS[id]);
        assert((await received(cloud, "GET", asked)).length === 1, `${asked} asked ${(await received(cloud, "GET", asked)).length} times`);
      }
      await shot(page, "remote-league-reference");
    },
  },
  {
    name: "the public lap and the shared lap pages open the cloud's lap as lap A",
    async run(run, b, { cloud }) {
      const { page } = b;
      await seedRemote(page, cloud);
      for (const [pagePath, eyebrow] of [
        [`/laps/${REMOTE.public}`, "Leaderboard lap"],
        [`/l/${SLUG}`, "Shared lap"],
      ]) {
        await open(b, run, pagePath);
        await page.getByTestId("analysis-ready").waitFor({ timeout: 20_000 });
        const header = await page.locator(".page-header").first().textContent();
        assert(header.includes(eyebrow), `${pagePath}: the header reads ${header}`);
        await page.getByRole("link", { name: ANN.displayName }).first().waitFor();
        await page.getByTestId("lap-card-a").getByText(laptime(REMOTE_MS[REMOTE.public])).waitFor();
        assert((await page.getByTestId("share").count()) === 0, `${pagePath}: a share button on a lap from the cloud`);
      }
      // A reference chosen on the shared lap page stays on its route, with rb.
      await open(b, run, `/l/${SLUG}?rb=${REMOTE.friend}`);
      await page.getByTestId("lap-card-b").getByText(laptime(REMOTE_MS[REMOTE.friend])).waitFor({ timeout: 20_000 });
      await shot(page, "remote-shared-lap");
      await open(b, run, "/l/no-such-slug");
      await page.getByRole("alert").getByText("This shared lap no longer exists").waitFor({ timeout: 20_000 });
    },
  },
  {
    name: "the garage's community card lists the circuit's shared setups; Compare and the lap link work",
    async run(run, b, { cloud }) {
      const { page } = b;
      await seedRemote(page, cloud);
      await open(b, run, "/setups");
      const card = page.getByTestId("community-card");
      await card.getByText("Quali low wing").waitFor({ timeout: 20_000 });
      await card.getByText(/Ann Apex · McLaren · .* · Loose on entry/).waitFor();
      await card.getByRole("button", { name: "Compare" }).click();
      await card.getByRole("button", { name: "Comparing" }).waitFor();
      await page.getByText(/ vs Quali low wing$/).waitFor();
      const asked = (await cloud.requests()).filter((r) => r.path === "/api/public/setups");
      assert(asked.length === 1 && new URL(asked[0].target, cloud.url).searchParams.get("track") === "Silverstone", `asked ${asked.map((r) => r.target)}`);
      await shot(page, "remote-community-setups");
      await card.getByRole("link", { name: laptime(63_500) }).click();
      await page.getByTestId("analysis-ready").waitFor({ timeout: 20_000 });
      assert(new URL(page.url()).pathname === `/laps/${REMOTE.public}`, page.url());
    },
  },
];

export const scenarios = [linkedScenario("remote laps", tests)];
