// The browser tests. Each gets a running program (`run`) and a fresh browser (`b`).
import { mkdirSync } from "node:fs";
import path from "node:path";
import { fixture, readCapture, repoRoot, requireCommands, streamPackets, Skip } from "./harness.mjs";

const DASHBOARD_CMDS = ["get_overview", "list_sessions", "get_status"];

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function openWithKey(b, run, pagePath = "/") {
  await b.page.goto(`${run.origin}${pagePath}#key=${run.key}`);
  await b.page.waitForFunction(() => document.documentElement.dataset.runMode !== undefined);
}

async function testId(page, id) {
  return page.getByTestId(id).first();
}

/**
 * Opens each [address, page code, ready selector, first commands as "cmd {args}"] with the app's code held back,
 * and checks that the page's code, the connection and its first commands were all asked for
 * before the app's code ran, each command once.
 */
async function checkAskedBeforeTheAppRan(run, b, cases) {
  const { page } = b;
  await page.addInitScript(() => {
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__socketAt ??= performance.now();
      }
      send(data) {
        const m = JSON.parse(data);
        if (m.cmd) (window.__sent ??= []).push({ at: performance.now(), ask: `${m.cmd} ${JSON.stringify(m.args)}` });
        super.send(data);
      }
    };
    // The app's code marks the page with its run mode as the first thing it does.
    new MutationObserver((_, observer) => {
      if (document.documentElement.dataset.runMode === undefined) return;
      window.__appRanAt = performance.now();
      observer.disconnect();
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-run-mode"] });
  });
  // The app's code comes late, as on a slow disk: what the entry starts must not wait for it.
  await page.route(/\/assets\/start-[\w-]+\.js$/, async (route) => {
    await new Promise((r) => setTimeout(r, 400));
    await route.continue();
  });
  // `first`: each asked once, before the app's code ran.
  for (const [path, chunk, ready, first] of cases) {
    await openWithKey(b, run, path);
    await page.locator(ready).first().waitFor();
    const seen = await page.evaluate(() => ({
      entries: performance.getEntriesByType("resource").map((e) => ({ name: e.name, start: e.startTime, end: e.responseEnd })),
      appRanAt: window.__appRanAt,
      socketAt: window.__socketAt,
      sent: window.__sent ?? [],
    }));
    const own = seen.entries.find((e) => chunk.test(e.name));
    assert(own && seen.appRanAt !== undefined, `${path}: page code ${own?.name}, app ran at ${seen.appRanAt}`);
    // Named in the page, the app's code is fetched with the entry rather than once it has run.
    const entry = seen.entries.find((e) => /\/index-[\w-]+\.js$/.test(e.name));
    const app = seen.entries.find((e) => /\/start-[\w-]+\.js$/.test(e.name));
    assert(entry && app && app.start <= entry.end, `${path}: the app's code was asked for at ${app?.start} ms, after the entry had arrived at ${entry?.end}`);
    assert(own.start <= seen.appRanAt, `${path}: the page's code was asked for at ${own.start} ms, after the app's code ran at ${seen.appRanAt} ms`);
    assert(seen.socketAt <= seen.appRanAt, `${path}: the connection was opened at ${seen.socketAt} ms, after the app's code ran at ${seen.appRanAt} ms`);
    for (const cmd of first) {
      const asked = seen.sent.filter((m) => m.ask === cmd);
      // Once: the page takes the early answer rather than asking again.
      assert(asked.length === 1, `${path}: ${cmd} asked ${asked.length} times`);
      assert(asked[0].at <= seen.appRanAt, `${path}: ${cmd} asked at ${asked[0].at} ms, after the app's code ran at ${seen.appRanAt} ms`);
    }
  }
}

