// Browser tests of the lap analysis page against the real program, on a
// database of real-shaped laps (the Forza recording's lap and a copy that is
// slower through its second corner).
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { Skip, findFile, fixture, readCapture, repoRoot, requireCommands, sendPackets } from "../harness.mjs";
import { LAPS, TRACK, analysisSeed } from "../analysisSeed.mjs";
import { tapBridge } from "../bridgeTap.mjs";
import { recordFm7Sessions, unknownTrackLaps } from "../forzaSessions.mjs";

const CMDS = ["get_lap", "get_overview", "get_session", "list_reference_laps", "get_corner_names", "set_corner_name"];

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function open(b, run, pagePath) {
  await b.page.goto(`${run.origin}${pagePath}#key=${run.key}`);
  await b.page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
  await requireCommands(b.page, CMDS);
}

async function ready(page) {
  await page.getByTestId("analysis-ready").waitFor();
  // The charts are drawn once their card knows its width.
  await page.locator("[data-testid=chart-speed] path[data-series]").first().waitFor();
}

async function screenshot(page, name) {
  const dir = path.join(repoRoot, "build", "artifacts");
  mkdirSync(dir, { recursive: true });
  await page.waitForTimeout(400); // the map's zoom animation
  await page.screenshot({ path: path.join(dir, `analysis-${name}.png`) });
}

/** The rest of the page below the first screen (the main area scrolls, not the window). */
async function screenshotBelow(page, name) {
  const dir = path.join(repoRoot, "build", "artifacts");
  for (const [k, frac] of [[1, 0.5], [2, 1]]) {
    await page.evaluate((f) => {
      const main = document.querySelector(".main");
      main.scrollTop = (main.scrollHeight - main.clientHeight) * f;
    }, frac);
    await page.waitForTimeout(200);
    await page.screenshot({ path: path.join(dir, `analysis-${name}-below${k}.png`) });
  }
  await page.evaluate(() => (document.querySelector(".main").scrollTop = 0));
}

/** Runs a command over the page's bridge; its error text, or null. */
async function commandError(page, cmd, args) {
  return page.evaluate(
    async ([c, a]) => {
      try {
        await window.__VELOMARK_BRIDGE__.invoke(c, a);
        return null;
      } catch (e) {
        return String(e && e.message ? e.message : e);
      }
    },
    [cmd, args],
  );
}

