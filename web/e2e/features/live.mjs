// Browser tests of the live page and the HUD page against the real program,
// fed with real UDP: the F1 packet tool and the Forza Motorsport recording.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import { Skip, fixture, openBrowser, readCapture, repoRoot, requireCommands, streamPackets } from "../harness.mjs";
import { FM7_LAP_MS, recordFm7Sessions, replayCapture, waitForSenderSilence } from "../forzaSessions.mjs";

const F1_TOOL = process.env.VELOMARK_F1_PACKETS ?? path.join(repoRoot, "build/tools/f1_packets");
const ACC_TOOL = process.env.VELOMARK_ACC_SHM ?? path.join(repoRoot, "build/tools/acc_shm");
// ACC pages under names of this run only, so that a running game or another run never meets them.
const SHM_PREFIX = `/velomark-e2e-${process.pid}-`;
const TRACK_M = 5000; // the tool's default: Spa-Francorchamps, 5000 m
const PB_LAP_MS = 88_000;
const ARTIFACTS = path.join(repoRoot, "build", "artifacts");

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function open(b, run, pagePath) {
  await b.page.goto(`${run.origin}${pagePath}#key=${run.key}`);
  await b.page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
}

/** Streams F1 24 laps in real time to the program until the returned function is called. */
export function streamF1(port, extra = []) {
  if (!existsSync(F1_TOOL)) throw new Skip(`${F1_TOOL} is not built`);
  const child = spawn(F1_TOOL, ["--udp", String(port), "--realtime", "--laps", "3", "--lap-ms", "90000", ...extra], {
    stdio: "ignore",
  });
  return () =>
    new Promise((resolve) => {
      if (child.exitCode !== null) return resolve();
      child.once("exit", resolve);
      child.kill("SIGTERM");
    });
}

/** Runs the ACC page writer on a script; the answer ends it (early, for a script that drives). */
function accPages(script) {
  if (!existsSync(ACC_TOOL)) throw new Skip(`${ACC_TOOL} is not built`);
  const child = spawn(ACC_TOOL, ["-"], { env: { ...process.env, VELOMARK_SHM_PREFIX: SHM_PREFIX }, stdio: ["pipe", "ignore", "inherit"] });
  child.stdin.end(script.join("\n") + "\n");
  const exited = new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
  return async ({ kill = true } = {}) => {
    if (kill && child.exitCode === null) child.kill("SIGTERM");
    await exited;
  };
}

/** A lap as the packet tool drives it (same path, speed profile and positions), at another lap time. */
export function toolTrace(lapMs, samples = 600) {
  const w = 2 * Math.PI * 3;
  const r = TRACK_M / (2 * Math.PI);
  const tr = { d: [], t: [], speed: [], throttle: [], brake: [], steer: [], gear: [], rpm: [], x: [], z: [] };
  for (let i = 0; i < samples; i++) {
    const u = i / (samples - 1);
    const frac = u - (0.25 * Math.sin(w * u)) / w;
    const speed = (TRACK_M / (lapMs / 1000)) * (1 - 0.25 * Math.cos(w * u)) * 3.6;
    tr.d.push(Math.round(frac * TRACK_M * 100) / 100);
    tr.t.push(Math.round(u * lapMs));
    tr.speed.push(Math.round(speed * 10) / 10);
    tr.throttle.push(Math.sin(w * u) >= 0 ? 1 : 0.3);
    tr.brake.push(0);
    tr.steer.push(0);
    tr.gear.push(Math.min(8, Math.floor(speed / 40) + 1));
    tr.rpm.push(11_000);
    tr.x.push(Math.round(r * Math.cos(2 * Math.PI * frac) * 100) / 100);
    tr.z.push(Math.round(r * Math.sin(2 * Math.PI * frac) * 100) / 100);
  }
  return tr;
}