export const emptyDatabase = [
  {
    name: "an empty database shows the get-started checklist with the bound ports",
    async run(run, b) {
      await openWithKey(b, run);
      await requireCommands(b.page, DASHBOARD_CMDS);
      const { page } = b;
      assert((await page.evaluate(() => document.documentElement.dataset.runMode)) === "desktop", "not in desktop mode");
      assert(!page.url().includes(run.key), `the key stays in the address: ${page.url()}`);
      const ports = [...run.ports].sort((a, c) => a - c).join(" & ");
      await page.getByText(`UDP ports ${ports} are open.`).waitFor();
      const states = await page.$$eval("[data-testid^=step-]", (els) => els.map((e) => e.getAttribute("data-state")));
      assert(JSON.stringify(states) === '["done","active","pending"]', `step states ${states}`);
      await page.getByText("Let's record your first lap").waitFor();
    },
  },
  {
    name: "the first view's fonts are asked for with the page, each fetched once and drawn with",
    async run(run, b) {
      await openWithKey(b, run);
      const { page } = b;
      await page.locator("[data-testid=step-2][data-state=active]").waitFor();
      await page.evaluate(() => document.fonts.ready);
      const seen = await page.evaluate(() => ({
        preloads: [...document.querySelectorAll('link[rel=preload][as=font]')].map((l) => l.href),
        fetched: performance.getEntriesByType("resource").map((e) => e.name),
        loaded: [...document.fonts].filter((f) => f.status === "loaded").map((f) => f.family.replace(/"/g, "")),
        text: getComputedStyle(document.body).fontFamily,
      }));
      assert(seen.preloads.length === 2, `preloaded fonts: ${seen.preloads.join(", ")}`);
      for (const href of seen.preloads) {
        // A preload the style sheet does not match (another address, or another CORS mode) is fetched twice.
        const times = seen.fetched.filter((n) => n === href).length;
        assert(times === 1, `${href} fetched ${times} times`);
      }
      for (const family of ["Inter Variable", "JetBrains Mono Variable"]) assert(seen.loaded.includes(family), `${family} not loaded: ${seen.loaded.join(", ")}`);
      assert(seen.text.includes("Inter Variable"), `the page's text font: ${seen.text}`);
    },
  },
  {
    name: "the page being opened has its code and its first data asked for before the app's code has run, and the program's connection opened",
    async run(run, b) {
      await checkAskedBeforeTheAppRan(run, b, [
        ["/", /\/Dashboard-[\w-]+\.js$/, "[data-testid=step-2][data-state=active]", ["get_overview {}", "list_sessions {}"]],
        ["/stats", /\/StatsPage-[\w-]+\.js$/, "h1:has-text(\"My stats\")", ["get_stats {}"]],
      ]);
      const { page } = b;
      const dir = path.join(repoRoot, "build", "artifacts");
      mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: path.join(dir, `first-view-stats-${run.target.kind}.png`) });
    },
  },
  {
    name: "the dashboard waiting for a game comes to rest: its waiting marker turns a few times, then nothing animates",
    async run(run, b) {
      await openWithKey(b, run);
      await requireCommands(b.page, DASHBOARD_CMDS);
      const { page } = b;
      await page.locator("[data-testid=step-2][data-state=active]").waitFor();
      const endless = await page.evaluate(() =>
        document.getAnimations().filter((a) => a.effect?.getComputedTiming().endTime === Infinity).map((a) => a.animationName ?? String(a.id)),
      );
      assert(endless.length === 0, `endless animations on the waiting dashboard: ${endless.join(", ")}`);
      // The marker's turns end; after them nothing runs while the page waits.
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"), null, { timeout: 30_000, polling: 250 });
      await page.locator("[data-testid=step-2] .marker-active svg").waitFor();
    },
  },
  {
    name: "UDP packets sent during the test turn the status card live",
    async run(run, b) {
      const file = fixture("fm7-dash-311-one-lap.xvcap");
      if (!file) throw new Skip("the Forza fixture is missing");
      await openWithKey(b, run, "/stats");
      await requireCommands(b.page, ["get_status"]);
      const dot = await testId(b.page, "status-dot");
      assert((await dot.getAttribute("data-live")) === "false", "live before any packet");
      const packets = readCapture(file).filter((p) => p.length === 311).slice(300, 2300);
      const stop = streamPackets(run.ports[0], packets);
      try {
        await b.page.waitForSelector('[data-testid=status-dot][data-live="true"]', { timeout: 20_000 });
        const card = await testId(b.page, "status-card");
        await card.getByText("Forza Motorsport").waitFor({ timeout: 20_000 });
        await card.getByText(/^[1-9]\d* pkt\/s$/).waitFor();
      } finally {
        stop();
      }
    },
  },
  {
    name: "/nope shows the not-found page",
    async run(run, b) {
      await openWithKey(b, run, "/nope");
      await b.page.getByRole("heading", { name: "Off track" }).waitFor();
      await b.page.getByTestId("not-found").getByText("404", { exact: true }).waitFor();
      await b.page.getByRole("link", { name: "Back to the dashboard" }).click();
      await b.page.getByText("Welcome back to the paddock").waitFor();
    },
  },
  {
    name: "reloading a client route loads the page",
    async run(run, b) {
      await openWithKey(b, run, "/sessions/42");
      await b.page.getByText("Session 42 not found").waitFor();
      await b.page.reload();
      await b.page.getByRole("navigation", { name: "Main" }).waitFor();
      await b.page.getByText("Session 42 not found").waitFor();
    },
  },
  {
    name: "a plain browser without the key shows demo mode",
    async run(run, b) {
      await b.page.goto(`${run.origin}/`);
      await b.page.getByText("Browser demo data").waitFor();
      assert((await b.page.evaluate(() => document.documentElement.dataset.runMode)) === "demo", "not in demo mode");
      await (await testId(b.page, "stat-tiles")).waitFor();
    },
  },
  {
    name: "no request leaves 127.0.0.1",
    async run(run, b) {
      await openWithKey(b, run);
      await b.page.getByText("Welcome back to the paddock").waitFor();
      for (const name of ["My stats", "Sessions", "Settings", "Dashboard"]) {
        await b.page.getByRole("navigation", { name: "Main" }).getByRole("link", { name }).click();
      }
      await b.page.goto(`${run.origin}/`);
      await b.page.getByText("Browser demo data").waitFor();
      // Fonts load after the text first paints; wait for them rather than for a fixed time.
      await b.page.evaluate(() => document.fonts.ready);
      await b.page.waitForFunction(
        () => performance.getEntriesByType("resource").some((e) => e.name.endsWith(".woff2")),
        null,
        { timeout: 20_000 },
      );
      const fonts = await b.page.evaluate(() =>
        performance.getEntriesByType("resource").filter((e) => e.name.endsWith(".woff2")).map((e) => e.name),
      );
      assert(fonts.length > 0, "no font was loaded");
      assert(fonts.every((f) => f.startsWith(run.origin)), `fonts from elsewhere: ${fonts}`);
      assert(b.outside.length === 0, `requests left 127.0.0.1: ${b.outside.join(", ")}`);
    },
  },
];