const tests = [
  {
    name: "a lap's detail is kept while going back and forth, released minutes after no page shows it, then read again",
    async run(run, b) {
      const { page } = b;
      const reads = [];
      page.on("websocket", (ws) =>
        ws.on("framesent", (f) => {
          const m = /"cmd":"get_lap","args":\{"id":(\d+)\}/.exec(String(f.payload));
          if (m) reads.push(Number(m[1]));
        }),
      );
      const readsOfA = () => reads.filter((id) => id === LAPS.slow).length;
      await page.clock.install();
      await open(b, run, `/analysis?a=${LAPS.slow}`);
      await ready(page);
      const away = async () => {
        await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Settings" }).click();
        await page.getByTestId("settings").waitFor();
      };
      await away();
      const first = readsOfA();
      assert(first === 1, `lap A read ${first} times`);
      await page.goBack();
      await ready(page);
      assert(readsOfA() === 1, "read again right after leaving");
      await away();
      await page.clock.runFor(6 * 60_000);
      await page.goBack();
      await ready(page);
      assert(readsOfA() === 2, `lap A read ${readsOfA()} times after six minutes away`);
    },
  },
  {
    name: "without a lap it offers the personal bests",
    async run(run, b) {
      await open(b, run, "/analysis");
      const { page } = b;
      await page.getByRole("heading", { name: "Pick a lap to analyse" }).waitFor();
      await page.getByText("Your personal bests").waitFor();
      const rows = page.getByTestId("pb-row");
      await rows.first().waitFor();
      // Newest best first: the Forza circuit, then Silverstone.
      const texts = await rows.allInnerTexts();
      assert(texts.length === 2 && texts[0].includes(TRACK) && texts[1].includes("Silverstone"), `bests ${texts}`);
      assert(texts[0].includes("1:04.297"), texts[0]);
      await rows.first().click();
      await ready(page);
      assert(new URL(page.url()).search === `?a=${LAPS.best}`, page.url());
    },
  },
  {
    name: "an unknown lap shows the program's not-found text",
    async run(run, b) {
      await open(b, run, "/analysis?a=999999");
      await b.page.getByRole("alert").getByText("Lap 999999 not found").waitFor();
      // A non-numeric id is dropped: the picker shows.
      await b.page.goto(`${run.origin}/analysis?a=12abc`);
      await b.page.getByRole("heading", { name: "Pick a lap to analyse" }).waitFor();
    },
  },
  {
    name: "while the personal best is still coming the charts card stands at its width; the charts and map come with it, the corners after",
    async run(run, b) {
      const { page } = b;
      const tap = await tapBridge(page);
      const pb = tap.hold((m) => m.cmd === "get_lap" && m.args?.id === LAPS.best);
      await open(b, run, `/analysis?a=${LAPS.slow}`);
      await page.waitForFunction(() => document.querySelector("[data-testid=analysis-waiting] [data-testid=charts-card]"));
      for (let i = 0; pb.count() === 0; i++) {
        assert(i < 100, "the personal best was not asked for");
        await page.waitForTimeout(50);
      }
      const frame = await page.locator("[data-testid=chart-speed] .an-chart-frame").boundingBox();
      assert(frame && frame.width > 0 && frame.height > 0, `charts frame while waiting: ${JSON.stringify(frame)}`);
      assert((await page.locator("[data-testid=chart-speed] svg").count()) === 0, "charts drawn before the personal best came");
      assert((await page.getByTestId("corner-row").count()) === 0, "corners shown before the personal best came");
      await screenshot(page, "waiting");
      pb.release();
      await ready(page);
      const svg = await page.locator("[data-testid=chart-speed] svg").first().boundingBox();
      assert(Math.abs(svg.width - frame.width) < 1, `charts ${svg.width} wide in a frame that was ${frame.width} wide`);
      assert((await page.getByTestId("corner-row").count()) === 4, "corner rows");
      await page.getByTestId("lap-card-b").getByText(/^Personal best/).waitFor();
    },
  },
  {
    name: "the personal best itself has no default reference",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.best}`);
      const { page } = b;
      await ready(page);
      const first = await page.getByTestId("reference").locator("option").first().innerText();
      assert(first === "— none —", `first menu entry: ${first}`);
      assert((await page.getByTestId("lap-card-b").count()) === 0, "a B card without a reference");
      await page.getByTestId("lap-card-diff").getByText("Top speed").waitFor();
      const groups = await page.getByTestId("reference").locator("optgroup").evaluateAll((els) => els.map((e) => e.label));
      assert(JSON.stringify(groups) === JSON.stringify(["Ghosts & rivals", "This session"]), `groups ${groups}`);
      // The quick reference makes the rival lap B.
      await page.getByTestId("quick-reference").getByText("vs rival").click();
      await page.getByTestId("lap-card-b").getByText("Rival · Rival driver").waitFor();
      assert(new URL(page.url()).searchParams.get("b") === String(LAPS.rival), page.url());
    },
  },
  {
    name: "a slower lap gets a coach tip at the slow corner with its time",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.slow}`);
      const { page } = b;
      await ready(page);
      const menu = page.getByTestId("reference");
      assert((await menu.locator("option").first().innerText()) === "Personal best · 1:04.297", "default reference entry");
      await page.getByTestId("lap-card-b").getByText("Personal best · Lap 2 · Porsche 911 GT3 RS").waitFor();
      const tip = page.getByTestId("coach-tip").first();
      const title = await tip.locator(".an-tip-title").innerText();
      const m = /^T2: losing (\d+\.\d{3}) s$/.exec(title);
      assert(m, `first tip: ${title}`);
      assert((await tip.getAttribute("data-kind")) === "loss", "the first tip is not a loss");
      await tip.getByText(/Carry more speed: your minimum speed is \d+ km\/h lower/).waitFor();
      // The corners table tells the same time for T2, and nothing lost elsewhere.
      const times = await page.getByTestId("corner-row").evaluateAll((rows) => rows.map((r) => r.lastElementChild.textContent));
      assert(times[1] === `+${m[1]}`, `T2 time ${times[1]} vs tip ${m[1]}`);
      assert(times.length === 4 && [0, 2, 3].every((i) => /^[±+\u2212]0\.00\d$/.test(times[i])), `corner times ${times}`);
      await page.getByTestId("potential").getByText(`\u2212${m[1]} s`).waitFor();
      // A click on the tip zooms on its corner.
      await tip.click();
      await page.getByTestId("zoom-caption").getByText(/^Zoomed on T2 · /).waitFor();
      await page.getByTestId("full-lap").click();
      await screenshot(page, "full");
      await screenshotBelow(page, "full");
      await page.getByTestId("map-card").getByRole("button", { name: "Delta" }).click();
      await page.getByTestId("map-caption").getByText("A gaining").waitFor();
      await screenshot(page, "delta-map");
    },
  },
  {
    name: "corner=3 opens zoomed on T4, and Full lap returns",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.slow}&corner=3`);
      const { page } = b;
      await ready(page);
      const caption = page.getByTestId("zoom-caption");
      await caption.getByText("Zoomed on T4 · 1847–2420 m").waitFor();
      await screenshot(page, "zoomed");
      await page.getByTestId("full-lap").click();
      await caption.getByText("Full lap · click a corner on the map or table to zoom").waitFor();
      assert((await page.getByTestId("full-lap").count()) === 0, "Full lap stays after returning");
    },
  },
  {
    name: "renaming a corner stores it and shows it in the corners card",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.slow}`);
      const { page } = b;
      await ready(page);
      await page.getByTestId("corner-row").nth(2).click();
      const form = page.getByTestId("rename-form");
      await form.getByText("Name T3").waitFor();
      await form.getByPlaceholder("e.g. Hairpin").fill("  Hairpin ");
      await form.getByRole("button", { name: "Save" }).click();
      await page.getByTestId("corner-row").nth(2).getByText("Hairpin").waitFor();
      // The apex of T3 on the personal best lies at 1581.7 m.
      const stored = await page.evaluate(
        ([track]) => window.__VELOMARK_BRIDGE__.invoke("get_corner_names", { game: "forza_motorsport", track }),
        [TRACK],
      );
      assert(JSON.stringify(stored) === '{"1582":"Hairpin"}', `stored names ${JSON.stringify(stored)}`);
      const db = findFile(run.dirs.data, "velomark.sqlite");
      const row = execFileSync("sqlite3", [db, `SELECT value FROM settings WHERE key = 'corner_names:forza_motorsport:${TRACK}'`]).toString().trim();
      assert(row === '{"1582":"Hairpin"}', `settings row ${row}`);
      // The name follows the corner into the coach and zoom captions.
      await page.getByTestId("zoom-caption").getByText("Zoomed on T3 · Hairpin · ").waitFor();
      // The session page labels its segments with the same names.
      await page.goto(`${run.origin}/sessions/1#key=${run.key}`);
      await page.getByRole("navigation", { name: "Main" }).waitFor();
      if ((await page.getByTestId("coming").count()) > 0) throw new Skip("the session page is not built yet; the name is stored");
      await page.getByText(/T3 · Hairpin/).first().waitFor();
    },
  },
  {
    name: "CSV in browser mode downloads lap A's export",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.slow}`);
      const { page } = b;
      await ready(page);
      const [download] = await Promise.all([page.waitForEvent("download"), page.getByTestId("csv").click()]);
      const file = await download.path();
      const text = readFileSync(file, "utf8");
      const lines = text.split("\n");
      assert(lines[0].startsWith(`# Velomark lap export: forza_motorsport ${TRACK} lap 3 `), `title ${lines[0]}`);
      assert(lines[1] === "distance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z", `columns ${lines[1]}`);
      assert(lines.length === 2089 + 3, `${lines.length} lines`); // title, columns, rows, and the empty text after the last line feed
      assert(/^velomark-recorded-circuit-lap3-\d+ms\.csv$/.test(download.suggestedFilename()), download.suggestedFilename());
    },
  },
  {
    name: "a sprint lap is a sprint analysis with earlier runs of the route",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.sprint}`);
      const { page } = b;
      await ready(page);
      await page.locator(".page-header .eyebrow").getByText("Sprint analysis").waitFor();
      const menu = page.getByTestId("reference");
      assert((await menu.locator("option").first().innerText()) === "— none —", "a sprint lap has no personal-best default");
      const groups = await menu.locator("optgroup").evaluateAll((els) => els.map((e) => e.label));
      assert(groups.includes("Previous runs on this route"), `groups ${groups}`);
      const runs = await menu.locator('optgroup[label="Previous runs on this route"] option').allInnerTexts();
      assert(runs.length === 1 && runs[0].startsWith("2:33.900 · "), `runs ${runs}`);
    },
  },
  {
    name: "an F1 lap compares sectors and setups with its personal best",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.f1Other}`);
      const { page } = b;
      await ready(page);
      const sectors = await page.getByTestId("sector-cards").innerText();
      assert(/Sector 2\s+24\.478\s+\+0\.428\s+B 24\.050/i.test(sectors), `sector cards: ${sectors}`);
      const setup = page.getByTestId("setup-card");
      await setup.getByText("2 settings differ between lap A and B").waitFor();
      const rows = await setup.locator("tbody tr").allInnerTexts();
      assert(JSON.stringify(rows.map((r) => r.split("\t"))) === JSON.stringify([["Rear wing", "9", "7", "-2"], ["Brake bias", "58% F", "56% F", "-2"]]), `setup rows ${JSON.stringify(rows)}`);
      // Two S marks on the charts come from the personal best's sector times.
      const marks = page.locator("[data-testid=chart-speed] [data-mark]");
      await marks.first().waitFor({ state: "attached" });
      assert((await marks.count()) === 2, `${await marks.count()} sector marks`);
      const labels = await page.locator("[data-testid=chart-speed] [data-mark-label]").allTextContents();
      assert(JSON.stringify(labels) === '["S2","S3"]', `sector labels ${labels}`);
      await screenshotBelow(page, "f1");
    },
  },
  {
    name: "Share shows the share command's answer in the share box",
    async run(run, b) {
      await open(b, run, `/analysis?a=${LAPS.slow}`);
      const { page } = b;
      await ready(page);
      const expected = await commandError(page, "cloud_share_lap", { id: LAPS.slow });
      assert(expected !== null, "sharing succeeded without an account");
      if (!expected.startsWith("Command ")) {
        assert(expected === "Link a Velomark account in Settings \u203a Cloud sync first", `share error ${expected}`);
      }
      await page.getByTestId("share").click();
      const box = page.getByTestId("share-box");
      await box.waitFor();
      assert((await box.innerText()) === expected, `share box: ${await box.innerText()}`);
    },
  },
];