/** A personal best at the tool's track, recorded yesterday. */
export function spaPersonalBest(now = Date.now()) {
  const at = now - 86_400_000;
  return {
    sessions: [
      { id: 1, game: "f1_24", track: "Spa-Francorchamps", car: "McLaren", sessionType: "Time Trial", startedAt: at, updatedAt: at + 100_000 },
    ],
    laps: [
      {
        id: 1, sessionId: 1, lapNumber: 2, lapTimeMs: PB_LAP_MS, sector1Ms: 29_000, sector2Ms: 30_000, sector3Ms: 29_000,
        valid: true, topSpeedKph: 300, lengthM: TRACK_M, createdAt: at + 90_000, source: "player", kind: "flying",
        trace: JSON.stringify(toolTrace(PB_LAP_MS)),
      },
    ],
  };
}

const waitText = (page, text, timeout = 20_000) => page.getByText(text, { exact: true }).first().waitFor({ timeout });

const noHistory = [
  {
    name: "before any frame only the waiting text; F1 frames show Live · F1 24 and S1–S3; Paused once frames stop, keeping the last values",
    async run(run, b) {
      await open(b, run, "/live");
      await requireCommands(b.page, ["get_status", "get_overview"]);
      const { page } = b;
      await waitText(page, "Waiting for telemetry…");
      assert((await page.getByTestId("engine-card").count()) === 0, "the engine card shows without a frame");
      const stop = streamF1(run.ports[0]);
      let stopped = false;
      try {
        await page.getByTestId("live-state").filter({ hasText: "Live · F1 24" }).waitFor({ timeout: 20_000 });
        await waitText(page, "Spa-Francorchamps");
        const sectors = page.getByTestId("sectors");
        for (const s of ["S1", "S2", "S3"]) await sectors.getByText(s, { exact: true }).waitFor();
        assert((await page.getByTestId("live-delta").innerText()) === "--", "a delta without a personal best");
        await waitText(page, "no reference lap");
        await waitText(page, "No reference lap yet");
        // The trace fills while frames arrive.
        await page.waitForFunction(() => Number(document.querySelector("[data-testid=trace-card]")?.dataset.samples) > 30);
        await page.waitForTimeout(800);
        mkdirSync(ARTIFACTS, { recursive: true });
        await page.screenshot({ path: path.join(ARTIFACTS, "live-f1-no-pb.png") });
        await stop();
        stopped = true;
        // Frames already on their way may still land; the header turns once they stop, on the
        // page's next clock tick (late on a loaded machine).
        await page.locator('[data-testid=live-state][data-live="false"]').waitFor({ timeout: 20_000 });
        const state = await page.getByTestId("live-state").textContent();
        assert(state === "Paused", `header without frames: ${state}`);
        // Paused keeps the last frame's values, however long it stays paused.
        const lastSpeed = await page.getByTestId("speed").innerText();
        const lastLap = await page.getByTestId("current-lap").innerText();
        assert(/^\d+$/.test(lastSpeed), `speed while paused: ${lastSpeed}`);
        await page.waitForTimeout(2500);
        assert((await page.getByTestId("speed").innerText()) === lastSpeed, "the speed changed after the last frame");
        assert((await page.getByTestId("current-lap").innerText()) === lastLap, "the lap time was not kept");
        const text = await page.getByTestId("live-page").innerText();
        assert(!/NaN|undefined/.test(text), "NaN or undefined on the page");
      } finally {
        if (!stopped) await stop();
      }
    },
  },
  {
    name: "a Forza Motorsport frame shows no sector cells and nothing undefined",
    async run(run, b) {
      const file = fixture("fm7-dash-311-one-lap.xvcap");
      if (!file) throw new Skip("the Forza fixture is missing");
      await open(b, run, "/live");
      await requireCommands(b.page, ["get_status"]);
      const { page } = b;
      await waitText(page, "Waiting for telemetry…");
      const packets = readCapture(file).filter((p) => p.length === 311).slice(300, 2300);
      const stop = streamPackets(run.ports[1], packets);
      try {
        await page.getByTestId("live-state").filter({ hasText: "Live · Forza Motorsport" }).waitFor({ timeout: 20_000 });
        await page.getByTestId("tyres-card").waitFor();
        assert((await page.getByTestId("sectors").count()) === 0, "sector cells shown for Forza");
        assert((await page.getByTestId("ghost-gap").count()) === 0, "ghost lines shown for Forza");
        const text = await page.getByTestId("live-page").innerText();
        assert(!/NaN|undefined/.test(text), `NaN or undefined on the page: ${text}`);
      } finally {
        stop();
      }
    },
  },
  {
    name: "/overlay waits with html.overlay, then shows the live values; its close button closes it",
    async run(run, b) {
      await open(b, run, "/");
      await requireCommands(b.page, ["get_overview"]);
      // A page that a script opened may close itself, as the HUD does in a browser.
      const opened = b.context.waitForEvent("page");
      await b.page.evaluate((url) => window.open(url, "velomark-hud", "width=460,height=200"), `${run.origin}/overlay#key=${run.key}`);
      const page = await opened;
      await waitText(page, "Velomark HUD · waiting for telemetry");
      assert(await page.evaluate(() => document.documentElement.classList.contains("overlay")), "no overlay class");
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert(bg === "rgba(0, 0, 0, 0)", `the page behind the card is not transparent: ${bg}`);
      assert((await page.getByTestId("status-card").count()) === 0, "the HUD shows the layout");
      const stop = streamF1(run.ports[0]);
      try {
        await page.getByTestId("hud-values").waitFor({ timeout: 20_000 });
        await page.waitForFunction(() => /^L1 · 0:\d\d\.\d{3}$/.test(document.querySelector("[data-testid=hud-lap]")?.textContent ?? ""));
        assert(/^\d+$/.test(await page.getByTestId("hud-speed").innerText()), "no speed");
        assert((await page.getByTestId("hud-delta").innerText()) === "--", "a delta without a personal best");
        // The close button asks the program to close this window; in a browser the page closes itself.
        const closed = page.waitForEvent("close", { timeout: 10_000 });
        await page.getByTestId("hud").hover();
        await page.getByRole("button", { name: "Close HUD" }).click();
        await closed;
      } finally {
        await stop();
      }
    },
  },
  {
    name: "the HUD overlay button toggles the HUD window (the answer alternates)",
    async run(run, b) {
      const { page } = b;
      // In browser mode the program prints the HUD's address each time it opens the window.
      let opened = 0;
      const onOut = (d) => (opened += (String(d).match(/^Velomark HUD: /gm) ?? []).length);
      run.child.stdout.on("data", onOut);
      try {
        await open(b, run, "/live");
        // (Not toggle_overlay itself: asking whether it exists would open the HUD.)
        await requireCommands(page, ["get_status"]);
        const stop = streamF1(run.ports[0]);
        try {
          const button = page.getByRole("button", { name: "HUD overlay" });
          await button.waitFor({ timeout: 20_000 });
          const toggle = () => page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("toggle_overlay", {}));
          const openedBefore = async (n) => {
            const t0 = Date.now();
            while (opened < n) {
              if (Date.now() - t0 > 10_000) throw new Error(`the HUD was not opened (${opened} of ${n})`);
              await new Promise((r) => setTimeout(r, 50));
            }
          };
          await button.click();
          await openedBefore(1);
          const answers = [await toggle(), await toggle(), await toggle()];
          assert(JSON.stringify(answers) === "[false,true,false]", `answers after the button opened the HUD: ${JSON.stringify(answers)} (opened ${opened} times)`);
          // With a HUD page connected, the button closes it.
          const hudOpened = b.context.waitForEvent("page");
          await page.evaluate((url) => window.open(url, "velomark-hud", "width=460,height=200"), `${run.origin}/overlay#key=${run.key}`);
          const hud = await hudOpened;
          await hud.getByTestId("hud").waitFor();
          const closed = hud.waitForEvent("close", { timeout: 10_000 });
          await button.click();
          await closed;
        } finally {
          await stop();
        }
      } finally {
        run.child.stdout.off("data", onOut);
      }
    },
  },
];