export const seededDatabase = [
  {
    name: "a lap's analysis and a session have their data, and what follows from it, asked for before the app's code has run, each once",
    async run(run, b) {
      await checkAskedBeforeTheAppRan(run, b, [
        ["/sessions/1", /\/SessionPage-[\w-]+\.js$/, "[data-testid=laps-table]", ['get_session {"id":1}']],
        // The stand-in's history holds no traces, so it has no lap to analyse.
        ...(run.target.kind === "program"
          ? [
              ["/analysis?a=3&b=2", /\/AnalysisPage-[\w-]+\.js$/, "[data-testid=analysis-view]", ['get_lap {"id":3}', 'get_lap {"id":2}', "get_overview {}"]],
              // Lap 3 is the personal best at Silverstone: it follows from lap 4's answer and the overview.
              ["/analysis?a=4&b=1", /\/AnalysisPage-[\w-]+\.js$/, "[data-testid=analysis-view]", ['get_lap {"id":4}', 'get_lap {"id":1}', "get_overview {}", 'get_lap {"id":3}']],
            ]
          : []),
      ]);
    },
  },
  {
    name: "a seeded database shows the totals, personal bests and recent sessions",
    async run(run, b) {
      await openWithKey(b, run);
      await requireCommands(b.page, DASHBOARD_CMDS);
      const { page } = b;
      const tiles = await testId(page, "stat-tiles");
      await tiles.waitFor();
      const text = async (id) => (await testId(page, id)).innerText();
      // Six player laps, five not sprint... all count: 6 laps, 5 valid.
      assert((await text("tile-laps")).includes("6\n5 valid"), `laps tile: ${await text("tile-laps")}`);
      assert((await text("tile-time")).includes("3 sessions"), `time tile: ${await text("tile-time")}`);
      assert((await text("tile-pbs")).includes("2"), `pb tile: ${await text("tile-pbs")}`);
      assert((await page.getByTestId("get-started").count()) === 0, "the checklist shows with a history");
      const pbs = await testId(page, "personal-bests");
      await pbs.getByText("2:10.512").waitFor();
      await pbs.getByText("1:28.000").waitFor();
      const recent = await testId(page, "recent-sessions");
      await recent.getByText("Suzuka Circuit").waitFor();
      assert((await recent.getByTestId("session-row").count()) === 3, "three recent sessions expected");
      await recent.getByText("1h ago").waitFor();
      await (await testId(page, "progress-pb")).waitFor();
      assert((await text("progress-delta")) === "\u22122.000 s", `progress delta: ${await text("progress-delta")}`);
      assert(b.outside.length === 0, `requests left 127.0.0.1: ${b.outside.join(", ")}`);

      // Kept for a reviewer to look at; not committed.
      const dir = path.join(repoRoot, "build", "artifacts");
      mkdirSync(dir, { recursive: true });
      await page.waitForTimeout(500);
      await page.screenshot({ path: path.join(dir, `dashboard-${run.target.kind}.png`) });
    },
  },
];