/** The coach's texts about where to brake and how hard. */
const BRAKING_ADVICE = /Brake later|You brake|instead of braking|Brakes \d+ m later|Brake harder/;

async function coachTexts(page) {
  return page.getByTestId("coach-card").locator(".an-tip-title, .an-tip-detail").allInnerTexts();
}

const recorded = [
  {
    name: "the Forza Motorsport 7 lap, replayed into the program: brake points at the braking zones, and ±0.000 against itself",
    async run(run, b) {
      const file = fixture("fm7-dash-311-one-lap.xvcap");
      if (!file) throw new Skip("the Forza fixture is missing");
      await open(b, run, "/analysis");
      const { page } = b;
      await sendPackets(run.ports[0], readCapture(file));
      // The recorded lap is the circuit's personal best: the picker offers it.
      await page.getByTestId("pb-row").first().click({ timeout: 20_000 });
      await ready(page);
      const lapId = Number(new URL(page.url()).searchParams.get("a"));
      const brakes = await page.getByTestId("corner-row").evaluateAll((rows) => rows.map((r) => r.children[1].textContent));
      // The braking zones that lead into the four apexes, not the brushes 261 m before T2 and
      // the kink's braking 156 m before T4.
      assert(JSON.stringify(brakes) === JSON.stringify(["311 m", "1086 m", "1486 m", "2064 m"]), `brake points ${brakes}`);
      const { trace } = await page.evaluate((id) => window.__VELOMARK_BRIDGE__.invoke("get_lap", { id }), lapId);
      for (const text of brakes) {
        const i = trace.d.findIndex((d) => d >= parseFloat(text) - 0.5);
        assert(trace.brake[i] > 0.15 && !(trace.brake[i - 1] > 0.15), `the brake does not go on at ${text}`);
      }
      const alone = await coachTexts(page);
      assert(!alone.some((t) => BRAKING_ADVICE.test(t)), `braking advice on the lap alone: ${alone}`);
      await screenshot(page, "fm7");
      await screenshotBelow(page, "fm7");

      // Against itself: no difference anywhere, and zero reads ±0.000 in grey.
      await page.goto(`${run.origin}/analysis?a=${lapId}&b=${lapId}#key=${run.key}`);
      await ready(page);
      const diff = page.getByTestId("lap-card-diff").locator(".an-laptime");
      assert((await diff.innerText()) === "\u00b10.000", `A vs B: ${await diff.innerText()}`);
      assert((await diff.getAttribute("class")).includes("muted"), `A vs B style: ${await diff.getAttribute("class")}`);
      const cells = await page.getByTestId("corner-row").evaluateAll((rows) =>
        rows.map((r) => [...r.querySelectorAll(".an-diff")].map((x) => x.textContent).concat(r.lastElementChild.textContent)),
      );
      const zero = ["\u00b10m", "\u00b10", "\u00b10m", "\u00b10", "\u00b10.000"];
      assert(cells.every((c) => JSON.stringify(c) === JSON.stringify(zero)), `corner differences ${JSON.stringify(cells)}`);
      const against = await coachTexts(page);
      assert(!against.some((t) => BRAKING_ADVICE.test(t)), `braking advice against itself: ${against}`);
      assert((await page.getByTestId("potential").count()) === 0, "a potential against itself");
      await screenshot(page, "fm7-self");
    },
  },
];

