// Browser tests of the garage page against the real program, with laps that
// carry F1 car setups seeded into its database.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { findFile, repoRoot, requireCommands } from "../harness.mjs";
import { tapBridge } from "../bridgeTap.mjs";

const DAY = 86_400_000;
const ARTIFACTS = path.join(repoRoot, "build", "artifacts");

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function open(b, run, pagePath = "/setups") {
  await b.page.goto(`${run.origin}${pagePath}#key=${run.key}`);
  await b.page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
}

const BASE = {
  frontWing: 28, rearWing: 4, diffOnThrottle: 60, diffOffThrottle: 55, frontCamber: -3.2, rearCamber: -1.5,
  frontToe: 0.05, rearToe: 0.2, frontSuspension: 32, rearSuspension: 11, frontAntiRollBar: 9, rearAntiRollBar: 4,
  frontRideHeight: 20, rearRideHeight: 52, brakePressure: 100, brakeBias: 56, engineBraking: 50,
  tyrePressures: [24.5, 24.5, 22.5, 22.5], ballast: 6, fuelLoad: 5,
};

/**
 * Silverstone (F1 25) with three setups: the oldest (rear wing 4) best 1:29.000,
 * a second (rear wing 7, softer fronts, 7.25 kg more fuel: 72.5 clicks) best 1:28.000, the newest (front camber
 * −3.7, outside the game's range) with only an invalid lap; Monza (F1 24) with
 * one setup; a Forza Horizon free-roam day.
 */
