// Browser tests of the session list and the session page, against the real program.
import { execFileSync } from "node:child_process";
import { mkdirSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { fixture, readCapture, repoRoot, sendPackets, Skip } from "../harness.mjs";
import { DAY, SETUP, makeLap, realTrace, seedOf, slowerBetween } from "../sessionSeeds.mjs";

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function open(b, run, pagePath) {
  await b.page.goto(`${run.origin}${pagePath}#key=${run.key}`);
  await b.page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
}

function findDb(dir) {
  for (const e of readdirSync(dir)) {
    const p = path.join(dir, e);
    if (e === "velomark.sqlite") return p;
    if (statSync(p).isDirectory()) {
      const f = findDb(p);
      if (f) return f;
    }
  }
  return null;
}

/** One value from the program's database (read while it runs; WAL allows it). */
function sql(run, query) {
  return execFileSync("sqlite3", [findDb(run.dirs.data), query], { encoding: "utf8" }).trim();
}

async function screenshot(page, name) {
  const dir = path.join(repoRoot, "build", "artifacts");
  mkdirSync(dir, { recursive: true });
  await page.waitForTimeout(400); // let charts finish their first layout
  await page.screenshot({ path: path.join(dir, `${name}.png`), fullPage: false });
}

/** Consecutive ids from `first` on. */
function counter(first) {
  let next = first;
  return () => next++;
}

const text = (locator) => locator.innerText().then((s) => s.trim());

// ------------------------------------------------------------------ the list

function listSeed() {
  const now = Date.now();
  // Noon three days ago (the tests run in UTC): the two sessions an hour apart share their day
  // whatever the time of the run.
  const threeDaysAgo = new Date(now - 3 * DAY).setUTCHours(12, 0, 0, 0);
  const trace = realTrace();
  const sessions = [
    { id: 1, game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", startedAt: now - 60_000, updatedAt: now - 30_000 },
    { id: 2, game: "acc", track: "Monza", car: "Ferrari 296 GT3", sessionType: "Practice", startedAt: now - DAY, updatedAt: now - DAY + 600_000 },
    { id: 3, game: "forza_horizon", track: "Goliath", car: "Toyota GR Supra", sessionType: "Point-to-point", startedAt: threeDaysAgo, updatedAt: threeDaysAgo + 400_000 },
    { id: 4, game: "f1_24", track: "Monza", car: "Red Bull Racing", sessionType: "Race", startedAt: threeDaysAgo - 3_600_000, updatedAt: threeDaysAgo },
    { id: 5, game: "f1_25", track: "Silverstone", car: "McLaren <b>B</b>", sessionType: "Time Trial", startedAt: now - 5 * DAY, updatedAt: now - 5 * DAY + 600_000 },
  ];
  const ids = counter(1);
  const built = [
    makeLap(ids(), 1, 1, trace, { lapTimeMs: 88_000 }),
    makeLap(ids(), 1, 2, trace, { lapTimeMs: 88_500 }),
    makeLap(ids(), 1, 3, trace, { lapTimeMs: 95_000, kind: "in" }),
    makeLap(ids(), 2, 1, trace, { lapTimeMs: 108_600 }),
    makeLap(ids(), 2, 2, trace, { lapTimeMs: 108_900 }),
    makeLap(ids(), 3, 1, trace, { lapTimeMs: 151_234, kind: "sprint", topSpeedKph: 243.6 }),
    makeLap(ids(), 4, 1, trace, { lapTimeMs: 81_300 }),
    makeLap(ids(), 4, 2, trace, { lapTimeMs: 81_900 }),
    makeLap(ids(), 5, 1, trace, { lapTimeMs: 89_000 }),
    makeLap(ids(), 5, 2, trace, { lapTimeMs: 89_200 }),
  ];
  return seedOf(sessions, built);
}

async function counts(page) {
  return text(page.getByTestId("list-counts"));
}

async function waitCounts(page, want) {
  await page.waitForFunction(
    (w) => document.querySelector("[data-testid=list-counts]")?.textContent?.trim() === w,
    want,
    { timeout: 15_000 },
  ).catch(async () => {
    throw new Error(`counts: ${await counts(page)}, want ${want}`);
  });
}

const listTests = [
  {
    name: "the list shows counts, day groups, personal-best trophies and filters",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/sessions");
      await waitCounts(page, "5 sessions · 9 laps");
      const labels = await page.locator("[data-testid=day-group] .day-label").allTextContents();
      assert(labels.length === 4 && labels[0] === "Today" && labels[1] === "Yesterday", `groups ${labels}`);
      assert(/^[A-Z][a-z]+day, [A-Z][a-z]+ \d{1,2}$/.test(labels[2]), `long day label ${labels[2]}`);

      const row = (id) => page.locator(`[data-testid=session-row][data-session-id="${id}"]`);
      // Session 1 holds the Silverstone best; session 5 is slower at the same track.
      await row(1).getByTestId("pb-time").getByText("1:28.000").waitFor();
      assert((await row(5).getByTestId("pb-time").count()) === 0, "a slower session has the trophy");
      assert((await row(4).getByTestId("pb-time").count()) === 1, "the F1 24 Monza best lacks its trophy");
      assert((await text(row(3).getByTestId("laps-cell"))) === "\u2014", "point-to-point laps");
      // A car name from a game is text, not markup.
      await row(5).getByText("McLaren <b>B</b>").waitFor();

      await page.getByLabel("Game").selectOption({ label: "F1 25" });
      await waitCounts(page, "2 sessions · 5 laps");
      const circuits = await page.getByLabel("Circuit").locator("option").allInnerTexts();
      assert(JSON.stringify(circuits) === '["All circuits","Silverstone"]', `circuits of F1 25: ${circuits}`);
      await page.getByLabel("Circuit").selectOption("Silverstone");
      await page.getByLabel("Game").selectOption({ label: "Assetto Corsa Competizione" });
      assert((await page.getByLabel("Circuit").inputValue()) === "", "choosing a game keeps the circuit");
      await waitCounts(page, "1 sessions · 2 laps");
      await page.getByRole("button", { name: "Clear" }).click();
      await waitCounts(page, "5 sessions · 9 laps");
      assert((await page.getByRole("button", { name: "Clear" }).count()) === 0, "Clear stays without filters");

      await page.getByLabel("Search sessions").fill("  FERRARI ");
      await waitCounts(page, "1 sessions · 2 laps");
      await page.getByLabel("Search sessions").fill("nürburgring");
      await page.getByText("No sessions match these filters").waitFor();
      await page.getByRole("button", { name: "Clear" }).click();
      await waitCounts(page, "5 sessions · 9 laps");
      await screenshot(page, "sessions-list");
    },
  },
  {
    name: "a point-to-point session opens the point-to-point view",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/sessions");
      await page.locator('[data-testid=session-row][data-session-id="3"]').click();
      const view = page.getByTestId("sprint-view");
      await view.getByRole("heading", { name: "Goliath" }).waitFor();
      await view.getByText("Finish unconfirmed by Horizon").waitFor();
      const facts = await text(view.getByTestId("sprint-facts"));
      assert(facts === "2:31.234 · 2.79 km · 244 km/h top speed", `sprint facts: ${facts}`);
      const href = await view.getByRole("link", { name: "Analyse telemetry" }).getAttribute("href");
      assert(href === "/analysis?a=6", `analyse link ${href}`);
      await view.locator("svg path").first().waitFor();
      await screenshot(page, "sessions-sprint");
    },
  },
  {
    name: "confirming Delete session lands on /sessions and removes it from the database",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/sessions/5");
      await page.getByTestId("session-title").waitFor();
      await page.getByRole("button", { name: "Delete session" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Cancel" }).click();
      assert(sql(run, "SELECT COUNT(*) FROM sessions WHERE id = 5") === "1", "dismissing deleted the session");
      await page.getByRole("button", { name: "Delete session" }).click();
      await page.getByRole("alertdialog").getByText("Delete this session and all of its laps? This cannot be undone.").waitFor();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete session" }).click();
      await page.waitForURL((u) => u.pathname === "/sessions");
      await waitCounts(page, "4 sessions · 7 laps");
      assert((await page.locator('[data-testid=session-row][data-session-id="5"]').count()) === 0, "the row stays");
      assert(sql(run, "SELECT COUNT(*) FROM sessions WHERE id = 5") === "0", "the session stays in the database");
      assert(sql(run, "SELECT COUNT(*) FROM laps WHERE session_id = 5") === "0", "its laps stay in the database");
    },
  },
  {
    name: "a lap recorded over UDP while the list is open appears without a reload",
    async run(run, b) {
      const file = fixture("fm7-dash-311-one-lap.xvcap");
      if (!file) throw new Skip("the Forza fixture is missing");
      const { page } = b;
      await open(b, run, "/sessions");
      await waitCounts(page, "4 sessions · 7 laps");
      await sendPackets(run.ports[0], readCapture(file));
      await waitCounts(page, "5 sessions · 8 laps");
      await page.getByText("Car #3213 - X 834").waitFor();
    },
  },
];

// ------------------------------------------------------------------ one session

/** Lap ids of the main session, by lap number. */
const MAIN = { id: 20, lapIds: {} };
/** An ACC session: fuel in litres, compounds in the game's own words. */
const ACC_SESSION = 23;

function pageSeed() {
  const now = Date.now();
  const base = realTrace();
  const sessions = [
    { id: 20, game: "f1_25", track: "Spielberg", car: "McLaren", sessionType: "Time Trial", startedAt: now - 7_200_000, updatedAt: now - 3_600_000 },
    { id: 21, game: "f1_25", track: "Monaco", car: "Ferrari", sessionType: "Practice 1", startedAt: now - DAY, updatedAt: now - DAY + 100_000 },
    { id: 22, game: "forza_motorsport", track: "Suzuka Circuit", car: "Porsche 911 GT3 RS", sessionType: "Race", startedAt: now - 2 * DAY, updatedAt: now - 2 * DAY + 100_000 },
    { id: ACC_SESSION, game: "acc", track: "Monza", car: "Ferrari 296 GT3", sessionType: "Practice", startedAt: now - 3 * DAY, updatedAt: now - 3 * DAY + 300_000 },
  ];
  const ids = counter(100);
  const built = [];
  // Session 20: an out lap, then eight flying laps that vary in the second and last corners; lap 4 invalid.
  const slowT2 = [0, 0.01, 0.035, 0.02, 0.05, 0.015, 0.03, 0.025, 0.04];
  const slowT4 = [0, 0.004, 0.0, 0.01, 0.002, 0.006, 0.012, 0.003, 0.008];
  for (let n = 1; n <= 9; n++) {
    const tr = slowerBetween(slowerBetween(base, 1100, 1300, slowT2[n - 1]), 1906.8, 2359.9, slowT4[n - 1]);
    const stint2 = n >= 6;
    const lapId = ids();
    MAIN.lapIds[n] = lapId;
    built.push(
      makeLap(lapId, 20, n, tr, {
        kind: n === 1 ? "out" : "flying",
        lapTimeMs: n === 1 ? tr.t[tr.t.length - 1] + 9_000 : undefined,
        valid: n !== 4,
        createdAt: now - 7_000_000 + n * 70_000,
        tyreCompound: stint2 ? "Soft" : "Medium",
        tyreAge: stint2 ? n - 6 : n - 1,
        fuelStart: 20 - (n - 1) * 1.7,
        fuelEnd: 20 - n * 1.7,
        tyreWear: stint2 ? [n - 5, n - 4.6, n - 5.4, n - 5.1].map((w) => w * 2.1) : [n, n + 0.4, n - 0.3, n + 0.2].map((w) => w * 1.6),
        setup: SETUP,
      }),
    );
  }
  built.push(makeLap(ids(), 20, 2, base, { source: "rival", driver: "<img src=x onerror=alert(1)>", lapTimeMs: 63_900 }));
  built.push(makeLap(ids(), 20, 2, base, { source: "pb_ghost", lapTimeMs: 64_100 }));
  // Session 21: only invalid laps.
  for (let n = 1; n <= 3; n++) built.push(makeLap(ids(), 21, n, base, { valid: false, lapTimeMs: 70_000 + n * 100 }));
  // Session 22: two valid flying laps.
  built.push(makeLap(ids(), 22, 1, base));
  built.push(makeLap(ids(), 22, 2, slowerBetween(base, 1100, 1300, 0.02)));
  // Session 23: lap 1 is fastest in every segment, so it is level with the theoretical best.
  const accLaps = [
    [base, "dry_compound"],
    [slowerBetween(base, 1100, 1300, 0.02), "dry_compound"],
    [slowerBetween(base, 1906.8, 2359.9, 0.01), "wet_compound"],
  ];
  accLaps.forEach(([tr, tyreCompound], k) =>
    built.push(makeLap(ids(), ACC_SESSION, k + 1, tr, { tyreCompound, fuelStart: 60 - k * 2.85, fuelEnd: 60 - (k + 1) * 2.85 })),
  );
  return seedOf(sessions, built);
}

/** Opens the main seeded session; answers a locator of a lap's row by its number. */
async function openMainSession(b, run) {
  await open(b, run, `/sessions/${MAIN.id}`);
  const row = (n) => b.page.locator(`[data-testid=lap-row][data-lap-number="${n}"]`);
  await row(3).waitFor();
  return row;
}

/**
 * How often each lap was asked for over every connection the page opens: `whole` by id, and
 * `measured` by id for asks of only the channels the page measures.
 */
function watchLapRequests(page) {
  const asked = { whole: new Map(), measured: new Map(), other: [] };
  const count = (f) => {
    const m = JSON.parse(String(f.payload));
    if (m.cmd !== "get_lap") return;
    const channels = JSON.stringify(m.args.channels);
    const into = m.args.channels === undefined ? asked.whole : channels === '["d","t","speed","throttle","brake"]' ? asked.measured : null;
    if (into) into.set(m.args.id, (into.get(m.args.id) ?? 0) + 1);
    else asked.other.push(m.args);
  };
  page.on("websocket", (ws) => ws.on("framesent", count));
  return asked;
}

const pageTests = [
  {
    name: "ticking laps 3, 5 and 7 leaves A = 5 and B = 7, and Compare laps opens the analysis",
    async run(run, b) {
      const { page } = b;
      const row = await openMainSession(b, run);
      assert((await page.getByRole("button", { name: "Analyse lap" }).isEnabled()) === true, "analyse is off with a focused lap");
      for (const n of [3, 5, 7]) await row(n).getByLabel("Select for analysis").check();
      assert((await row(3).getByLabel("Select for analysis").isChecked()) === false, "lap 3 stays ticked");
      assert((await text(row(5).locator(".tick"))) === "A", "lap 5 is not A");
      assert((await text(row(7).locator(".tick"))) === "B", "lap 7 is not B");
      await page.getByRole("button", { name: "Compare laps" }).click();
      await page.waitForURL((u) => u.pathname === "/analysis");
      const u = new URL(page.url());
      assert(u.search === `?a=${MAIN.lapIds[5]}&b=${MAIN.lapIds[7]}`, `analysis address ${u.search}`);
    },
  },
  {
    name: "clicking a lap's point in Session laps focuses that lap; hovering shows its time",
    async run(run, b) {
      const { page } = b;
      const row = await openMainSession(b, run);
      const point = page.locator(`[data-testid=lap-point][data-lap-id="${MAIN.lapIds[5]}"]`);
      await point.hover();
      const tip = page.getByTestId("lap-chart").locator(".chart-tip");
      await tip.getByText(/^Lap time : 1:0\d\.\d{3}$/).waitFor();
      assert((await text(tip)).startsWith("L5"), `tooltip: ${await text(tip)}`);
      await point.click();
      await page.getByTestId("chip-focus").getByText(/^Lap 5 · /).waitFor();
      await page.waitForFunction(() => document.querySelector('[data-testid=lap-row][data-lap-number="5"]')?.classList.contains("focused"));
      assert((await row(5).getAttribute("class")).includes("focused"), "lap 5's row carries no focus mark");
      await page.getByTestId("track-card").getByText(/^Lap 5 vs theoretical best/).waitFor({ timeout: 20_000 });
      assert((await point.getAttribute("data-focused")) === "", "lap 5's point is not drawn as focused");
      assert((await page.locator("[data-testid=lap-point][data-focused]").count()) === 1, "more than one focused point");
    },
  },
  {
    name: "the session page shows theoretical best, consistency, stints, wear, ghosts and segments, measuring each lap once and reading the drawn one whole once",
    async run(run, b) {
      const { page } = b;
      const asked = watchLapRequests(page);
      await open(b, run, `/sessions/${MAIN.id}`);
      await page.getByTestId("segments-card").waitFor({ timeout: 20_000 });
      const chip = await text(page.getByTestId("chip-theoretical"));
      assert(/^Theoretical best · 1:0\d\.\d{3}$/.test(chip), `theoretical chip: ${chip}`);
      // Lap 4 is invalid and hidden: eight rows, the switch counts one.
      assert((await page.getByTestId("lap-row").count()) === 8, "shown laps");
      await page.getByText("Show invalid laps (1)").waitFor();
      const consistency = page.getByTestId("consistency-card");
      await consistency.getByText("Your best in every corner").waitFor({ timeout: 20_000 });
      await consistency.getByText(/^7 valid flying laps · lap time spread ±\d\.\d{3} s$/).waitFor();
      assert((await consistency.getByTestId("consistency-row").count()) === 4, "four corners");
      const first = await text(consistency.getByTestId("consistency-row").first().locator("td").first());
      assert(first === "T2", `least consistent corner: ${first}`);
      assert((await page.getByTestId("stint").count()) === 2, "two stints");
      await page.getByTestId("wear-card").getByText("Front left").waitFor();
      const ghosts = page.getByTestId("ghosts-card");
      await ghosts.getByText("<img src=x onerror=alert(1)>").waitFor();
      await ghosts.getByText("Leaderboard rival").waitFor();
      await ghosts.getByText("PB ghost").waitFor();
      assert((await page.getByTestId("segment-row").count()) === 4, "four segments");
      await page.getByTestId("track-card").getByText(/^Lap \d vs theoretical best · time lost per segment$/).waitFor();
      // The laps' traces were read and measured off the page's thread.
      assert(page.workers().some((w) => /lapReader/.test(w.url())), `lap reader worker: ${page.workers().map((w) => w.url())}`);
      await page.getByTestId("track-card").locator("svg path").first().waitFor();
      // Every shown lap measured once from its measured channels alone; only the drawn one read whole, once.
      const counts = JSON.stringify({ whole: [...asked.whole], measured: [...asked.measured], other: asked.other });
      assert(asked.measured.size === 8 && [...asked.measured.values()].every((n) => n === 1), `get_lap per lap id: ${counts}`);
      assert(asked.whole.size === 1 && [...asked.whole.values()][0] === 1 && asked.other.length === 0, `get_lap per lap id: ${counts}`);
      await page.getByTestId("segment-row").nth(1).hover();
      await screenshot(page, "sessions-session");
      // The main area scrolls on its own: a tall window shows the whole page for review.
      await page.setViewportSize({ width: 1440, height: 2900 });
      await screenshot(page, "sessions-session-tall");
      await page.setViewportSize({ width: 1440, height: 900 });
      // Segment 2's best belongs to the fastest lap; the focused lap is that lap, so no b.
      await page.getByTestId("segment-row").nth(1).getByRole("button", { name: "Analyse" }).click();
      await page.waitForURL((u) => u.pathname === "/analysis");
      const u = new URL(page.url());
      assert(u.searchParams.get("corner") === "1" && u.searchParams.get("a") !== null, `segment analyse ${u.search}`);
    },
  },
  {
    name: "showing and hiding invalid laps keeps the theoretical best and the segments on screen until the new ones are worked out",
    async run(run, b) {
      const { page } = b;
      await open(b, run, `/sessions/${MAIN.id}`);
      await page.getByTestId("segments-card").waitFor({ timeout: 20_000 });
      const before = await text(page.getByTestId("chip-theoretical"));
      assert(/^Theoretical best · 1:0\d\.\d{3}$/.test(before), `theoretical chip: ${before}`);
      // Every change the page makes from here on is checked for a blank chip or a missing card.
      await page.evaluate(() => {
        const blanks = (window.__blanks = []);
        new MutationObserver(() => {
          const chip = document.querySelector("[data-testid=chip-theoretical]")?.textContent ?? "no chip";
          if (chip.includes("--:--.---") || chip === "no chip") blanks.push(chip);
          if (!document.querySelector("[data-testid=segments-card]")) blanks.push("no segments card");
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await page.getByText("Show invalid laps (1)").click();
      await page.getByText(/^Theoretical best \(incl\. invalid\) · 1:0\d\.\d{3}$/).waitFor();
      assert((await page.getByTestId("lap-row").count()) === 9, "the invalid lap is not shown");
      await page.locator('[data-testid=lap-row][data-lap-number="4"]').click();
      await page.getByTestId("chip-focus").getByText(/^Lap 4 · /).waitFor();
      await page.getByTestId("segment-row").first().waitFor();
      await page.evaluate(() => (document.querySelector("main").scrollTop = 0));
      await screenshot(page, "sessions-invalid-shown");
      await page.getByText("Show invalid laps (1)").click();
      await page.getByText(/^Theoretical best · 1:0\d\.\d{3}$/).waitFor();
      assert((await page.getByTestId("lap-row").count()) === 8, "the invalid lap stays");
      const blanks = await page.evaluate(() => window.__blanks);
      assert(blanks.length === 0, `blank while working out again: ${blanks.slice(0, 5)}`);
      assert((await text(page.getByTestId("chip-theoretical"))) === before, "hiding the invalid lap again changed the theoretical best");
    },
  },
  {
    name: "a session with only invalid laps says so and shows them on request",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/sessions/21");
      await page.getByText("All recorded laps are invalid. Turn on Show invalid laps to review them.").waitFor();
      const chip = await text(page.getByTestId("chip-theoretical"));
      assert(chip === "Theoretical best · --:--.---", `theoretical chip: ${chip}`);
      await page.getByText("Show invalid laps (3)").click();
      await page.locator("[data-testid=lap-row]").nth(2).waitFor();
      assert((await page.getByTestId("lap-row").count()) === 3, "invalid laps shown");
      await page.getByText("Theoretical best (incl. invalid)", { exact: false }).waitFor();
    },
  },
  {
    name: "two valid flying laps show no consistency card; dismissing Delete lap keeps the lap",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/sessions/22");
      await page.getByTestId("segments-card").waitFor({ timeout: 20_000 });
      assert((await page.getByTestId("consistency-card").count()) === 0, "a consistency card with two laps");
      assert((await page.getByText("Consistency", { exact: true }).count()) === 1, "only the stats row says Consistency");
      const row = page.locator('[data-testid=lap-row][data-lap-number="2"]');
      await row.hover();
      await row.getByRole("button", { name: "Delete lap" }).click();
      await page.getByRole("alertdialog").getByText("Delete lap 2?").waitFor();
      await page.keyboard.press("Escape");
      await page.getByRole("alertdialog").waitFor({ state: "detached" });
      assert((await page.getByTestId("lap-row").count()) === 2, "the lap left the table");
      assert(sql(run, "SELECT COUNT(*) FROM laps WHERE session_id = 22") === "2", "the lap left the database");
      await row.hover();
      await row.getByRole("button", { name: "Delete lap" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete lap" }).click();
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=lap-row]").length === 1);
      assert(sql(run, "SELECT COUNT(*) FROM laps WHERE session_id = 22") === "1", "the confirmed lap stays");
    },
  },
  {
    name: "an ACC session shows fuel in litres, its compounds as Dry and Wet, and a lap level with the theoretical best as ±0.000 in grey",
    async run(run, b) {
      const { page } = b;
      await open(b, run, `/sessions/${ACC_SESSION}`);
      await page.getByTestId("segments-card").waitFor({ timeout: 20_000 });
      const row = (n) => page.locator(`[data-testid=lap-row][data-lap-number="${n}"]`);
      const diff = row(1).locator("td").nth(3);
      assert((await text(diff)) === "\u00b10.000", `lap 1 diff: ${await text(diff)}`);
      assert((await diff.getAttribute("class")).includes("muted"), `lap 1 diff style: ${await diff.getAttribute("class")}`);
      assert((await text(row(2).locator("td").nth(3))).startsWith("+"), "lap 2 is not behind");
      const focus = page.getByTestId("focus-card");
      const focusDiff = focus.locator(".focus-diff");
      assert((await text(focusDiff)) === "\u00b10.000", `focused lap diff: ${await text(focusDiff)}`);
      assert(!(await focusDiff.getAttribute("class")).includes("text-bad"), "a zero difference in red");
      await focus.getByText("2.85 L", { exact: true }).waitFor();
      const fastest = await text(page.getByTestId("stats-table").locator("tbody tr").first());
      assert(fastest.endsWith("\u00b10.000"), `fastest lap row: ${fastest}`);
      await row(1).getByText("2.85 L", { exact: true }).waitFor();
      const stints = page.getByTestId("stint");
      assert((await stints.count()) === 2, "two stints");
      await stints.nth(0).getByText("Dry · laps 1–2").waitFor();
      await stints.nth(1).getByText("Wet · laps 3–3").waitFor();
      await stints.nth(0).getByText("2.85 L", { exact: true }).waitFor();
      assert((await row(3).getByLabel("Wet", { exact: true }).count()) === 1, "lap 3's badge is not Wet");
      const all = await page.getByTestId("session-page").innerText();
      assert(!/dry_compound|wet_compound|\d %/.test(all), "a game word or a per-cent fuel on the page");
      await page.setViewportSize({ width: 1440, height: 2000 });
      await screenshot(page, "sessions-acc");
    },
  },
  {
    name: "missing and malformed session ids show the not-found text",
    async run(run, b) {
      const { page } = b;
      const sent = [];
      page.on("websocket", (ws) => ws.on("framesent", (f) => sent.push(String(f.payload))));
      await open(b, run, "/sessions/999999");
      await page.getByText("Session 999999 not found").waitFor();
      await open(b, run, "/sessions/abc");
      await page.getByText("Session abc not found").waitFor();
      await page.waitForTimeout(300);
      assert(!sent.some((s) => /NaN|"abc"/.test(s)), `a request carried the bad id: ${sent.filter((s) => /get_session/.test(s))}`);
    },
  },
  {
    name: "deleting a ticked lap takes it out of the ticks: the other lap becomes A alone",
    async run(run, b) {
      const { page } = b;
      const row = await openMainSession(b, run);
      for (const n of [2, 3]) await row(n).getByLabel("Select for analysis").check();
      await page.getByRole("button", { name: "Compare laps" }).waitFor();
      await row(2).hover();
      await row(2).getByRole("button", { name: "Delete lap" }).click();
      await page.getByRole("alertdialog").getByRole("button", { name: "Delete lap" }).click();
      await row(2).waitFor({ state: "detached" });
      await page.getByRole("button", { name: "Analyse lap" }).waitFor();
      assert((await page.getByRole("button", { name: "Compare laps" }).count()) === 0, "still offers Compare laps");
      assert((await text(row(3).locator(".tick"))) === "A", `lap 3 reads ${await text(row(3).locator(".tick"))}`);
      await page.getByRole("button", { name: "Analyse lap" }).click();
      await page.waitForURL((u) => u.pathname === "/analysis");
      assert(new URL(page.url()).search === `?a=${MAIN.lapIds[3]}`, `analysis address ${new URL(page.url()).search}`);
      await page.getByTestId("analysis-ready").waitFor();
      assert(!(await page.locator("body").innerText()).includes("not found"), "the analysis could not find a lap");
    },
  },
];

// The next midnight (the tests run in UTC), and one session an hour before it.
const MIDNIGHT = (() => {
  const d = new Date();
  d.setUTCHours(24, 0, 0, 0);
  return d.getTime();
})();

const midnightSeed = () =>
  seedOf([{ id: 40, game: "f1_25", track: "Monza", car: "Ferrari", sessionType: "Race", startedAt: MIDNIGHT - 3_600_000, updatedAt: MIDNIGHT - 3_000_000 }], []);

const midnightTests = [
  {
    name: "the day labels move on at midnight while the list stays open",
    async run(run, b) {
      const { page } = b;
      await page.clock.install({ time: MIDNIGHT - 30_000 });
      await open(b, run, "/sessions");
      const label = page.getByTestId("day-group").locator(".day-label");
      await label.getByText("Today", { exact: true }).waitFor();
      await page.clock.runFor(60_000);
      await label.getByText("Yesterday", { exact: true }).waitFor();
    },
  },
];

// ------------------------------------------------------------------ a long list

const LONG_LIST = 600;

/** 600 sessions, two a day on the days before today (the later one first), one lap each. */
function longListSeed() {
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const sessions = [];
  for (let id = 1; id <= LONG_LIST; id++) {
    const j = LONG_LIST - id; // 0 for the newest
    const startedAt = midnight.getTime() - (Math.floor(j / 2) + 1) * DAY + (j % 2 ? 8 : 14) * 3_600_000;
    sessions.push({ id, game: "f1_25", track: `Track ${id}`, car: "McLaren", sessionType: "Race", startedAt, updatedAt: startedAt + 600_000 });
  }
  const real = realTrace();
  const trace = Object.fromEntries(Object.entries(real).map(([k, v]) => [k, v.slice(0, 20)])); // the list reads no trace
  return seedOf(sessions, sessions.map((x) => makeLap(x.id, x.id, 1, trace, { lapTimeMs: 90_000 + x.id, createdAt: x.startedAt + 300_000 })));
}

const mainTop = (page) => page.evaluate(() => document.querySelector("main").scrollTop);

/** Scrolls the main area down a screen at a time until the row shows; answers how many screens it took. */
async function scrollToRow(page, row) {
  for (let screens = 0; screens < 400; screens++) {
    if (await row.count()) return screens;
    await page.evaluate(() => {
      const m = document.querySelector("main");
      m.scrollTop += m.clientHeight;
    });
    await page.waitForTimeout(50);
  }
  throw new Error("the row never showed");
}

const longListTests = [
  {
    name: "a long list draws what is on screen, finds any session by scrolling, keeps row numbers and Tab order, and back returns to the same place",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/sessions");
      await waitCounts(page, `${LONG_LIST} sessions · ${LONG_LIST} laps`);
      const rows = page.getByTestId("session-row");
      await rows.first().waitFor();
      const drawn = await rows.count();
      assert(drawn > 5 && drawn < 100, `${drawn} of ${LONG_LIST} rows drawn`);

      // The oldest session is the second of its day: its table says 2 sessions and a column row.
      const oldest = page.locator('[data-testid=session-row][data-session-id="1"]');
      assert((await scrollToRow(page, oldest)) > 10, "the oldest session was drawn without scrolling");
      assert((await oldest.getAttribute("aria-rowindex")) === "3", `row index ${await oldest.getAttribute("aria-rowindex")}`);
      const table = oldest.locator("xpath=ancestor::table");
      assert((await table.getAttribute("aria-rowcount")) === "3", `row count ${await table.getAttribute("aria-rowcount")}`);
      assert((await rows.count()) < 100, "scrolling drew the rows it passed");
      await screenshot(page, "sessions-long-list-end");

      // Tab walks the sessions in list order, past the rows drawn at first.
      await page.evaluate(() => (document.querySelector("main").scrollTop = 0));
      await page.locator('[data-testid=session-row][data-session-id="600"]').focus();
      for (let id = 599; id >= 560; id--) {
        await page.keyboard.press("Tab");
        const at = await page.evaluate(() => document.activeElement?.getAttribute("data-session-id"));
        assert(at === String(id), `Tab reached session ${at}, want ${id}`);
      }

      // Opening a session and coming back shows the list where it was left.
      await page.evaluate(() => (document.querySelector("main").scrollTop = 30_000));
      await page.waitForTimeout(200);
      const left = await mainTop(page);
      // A row in the middle of the screen (a drawn row beyond the screen's edge would be scrolled to first).
      const id = await page.evaluate(() => {
        const r = document.querySelector("main").getBoundingClientRect();
        return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest("[data-session-id]")?.getAttribute("data-session-id");
      });
      assert(id, "no session row in the middle of the screen");
      await page.locator(`[data-testid=session-row][data-session-id="${id}"]`).click();
      await page.getByTestId("session-title").waitFor();
      assert((await mainTop(page)) === 0, "the session page opened scrolled");
      await page.goBack();
      await page.locator(`[data-testid=session-row][data-session-id="${id}"]`).waitFor();
      await page.waitForFunction((want) => Math.abs(document.querySelector("main").scrollTop - want) < 2, left, { timeout: 15_000 });
      await screenshot(page, "sessions-long-list-back");
    },
  },
];

export const scenarios = [
  { label: "session list at midnight", tests: midnightTests, seed: midnightSeed, targets: ["program"] },
  { label: "session list", tests: listTests, seed: listSeed, targets: ["program"] },
  { label: "long session list", tests: longListTests, seed: longListSeed, targets: ["program"] },
  { label: "session page", tests: pageTests, seed: pageSeed, targets: ["program"] },
];