const localeTests = [
  {
    name: "engine speed uses the reader's digit grouping: 11.000 rpm in German",
    async run(run) {
      const de = await openBrowser(undefined, { locale: "de-DE" });
      const stop = streamF1(run.ports[0]);
      try {
        await open(de, run, "/live");
        const rpm = de.page.locator(".engine-rpm-value");
        await rpm.waitFor({ timeout: 20_000 });
        // Grouped the German way (a dot every three digits), never with the English comma.
        await de.page.waitForFunction(
          () => /^\d{1,3}(\.\d{3})+$/.test(document.querySelector(".engine-rpm-value")?.textContent ?? ""),
          null,
          { timeout: 20_000 },
        );
        assert(!(await rpm.innerText()).includes(","), `rpm ${await rpm.innerText()}`);
      } finally {
        await stop();
        await de.close();
      }
    },
  },
];

const withPersonalBest = [
  {
    name: "with a personal best at the track: delta, predicted lap, map marker and sectors against the bests",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/live");
      await requireCommands(page, ["get_overview", "get_lap"]);
      const stop = streamF1(run.ports[0]);
      try {
        await page.getByTestId("live-state").filter({ hasText: "Live · F1 24" }).waitFor({ timeout: 20_000 });
        await waitText(page, "vs personal best");
        await waitText(page, "Map from your personal best");
        // Laps of 90.000 s against an 88.000 s best on the same line: behind, and growing.
        await page.waitForFunction(() => /^\+\d+\.\d{3}$/.test(document.querySelector("[data-testid=live-delta]")?.textContent ?? ""));
        assert((await page.getByTestId("live-delta").getAttribute("class")).includes("text-bad"), "a positive delta not red");
        const predicted = await page.getByTestId("predicted-lap").innerText();
        assert(/^Predicted lap\s*1:(2[89]|30)\.\d{3}$/.test(predicted), `predicted: ${predicted}`);
        // The map draws the personal-best line and the car's marker on it.
        const map = page.getByTestId("track-card").locator("svg");
        await map.waitFor();
        const marker = await map.locator("circle[r]").count();
        assert(marker >= 3, `map circles: ${marker}`);
        await page.waitForTimeout(1500);
        mkdirSync(ARTIFACTS, { recursive: true });
        await page.screenshot({ path: path.join(ARTIFACTS, "live-1440x900.png") });

        // The HUD of its own: the same delta from its own cache.
        const hud = await b.context.newPage();
        await hud.setViewportSize({ width: 460, height: 200 });
        await hud.goto(`${run.origin}/overlay#key=${run.key}`);
        await hud.getByTestId("hud-values").waitFor({ timeout: 20_000 });
        await hud.waitForFunction(() => /^\+\d+\.\d{3}$/.test(document.querySelector("[data-testid=hud-delta]")?.textContent ?? ""));
        await hud.waitForTimeout(500);
        await hud.screenshot({ path: path.join(ARTIFACTS, "hud-460x200.png"), omitBackground: true });
        await hud.close();
      } finally {
        await stop();
      }
    },
  },
];