export function garageSeed(now = Date.now()) {
  const sessions = [
    { id: 1, game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", startedAt: now - 3 * DAY, updatedAt: now - 3 * DAY + 600_000 },
    { id: 2, game: "f1_25", track: "Silverstone", car: "McLaren", sessionType: "Time Trial", startedAt: now - DAY, updatedAt: now - DAY + 600_000 },
    { id: 3, game: "f1_24", track: "Monza", car: "Ferrari", sessionType: "Practice 1", startedAt: now - 5 * DAY, updatedAt: now - 5 * DAY + 600_000 },
  ];
  const laps = [];
  const setups = [];
  let id = 1;
  const add = (sessionId, lapTimeMs, at, setup, valid = true) => {
    laps.push({
      id, sessionId, lapNumber: laps.filter((l) => l.sessionId === sessionId).length + 1, lapTimeMs,
      sector1Ms: 28_000, sector2Ms: 32_000, sector3Ms: lapTimeMs - 60_000, valid, topSpeedKph: 310.2, lengthM: 5891,
      createdAt: at, source: "player", kind: "flying",
    });
    setups.push(`UPDATE laps SET setup = '${JSON.stringify(setup)}' WHERE id = ${id};`);
    id++;
  };
  const s1 = BASE;
  const s2 = { ...BASE, rearWing: 7, tyrePressures: [24.1, 24.1, 22.5, 22.5], fuelLoad: 12.25 };
  const s3 = { ...BASE, frontCamber: -3.7 };
  add(1, 89_000, now - 3 * DAY + 100_000, s1);
  add(1, 89_400, now - 3 * DAY + 200_000, s1);
  add(2, 88_000, now - DAY + 100_000, s2);
  add(2, 88_300, now - DAY + 200_000, s2);
  add(2, 87_500, now - DAY + 300_000, s3, false);
  add(3, 81_200, now - 5 * DAY + 100_000, { ...BASE, frontWing: 12 });
  const day = new Date(now - 2 * DAY).toISOString().slice(0, 10);
  return {
    sessions,
    laps,
    sql: [...setups, `INSERT INTO horizon_free_roam (day, moving_ms, distance_m) VALUES ('${day}', 2820000, 41234.5);`],
  };
}

const cards = (page) => page.getByTestId("setup-card");

async function cardNames(page) {
  return cards(page).evaluateAll((els) => els.map((e) => e.getAttribute("data-name")));
}

const empty = [
  {
    name: "an empty database shows the garage's empty state",
    async run(run, b) {
      await open(b, run);
      await requireCommands(b.page, ["list_setups"]);
      await b.page.getByText("No setups recorded yet").waitFor();
      await b.page.getByText("F1 24 and F1 25 send your car setup over UDP", { exact: false }).waitFor();
    },
  },
];

const seeded = [
  {
    name: "the circuits are listed by latest use and the fastest setup comes first, tagged",
    async run(run, b) {
      const { page } = b;
      await open(b, run);
      await cards(page).first().waitFor();
      const options = await page.getByLabel("Circuit").locator("option").allInnerTexts();
      assert(JSON.stringify(options) === JSON.stringify(["Silverstone · F1 25 (3)", "Monza · F1 24 (1)"]), `menu ${options}`);
      // Numbered by first use, shown fastest first; the one without a valid lap last.
      assert(JSON.stringify(await cardNames(page)) === '["Setup 2","Setup 1","Setup 3"]', `order ${await cardNames(page)}`);
      const first = cards(page).first();
      await first.getByText("Fastest").waitFor();
      await first.getByText("1:28.000").waitFor();
      await first.getByText("· 2 laps", { exact: false }).waitFor();
      await cards(page).nth(1).getByText("+1.000").waitFor();
      await cards(page).nth(2).getByText("--:--.---").waitFor();
      assert((await page.getByRole("button", { name: "Compare with A" }).count()) === 2, "compare buttons on the other two setups");
      assert((await page.getByRole("link", { name: "Analyse best lap with this setup" }).getAttribute("href")) === "/analysis?a=3", "analyse link");

      // Compare the slower setup with the fastest: rear wing 7 → 4 is three clicks down.
      await cards(page).nth(1).getByRole("button", { name: "Compare with A" }).click();
      await cards(page).nth(1).getByRole("button", { name: "Comparing" }).waitFor();
      const compare = page.getByTestId("compare-card");
      await compare.getByText("Setup 2 vs Setup 1").waitFor();
      await compare.getByText("4 settings differ · differences in in-game clicks, B \u2212 A").waitFor();
      const rw = await compare.getByTestId("field-rw").innerText();
      assert(rw.includes("7") && rw.includes("4") && rw.includes("-3"), `rear wing row: ${rw}`);
      const fuel = await compare.getByTestId("field-fuel").locator(".clicks-badge").innerText();
      assert(fuel === "-73", `fuel load clicks from Setup 2 to Setup 1: ${fuel}`);
      await page.getByTestId("tyre-fpl").getByText("+0.4").waitFor();

      // The third setup as A: its camber widens the bar, and it has no analyse link.
      await cards(page).nth(2).click();
      await cards(page).nth(2).getByText("A", { exact: true }).waitFor();
      await compare.getByTestId("field-fc").getByText("-3.70–-2.50").waitFor();
      await page.getByTestId("differences-card").getByText("Differences vs Setup 2").waitFor();
      assert((await page.getByRole("link", { name: "Analyse best lap with this setup" }).count()) === 0, "analyse link without a best lap");

      mkdirSync(ARTIFACTS, { recursive: true });
      // B stays while A changes.
      await cards(page).first().click();
      await cards(page).nth(1).getByRole("button", { name: "Comparing" }).waitFor();
      await compare.getByText("Setup 2 vs Setup 1").waitFor();
      await page.waitForTimeout(300);
      await page.screenshot({ path: path.join(ARTIFACTS, "garage-compare.png") });
      await page.evaluate(() => document.querySelector(".main")?.scrollTo(0, 1e6));
      await page.waitForTimeout(200);
      await page.screenshot({ path: path.join(ARTIFACTS, "garage-compare-lower.png") });
    },
  },
  {
    name: "the analysis page counts the same clicks the other way round, and says which way",
    async run(run, b) {
      const { page } = b;
      // Lap 1 was driven with Setup 1, lap 3 (the best) with Setup 2: B − A is Setup 2 − Setup 1.
      await open(b, run, "/analysis?a=1&b=3");
      const card = page.getByTestId("setup-card");
      await card.getByText("4 settings differ between lap A and B").waitFor();
      const head = await card.locator("thead th").allTextContents();
      assert(JSON.stringify(head) === JSON.stringify(["Setting", "A", "B", "Clicks B \u2212 A"]), `columns ${head}`);
      const rows = (await card.locator("tbody tr").allInnerTexts()).map((r) => r.split("\t"));
      const fuel = rows.find((r) => r[0] === "Fuel load");
      assert(JSON.stringify(fuel) === JSON.stringify(["Fuel load", "5.0 kg", "12.3 kg", "+73"]), `fuel row ${JSON.stringify(fuel)}`);
      await page.evaluate(() => document.querySelector(".main")?.scrollTo(0, 1e6));
      await page.waitForTimeout(300);
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, "analysis-setup-clicks.png") });
    },
  },
  {
    name: "a name is stored, shown as text, survives a reload and a blank name brings the default back",
    async run(run, b) {
      const { page } = b;
      await open(b, run);
      const first = cards(page).first();
      await first.getByRole("button", { name: "Rename setup" }).click();
      const field = first.getByLabel("Setup name");
      assert((await field.evaluate((e) => e === document.activeElement)), "the name field has the focus");
      await field.fill("  Quali <b>low</b> wing  ");
      await first.getByRole("button", { name: "Save name" }).click();
      await page.getByTestId("compare-card").getByText("Quali <b>low</b> wing", { exact: true }).waitFor();
      await open(b, run); // the key leaves the address once read, so a reload would open the demo
      await cards(page).first().getByText("Quali <b>low</b> wing", { exact: true }).waitFor();
      const stored = await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("get_preference", { key: "setup_labels" }));
      const labels = JSON.parse(stored);
      assert(Object.values(labels).some((l) => l.name === "Quali <b>low</b> wing"), `stored ${stored}`);

      await cards(page).first().getByRole("button", { name: "Rename setup" }).click();
      await cards(page).first().getByLabel("Setup name").fill("   ");
      await cards(page).first().getByLabel("Setup name").press("Enter");
      await cards(page).first().getByText("Setup 2", { exact: true }).waitFor();
      await open(b, run); // the key leaves the address once read, so a reload would open the demo
      await cards(page).first().getByText("Setup 2", { exact: true }).waitFor();
    },
  },
  {
    name: "notes save when the area loses the focus and survive a reload",
    async run(run, b) {
      const { page } = b;
      await open(b, run);
      await cards(page).first().waitFor();
      const notes = page.getByLabel("Notes");
      const state = page.getByTestId("notes-state");
      await notes.fill("Snappy rear in T13");
      await state.getByText("Saves when you click away").waitFor();
      await page.getByRole("heading", { name: "Setup history" }).click();
      await state.getByText("Saved").waitFor();
      await open(b, run); // the key leaves the address once read, so a reload would open the demo
      await page.getByLabel("Notes").waitFor();
      assert((await page.getByLabel("Notes").inputValue()) === "Snappy rear in T13", "notes after a reload");
      // Another setup as A starts with its own (empty) notes.
      await cards(page).nth(1).click();
      assert((await page.getByLabel("Notes").inputValue()) === "", "notes of another setup");
    },
  },
  {
    name: "copying a setup as text reads Copied, with or without the clipboard interface",
    async run(run, b) {
      const { page, context } = b;
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: run.origin });
      await open(b, run);
      await page.getByRole("button", { name: "Copy setup as text" }).click();
      await page.getByRole("button", { name: "Copied" }).waitFor();
      const text = await page.evaluate(() => navigator.clipboard.readText());
      assert(text.startsWith("Setup 2 — Silverstone\n\nAERO\nFront wing: 28\nRear wing: 7"), `copied ${JSON.stringify(text)}`);
      await page.getByRole("button", { name: "Copy setup as text" }).waitFor();

      // As in WebKitGTK over http: no clipboard interface, the copy command takes over.
      await page.evaluate(() => {
        window.__clip = navigator.clipboard;
        Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
      });
      await cards(page).nth(1).click();
      await page.getByRole("button", { name: "Copy setup as text" }).click();
      await page.getByRole("button", { name: "Copied" }).waitFor();
      const fallback = await page.evaluate(() => window.__clip.readText());
      assert(fallback.startsWith("Setup 1 — Silverstone\n"), `copied without the interface ${JSON.stringify(fallback)}`);
    },
  },
  {
    name: "a circuit with one setup has no compare button and says how to get a second",
    async run(run, b) {
      const { page } = b;
      await open(b, run);
      await cards(page).first().waitFor();
      await page.getByLabel("Circuit").selectOption({ label: "Monza · F1 24 (1)" });
      await cards(page).first().getByText("Ferrari").waitFor();
      await page.getByText("Drive this circuit with a different setup to compare setups here.").waitFor();
      assert((await cards(page).count()) === 1, "one setup card");
      assert((await page.getByRole("button", { name: "Compare with A" }).count()) === 0, "no compare button");
      assert((await page.getByTestId("differences-card").count()) === 0, "no differences card for the fastest");
      await page.screenshot({ path: path.join(ARTIFACTS, "garage-single.png") });
    },
  },
];