// Two sessions that the program recorded from the real Forza Motorsport lap: the game named no
// circuit, so neither lap is the other's reference.
const unknownCircuits = [
  {
    name: "a recorded lap of an unknown circuit is not compared with another session's faster lap",
    async run(run, b) {
      await open(b, run, "/");
      const { page } = b;
      await recordFm7Sessions(run, page, [64.298, 63.5]);
      const laps = await unknownTrackLaps(page);
      assert(JSON.stringify(laps.map((l) => l.lapTimeMs)) === "[64298,63500]", `recorded ${laps.map((l) => l.lapTimeMs)}`);
      for (const lap of laps) {
        await open(b, run, `/analysis?a=${lap.id}`);
        await ready(page);
        const first = await page.getByTestId("reference").locator("option").first().textContent();
        assert(first === "— none —", `lap ${lap.lapTimeMs}: default reference ${first}`);
        assert((await page.getByTestId("lap-card-b").count()) === 0, `lap ${lap.lapTimeMs}: a lap B`);
        await page.getByText("Set a reference lap for corner-by-corner advice").waitFor();
        // The other session's lap is not offered either (each session holds one lap).
        const offered = await page.getByTestId("reference").locator("option").allTextContents();
        assert(offered.length === 1, `lap ${lap.lapTimeMs}: references ${offered}`);
      }
      await open(b, run, `/analysis?a=${laps[0].id}`);
      await ready(page);
      await screenshot(page, "unknown-circuit");
    },
  },
];

export const scenarios = [
  { label: "analysis", tests, seed: () => analysisSeed(), targets: ["program"] },
  { label: "analysis, a recorded lap", tests: recorded, targets: ["program"] },
  { label: "analysis, Forza sessions of unknown circuits", tests: unknownCircuits, targets: ["program"] },
];
