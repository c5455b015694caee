// Browser tests of the dashboard against the real program, with laps it recorded itself from the
// real Forza Motorsport recording (sessions of unknown circuits) beside two sessions at a named
// circuit.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { repoRoot, requireCommands } from "../harness.mjs";
import { recordFm7Sessions } from "../forzaSessions.mjs";

const DAY = 86_400_000;
const NAMED = "Track #860";

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

/** Two earlier sessions at a named circuit: they share one progress line. */
function namedCircuit(now = Date.now()) {
  const session = (id, at) => ({
    id, game: "forza_motorsport", track: NAMED, car: "Car #3213 - X 834", sessionType: "Session", startedAt: at, updatedAt: at + 100_000,
  });
  const lap = (id, sessionId, lapTimeMs, at) => ({
    id, sessionId, lapNumber: 1, lapTimeMs, valid: true, topSpeedKph: 200, lengthM: 3100, createdAt: at, source: "player", kind: "flying",
  });
  return {
    sessions: [session(1, now - 3 * DAY), session(2, now - 2 * DAY)],
    laps: [lap(1, 1, 65_000, now - 3 * DAY + 80_000), lap(2, 2, 64_500, now - 2 * DAY + 80_000)],
  };
}

const tests = [
  {
    name: "two recorded sessions of unknown circuits each get a progress line and a personal best of their own; the named circuit keeps one line",
    async run(run, b) {
      const { page } = b;
      await page.goto(`${run.origin}/#key=${run.key}`);
      await page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
      await requireCommands(page, ["get_overview", "list_sessions"]);
      // The real lap (1:04.298), then the same drive reported 0.8 s faster.
      await recordFm7Sessions(run, page, [64.298, 63.5]);
      // Afresh (the page takes the key out of its address, so a reload would run without the program).
      await page.goto(`${run.origin}/#key=${run.key}`);
      const select = page.getByRole("combobox", { name: "Circuit" });
      await select.waitFor();
      await page.waitForFunction(() => document.querySelectorAll("[aria-label=Circuit] option").length === 3);
      const options = await select.locator("option").allTextContents();
      assert(options[0] === `${NAMED} · FM (2)`, `first series: ${options[0]}`);
      // One line per session, named by its start (the two replays may start within one minute).
      const unknown = options.slice(1);
      assert(unknown.every((o) => /^Unknown track · FM · .+ \(1\)$/.test(o)), `series of the unknown circuits: ${JSON.stringify(unknown)}`);
      const values = await select.locator("option").evaluateAll((els) => els.map((e) => e.value));
      // The named circuit: both sessions on one line, the best of both.
      await page.getByTestId("progress-pb").waitFor();
      assert((await page.getByTestId("progress-pb").innerText()) === "1:04.500", "named circuit's best");
      // The chart: a dot per session; pointing at the newer one tells its best and the personal best.
      const chart = page.getByTestId("progress-chart");
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=progress-chart] circle").length === 2);
      const box = await chart.boundingBox();
      await page.mouse.move(box.x + box.width - 14, box.y + box.height / 2);
      const tip = page.locator(".chart-tip");
      await tip.waitFor();
      const tipText = await tip.innerText();
      assert(tipText.includes("Session best : 1:04.500") && tipText.includes("Personal best : 1:04.500"), `progress tip: ${tipText}`);
      // The activity chart: a bar for each day with laps (the recorded ones today, the named circuit's 2 and 3 days ago).
      const bars = await page.locator("[data-testid=activity-chart] path").count();
      assert(bars === 3, `activity bars: ${bars}`);
      // Each unknown circuit's line holds its own session only.
      const bests = [];
      for (const value of values.slice(1)) {
        await select.selectOption(value);
        bests.push(await page.getByTestId("progress-pb").innerText());
      }
      assert(JSON.stringify(bests) === '["1:04.298","1:03.500"]', `unknown circuits' bests: ${bests}`);
      // One personal best per unknown session beside the named circuit's.
      const rows = page.getByTestId("pb-row");
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=pb-row]").length === 3);
      const texts = await rows.allInnerTexts();
      assert(texts.filter((t) => t.includes("Unknown track")).length === 2, `personal bests: ${texts}`);
      assert(texts.some((t) => t.includes(NAMED) && t.includes("1:04.500")), `personal bests: ${texts}`);
      await select.selectOption(values[1]);
      await page.waitForTimeout(300); // the chart's redraw
      const dir = path.join(repoRoot, "build", "artifacts");
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: path.join(dir, "dashboard-unknown-circuits.png") });
    },
  },
];

export const scenarios = [
  { label: "dashboard, Forza sessions of unknown circuits", tests, seed: () => namedCircuit(), targets: ["program"] },
];