const brokenLabels = [
  {
    name: "a setup_labels preference that is not an object reads as empty, and a save writes an object keeping nothing broken",
    async run(run, b) {
      const { page } = b;
      await open(b, run);
      await cards(page).first().waitFor();
      assert(JSON.stringify(await cardNames(page)) === '["Setup 2","Setup 1","Setup 3"]', "default names");
      await cards(page).first().getByRole("button", { name: "Rename setup" }).click();
      await cards(page).first().getByLabel("Setup name").fill("Race");
      await cards(page).first().getByRole("button", { name: "Save name" }).click();
      await cards(page).first().getByText("Race", { exact: true }).waitFor();
      const stored = await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("get_preference", { key: "setup_labels" }));
      const labels = JSON.parse(stored);
      assert(labels && typeof labels === "object" && !Array.isArray(labels), `stored ${stored}`);
      assert(Object.values(labels).length === 1 && Object.values(labels)[0].name === "Race", `stored ${stored}`);
    },
  },
];

const labelsRead = (msg) => msg.cmd === "get_preference" && msg.args?.key === "setup_labels";
/** The stored preference as the database holds it, past any tapped bridge. */
const labelsInDatabase = (run) =>
  execFileSync("sqlite3", [findFile(run.dirs.data, "velomark.sqlite"), "SELECT value FROM settings WHERE key = 'pref:setup_labels';"]).toString().trim();