const accFrames = [
  {
    name: "ACC frames show the fuel in litres and the compound the game calls dry_compound as Dry",
    async run(run, b) {
      await open(b, run, "/live");
      await requireCommands(b.page, ["get_status"]);
      const { page } = b;
      await waitText(page, "Waiting for telemetry…");
      const stop = accPages([
        "create",
        "track monza",
        "car ferrari_296_gt3",
        "text graphics 176 dry_compound",
        "set physics 12 f32 42.46",
        "drive 1 600000",
      ]);
      try {
        // The program looks for the pages every 3 seconds until they exist.
        await page.getByTestId("live-state").filter({ hasText: "Live · Assetto Corsa Competizione" }).waitFor({ timeout: 20_000 });
        await waitText(page, "Monza");
        const fuel = await page.getByTestId("fuel").innerText();
        assert(fuel === "42.5 L", `fuel tile: ${fuel}`);
        await page.getByTestId("tyres-card").getByText("Dry compound", { exact: true }).waitFor();
        const text = await page.getByTestId("live-page").innerText();
        assert(!text.includes("dry_compound"), "the game's compound word is shown as it came");
        await page.waitForTimeout(800);
        mkdirSync(ARTIFACTS, { recursive: true });
        await page.screenshot({ path: path.join(ARTIFACTS, "live-acc.png") });
      } finally {
        await stop();
        await accPages(["remove"])({ kill: false });
      }
    },
  },
];

