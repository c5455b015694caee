// Browser tests of the community pages against the real program and the fake cloud: the public
// boards are read by the page straight from the cloud (cross-origin), the rest through the program.
import { startFakeCloud } from "../fakeCloud.mjs";
import { LAPS, TRACK, analysisSeed } from "../analysisSeed.mjs";
import { assert, boardEntry, invoke, open, shot as picture } from "../community.mjs";
import { textLayoutProblems } from "../layoutCheck.mjs";

const GAME = "forza_motorsport";

const json = (body, status = 200) => ({ status, headers: [["Content-Type", "application/json"]], body: JSON.stringify(body) });
const answer = (a) => ({ status: a.status, headers: a.headers, body: a.body });

async function withCloud(b, run, body) {
  const cloud = await startFakeCloud();
  try {
    await open(b, run, "/settings");
    await invoke(b.page, "set_cloud_url", { url: cloud.url });
    await body(cloud);
  } finally {
    await cloud.stop();
  }
}

const shot = (page, name) => picture(page, `leaderboards-${name}`);

const entry = (rank, lapId, lapTimeMs, name) => ({
  ...boardEntry(rank, lapId, lapTimeMs, "Porsche 911 GT3 R"),
  driver: { handle: name.toLowerCase(), displayName: name },
});

const tests = [
  {
    name: "the board list: empty, then one card per board",
    async run(run, b) {
      await withCloud(b, run, async (cloud) => {
        await open(b, run, "/leaderboards");
        await b.page.getByText("No public laps yet").waitFor();
        await cloud.script(
          "GET /api/public/boards",
          answer(json([
            { game: GAME, track: TRACK, drivers: 3, record: { driver: { displayName: "Ann Apex" }, lapTimeMs: 63_785 } },
            { game: "f1_25", track: "Monza", drivers: 1, record: { driver: { displayName: "Bob" }, lapTimeMs: 80_100 } },
          ])),
          3,
        );
        await open(b, run, "/");
        await open(b, run, "/leaderboards");
        const cards = b.page.getByTestId("board-card");
        await cards.first().waitFor();
        const texts = await cards.allInnerTexts();
        assert(texts.length === 2 && texts[0].includes("3 drivers · record by Ann Apex"), `cards ${texts}`);
        assert(texts[1].includes("1 driver · record by Bob"), texts[1]);
        await shot(b.page, "list");
      });
    },
  },
  {
    name: "one board: no car selection for one car, gaps, and Compare opens the analysis of the personal best",
    async run(run, b) {
      await withCloud(b, run, async (cloud) => {
        await cloud.script(
          "GET /api/public/board",
          answer(json({ entries: [entry(1, 9001, 63_785, "Ann Apex"), entry(2, 9002, 64_297, "Bob Brake"), entry(3, 9003, 65_010, "Cy Curb")], cars: ["Porsche 911 GT3 R"] })),
          3,
        );
        await open(b, run, `/leaderboards?game=${GAME}&track=${encodeURIComponent(TRACK)}`);
        const rows = b.page.getByTestId("board-row");
        await rows.first().waitFor();
        assert((await b.page.getByTestId("car-select").count()) === 0, "a single car shows no selection");
        const gaps = await b.page.getByTestId("gap").allInnerTexts();
        assert(JSON.stringify(gaps) === JSON.stringify(["\u2014", "+0.512", "+1.225"]), `gaps ${gaps}`);
        const compare = rows.nth(1).getByTestId("compare");
        await compare.waitFor();
        await shot(b.page, "board");
        const sent = (await cloud.requests()).filter((r) => r.path === "/api/public/board");
        assert(sent.length >= 1 && !sent[0].headers.some((h) => /^(authorization|cookie):/i.test(h)), "public reads carry no credentials");
        await compare.click();
        await b.page.waitForURL((u) => u.pathname === "/analysis");
        const search = new URL(b.page.url()).searchParams;
        assert(search.get("a") === String(LAPS.best) && search.get("rb") === "9002", b.page.url());
      });
    },
  },
  {
    name: "a board on a circuit without a personal best has no Compare",
    async run(run, b) {
      await withCloud(b, run, async (cloud) => {
        await cloud.script("GET /api/public/board", answer(json({ entries: [entry(1, 9001, 80_000, "Ann")], cars: ["A", "B"] })), 2);
        await open(b, run, "/leaderboards?game=f1_25&track=Nowhere");
        await b.page.getByTestId("board-row").first().waitFor();
        await b.page.getByTestId("car-select").waitFor();
        await b.page.waitForTimeout(300);
        assert((await b.page.getByTestId("compare").count()) === 0, "no Compare without a personal best");
      });
    },
  },
  {
    name: "a driver without rank-1 bests shows Circuit records 0",
    async run(run, b) {
      await withCloud(b, run, async (cloud) => {
        await cloud.script(
          "GET /api/public/drivers/bob",
          answer(json({
            handle: "bob",
            displayName: "Bob Brake",
            laps: 1_284,
            distanceKm: 5_321.4,
            lastActive: Date.now() - 7_200_000,
            bests: [
              { game: GAME, track: TRACK, car: "Porsche 911 GT3 R", rank: 2, drivers: 3, lapId: 9002, lapTimeMs: 64_297, setAt: Date.now() - 7_200_000 },
              { game: "f1_25", track: "Monza", car: "Ferrari", rank: 4, drivers: 11, lapId: 9010, lapTimeMs: 81_234, setAt: Date.now() - 86_400_000 * 3 },
            ],
          })),
        );
        await open(b, run, "/drivers/bob");
        const tile = b.page.getByTestId("records");
        await tile.waitFor();
        const text = await tile.innerText();
        assert(/Circuit records\s*0\s*of 2 circuits/i.test(text), text);
        await shot(b.page, "driver");
      });
    },
  },
  {
    name: "the cloud server down: error panels on the public pages, the rest works",
    async run(run, b) {
      const cloud = await startFakeCloud();
      await open(b, run, "/settings");
      await invoke(b.page, "set_cloud_url", { url: cloud.url });
      await cloud.stop();
      await open(b, run, "/leaderboards");
      await b.page.getByRole("alert").waitFor({ timeout: 20_000 });
      await open(b, run, "/drivers/bob");
      await b.page.getByRole("alert").waitFor({ timeout: 20_000 });
      await open(b, run, "/analysis");
      await b.page.getByRole("heading", { name: "Pick a lap to analyse" }).waitFor();
    },
  },
  {
    name: "not linked: Friends and Leagues say so at once and lead to the cloud card",
    async run(run, b) {
      await withCloud(b, run, async (cloud) => {
        // A real cloud refuses account requests without the user's token.
        await cloud.requireToken("someone-elses-token");
        assert(!(await invoke(b.page, "cloud_status")).connected, "the program is linked");
        for (const [pagePath, apiPath] of [
          ["/friends", "/api/friends"],
          ["/leagues", "/api/leagues"],
        ]) {
          await open(b, run, pagePath);
          const alert = b.page.getByTestId("cloud-problem");
          await alert.waitFor({ timeout: 20_000 });
          assert((await alert.getAttribute("data-kind")) === "not-linked", `${pagePath}: ${await alert.innerText()}`);
          await alert.getByText("You are not linked to a Velomark account", { exact: true }).waitFor();
          assert((await alert.getByTestId("cloud-problem-detail").count()) === 0, `${pagePath}: ${await alert.innerText()}`);
          // Shown after the first refusal: a repeated request would have come before the panel.
          const asked = (await cloud.requests()).filter((r) => r.path === apiPath);
          assert(asked.length === 1, `${pagePath}: ${asked.length} requests to ${apiPath}`);
          assert(!asked[0].headers.some((h) => /^authorization: bearer \S/i.test(h)), `${pagePath} sent a token: ${asked[0].headers}`);
        }
      });
    },
  },
  {
    name: "signed out with the cloud out of reach: words instead of raw errors, and a way to the cloud card",
    async run(run, b) {
      const { page } = b;
      const cloud = await startFakeCloud();
      const gone = cloud.url; // nothing answers there once it has stopped
      await cloud.stop();
      await open(b, run, "/settings");
      await invoke(page, "set_cloud_url", { url: gone });
      for (const [pagePath, title, kind] of [
        ["/friends", "You are not linked to a Velomark account", "not-linked"],
        ["/leagues", "You are not linked to a Velomark account", "not-linked"],
        ["/leaderboards", "The cloud can't be reached — check your connection", "offline"],
      ]) {
        await open(b, run, pagePath);
        const problem = page.getByTestId("cloud-problem");
        await problem.waitFor({ timeout: 20_000 });
        await problem.getByText(title, { exact: true }).waitFor();
        assert((await problem.getAttribute("data-kind")) === kind, `${pagePath}: ${await problem.innerText()}`);
        const text = await problem.innerText();
        // The technical text is a detail line at most, never the message itself.
        assert(!text.startsWith("can't reach the cloud") && !text.startsWith("Failed to fetch"), `${pagePath}: ${text}`);
        await shot(page, `cloud-problem${pagePath.replace("/", "-")}`);
      }
      assert((await page.getByTestId("cloud-problem-detail").innerText()) === "Failed to fetch", "the detail line");
      await open(b, run, "/friends");
      await page.getByTestId("cloud-problem").getByRole("link", { name: "Link your account in Settings" }).click();
      await page.getByTestId("cloud-card").getByRole("button", { name: "Link account" }).waitFor();
      assert(new URL(page.url()).pathname === "/settings", page.url());
      const box = await page.getByTestId("cloud-card").boundingBox();
      assert(box && box.y >= 0 && box.y < 900, `the cloud card is not in view: ${JSON.stringify(box)}`);
    },
  },
  {
    name: "a hostile cloud: names with direction overrides read as written, a megabyte name and 1e308 stay inside their cards",
    async run(run, b) {
      const { page } = b;
      // "\u202Enimda" draws as "admin" when its override reaches the page.
      const posing = "\u202Enimda\u202C";
      const huge = "W".repeat(1 << 20);
      await withCloud(b, run, async (cloud) => {
        await cloud.script(
          "GET /api/public/boards",
          answer(json([
            { game: GAME, track: TRACK, drivers: 1e308, record: { driver: { displayName: posing }, lapTimeMs: 63_785 } },
            { game: "f1_25", track: huge, drivers: 2, record: { driver: { displayName: huge }, lapTimeMs: 80_100 } },
          ])),
        );
        await cloud.script(
          "GET /api/public/drivers/*",
          answer(json({ handle: "evil", displayName: huge, laps: 1e308, distanceKm: 1e308, lastActive: Date.now(), bests: [] })),
          2,
        );
        await open(b, run, "/leaderboards");
        const cards = page.getByTestId("board-card");
        await cards.nth(1).waitFor();
        const text = await page.locator("main").textContent();
        assert(!/[\u202A-\u202E\u2066-\u2069]/.test(text), "a direction override reaches the page");
        const isolated = await cards.first().getByText("nimda").evaluate((el) => getComputedStyle(el).unicodeBidi);
        assert(isolated === "isolate", `the name is not isolated: ${isolated}`);
        assert(text.length < 10_000, `the page holds ${text.length} characters of cloud text`);
        let problems = await textLayoutProblems(page);
        assert(problems.length === 0, `board list: ${problems.join("\n")}`);
        await shot(page, "hostile-boards");

        await open(b, run, "/drivers/evil");
        await page.getByText("Laps driven").waitFor({ timeout: 20_000 });
        problems = await textLayoutProblems(page);
        assert(problems.length === 0, `driver page: ${problems.join("\n")}`);
        const laps = await page.locator(".stat-value").first().innerText();
        assert(laps.length <= 12, `laps driven reads ${laps}`);
        await shot(page, "hostile-driver");
      });
    },
  },
  {
    name: "a board of 3,000 entries draws what is on screen and finds the last entry by scrolling, with its row number and gap",
    async run(run, b) {
      await withCloud(b, run, async (cloud) => {
        const entries = Array.from({ length: 3000 }, (_, i) => entry(i + 1, 20_000 + i, 63_785 + i * 10, `Driver ${i + 1}`));
        await cloud.script("GET /api/public/board", answer(json({ entries, cars: ["Porsche 911 GT3 R"] })), 3);
        await open(b, run, `/leaderboards?game=${GAME}&track=${encodeURIComponent(TRACK)}`);
        const { page } = b;
        const rows = page.getByTestId("board-row");
        await rows.first().waitFor();
        const drawn = await rows.count();
        assert(drawn > 5 && drawn < 120, `${drawn} of 3000 rows drawn`);
        assert((await page.getByRole("table").getAttribute("aria-rowcount")) === "3001", "the table's row count");
        const last = page.getByRole("row").filter({ hasText: "Driver 3000" });
        for (let screens = 0; screens < 400 && !(await last.count()); screens++) {
          await page.evaluate(() => {
            const m = document.querySelector("main");
            m.scrollTop += m.clientHeight;
          });
          await page.waitForTimeout(50);
        }
        assert((await last.getAttribute("aria-rowindex")) === "3001", `last row index ${await last.getAttribute("aria-rowindex")}`);
        assert((await last.getByTestId("gap").innerText()).trim() === "+29.990", `gap ${await last.getByTestId("gap").innerText()}`);
        assert((await rows.count()) < 120, "scrolling drew the rows it passed");
        await shot(page, "long-board-end");
      });
    },
  },
];

export const scenarios = [{ label: "leaderboards", tests, seed: () => analysisSeed(), targets: ["program"] }];