const storedLabels = async (page) =>
  JSON.parse((await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("get_preference", { key: "setup_labels" }))) ?? "{}");

/** Names the second card "Wet" the ordinary way, so that another setup's name is stored. */
async function nameSecond(b, run) {
  const { page } = b;
  await open(b, run);
  const second = cards(page).nth(1);
  await second.getByRole("button", { name: "Rename setup" }).click();
  await second.getByLabel("Setup name").fill("Wet");
  await second.getByRole("button", { name: "Save name" }).click();
  await second.getByText("Wet", { exact: true }).waitFor();
}

const savesOnRead = [
  {
    name: "a rename while the stored names are still being read waits for them and keeps the other setup's name",
    async run(run, b) {
      const { page } = b;
      await nameSecond(b, run);
      const tap = await tapBridge(page);
      const read = tap.hold(labelsRead);
      await page.goto("about:blank"); // a new page load, not a change of the fragment
      await open(b, run);
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=setup-card]").length === 3);
      const first = cards(page).first();
      await first.getByRole("button", { name: "Rename setup" }).click();
      await first.getByLabel("Setup name").fill("Race");
      await first.getByRole("button", { name: "Save name" }).click();
      read.release();
      await first.getByText("Race", { exact: true }).waitFor();
      await cards(page).nth(1).getByText("Wet", { exact: true }).waitFor();
      const names = Object.values(await storedLabels(page)).map((l) => l.name).sort();
      assert(JSON.stringify(names) === '["Race","Wet"]', `stored names ${names}`);
    },
  },
  {
    name: "a failed read of the stored names refuses a rename and a note with a message, and stores nothing",
    async run(run, b) {
      const { page } = b;
      await nameSecond(b, run);
      const before = labelsInDatabase(run);
      assert(before.includes('"Wet"'), `stored ${before}`);
      const tap = await tapBridge(page);
      tap.refuse(labelsRead, "database is locked");
      await page.goto("about:blank");
      await open(b, run);
      const first = cards(page).first();
      await first.getByRole("button", { name: "Rename setup" }).click();
      await first.getByLabel("Setup name").fill("Race");
      await first.getByRole("button", { name: "Save name" }).click();
      await first.getByText(/could not be read, so this change was not saved/).waitFor();
      await page.getByLabel("Notes").fill("Loose at the rear");
      await page.getByRole("heading", { name: "Setup history" }).click();
      await page.getByTestId("notes-error").getByText(/could not be read/).waitFor();
      await page.getByTestId("notes-state").getByText("Saves when you click away").waitFor();
      assert(!tap.sent.some((m) => m.cmd === "set_preference"), "a save went through without a read");
      assert(labelsInDatabase(run) === before, `stored ${labelsInDatabase(run)}`);
      await page.screenshot({ path: path.join(ARTIFACTS, "garage-labels-unread.png") });
    },
  },
];

export const scenarios = [
  { label: "garage, saves on a read", tests: savesOnRead, seed: () => garageSeed(), targets: ["program"] },
  { label: "garage, empty", tests: empty, targets: ["program"] },
  { label: "garage, seeded", tests: seeded, seed: () => garageSeed(), targets: ["program"] },
  {
    label: "garage, unreadable labels",
    tests: brokenLabels,
    seed: () => {
      const s = garageSeed();
      return { ...s, sql: [...s.sql, `INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('pref:setup_labels', '["not", "an object"]', 0);`] };
    },
    targets: ["program"],
  },
];