// The program records a lap of the real Forza Motorsport recording, reported 0.8 s faster; then
// the recording is driven again, a new session of a circuit the game does not name either.
const unknownCircuit = [
  {
    name: "a Forza session of an unknown circuit has no reference until its own lap is saved, then that lap",
    async run(run, b) {
      const { page } = b;
      await open(b, run, "/live");
      await requireCommands(page, ["get_status", "get_overview", "get_lap"]);
      await recordFm7Sessions(run, page, [63.5]);
      const file = fixture("fm7-dash-311-one-lap.xvcap");
      const sent = replayCapture(file, run.ports[1]);
      // Well into the new session's lap: the other session's faster lap is no reference.
      await page.waitForFunction(() => /^0:[3-5]\d\./.test(document.querySelector("[data-testid=current-lap]")?.textContent ?? ""), null, {
        timeout: 20_000,
        polling: 50,
      });
      const during = await page.evaluate(() => [
        document.querySelector("[data-testid=live-delta]")?.textContent,
        document.querySelector("[data-testid=lap-card]").textContent,
      ]);
      assert(during[0] === "--", `delta during the lap: ${during[0]}`);
      assert(during[1].includes("no reference lap") && !during[1].includes("vs personal best"), `lap card: ${during[1]}`);
      mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot({ path: path.join(ARTIFACTS, "live-forza-unknown-circuit-no-reference.png") });
      await sent;
      await waitForSenderSilence();
      // The lap is saved; the car drives on into its next lap (the last race-on packets, over and over).
      const next = readCapture(file).filter((p) => p.length === 311 && p.readInt32LE(0) !== 0).slice(-40);
      const stop = streamPackets(run.ports[1], next);
      try {
        await waitText(page, "vs personal best");
        await page.waitForFunction(() => /^[+\u2212\u00b1]\d+\.\d{3}$/.test(document.querySelector("[data-testid=live-delta]")?.textContent ?? ""));
        await page.getByTestId("predicted-lap").waitFor();
        // Predicted lap = the reference's time + the delta: the reference is this session's 1:04.298.
        const [delta, predicted] = await page.evaluate(() => [
          document.querySelector("[data-testid=live-delta]").textContent,
          document.querySelector("[data-testid=predicted-lap]").textContent,
        ]);
        const deltaMs = Math.round(Number(delta.replace("\u2212", "-").replace("\u00b1", "")) * 1000);
        const m = /(\d+):(\d\d)\.(\d{3})$/.exec(predicted);
        assert(m, `predicted: ${predicted}`);
        const predictedMs = Number(m[1]) * 60_000 + Number(m[2]) * 1000 + Number(m[3]);
        assert(Math.abs(predictedMs - deltaMs - FM7_LAP_MS) <= 1, `reference time: ${predicted} − ${delta}`);
        await page.waitForTimeout(800);
        await page.screenshot({ path: path.join(ARTIFACTS, "live-forza-unknown-circuit-own-lap.png") });
      } finally {
        stop();
      }
    },
  },
];

export const scenarios = [
  { label: "live, no history", tests: noHistory, targets: ["program"] },
  { label: "live, another language", tests: localeTests, targets: ["program"] },
  { label: "live, personal best at Spa", tests: withPersonalBest, seed: () => spaPersonalBest(), targets: ["program"] },
  { label: "live, ACC", tests: accFrames, targets: ["program"], env: { VELOMARK_SHM_PREFIX: SHM_PREFIX } },
  { label: "live, Forza sessions of unknown circuits", tests: unknownCircuit, targets: ["program"] },
];
