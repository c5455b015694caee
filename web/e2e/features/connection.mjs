// Browser tests of a page whose program goes away: the banner, the greyed status card, a page
// whose code can no longer load, and the page that reconnects by itself when the program is back.
import { Skip, fixture, readCapture, streamPackets } from "../harness.mjs";
import { assert, shot } from "../community.mjs";
import { startRelay } from "../proxy.mjs";

async function openAt(page, origin, key, pagePath) {
  await page.goto(`${origin}${pagePath}#key=${key}`);
  await page.waitForFunction(() => document.documentElement.dataset.runMode === "desktop");
}

/** Forza packets streamed at the program, so that the status card shows live rates. */
function forzaStream(run) {
  const file = fixture("fm7-dash-311-one-lap.xvcap");
  if (!file) throw new Skip("the Forza fixture is missing");
  const packets = readCapture(file).filter((p) => p.length === 311).slice(300, 2300);
  return streamPackets(run.ports[0], packets);
}

async function expectOffline(page) {
  const banner = page.getByTestId("connection-banner");
  await banner.waitFor({ timeout: 20_000 });
  await banner.getByText("Velomark is not running — start it, then reload this page").waitFor();
  await banner.getByText("Reconnecting…").waitFor();
  const card = page.getByTestId("status-card");
  await page.waitForSelector('[data-testid=status-card][data-offline="true"]');
  const text = await card.innerText();
  assert(!/\d+ pkt\/s/.test(text), `the status card keeps a rate: ${text}`);
  assert(!text.includes("Forza Motorsport"), `the status card keeps the game: ${text}`);
  assert(text.includes("Not connected"), text);
  assert((await page.getByTestId("status-dot").getAttribute("data-live")) === "false", "the dot stays live");
}

const stopped = [
  {
    name: "the program stopping: a banner, the status card greyed without rates, a short message for a page that cannot load",
    async run(run, b) {
      const { page } = b;
      const stop = forzaStream(run);
      try {
        await openAt(page, run.origin, run.key, "/stats");
        await page.getByTestId("status-card").getByText("Forza Motorsport").waitFor({ timeout: 20_000 });
        await page.getByTestId("status-card").getByText(/^[1-9]\d* pkt\/s$/).waitFor();
        await run.target.stop(run);
        await expectOffline(page);
        await shot(page, "connection-lost");

        await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Leagues" }).click();
        const failed = page.getByTestId("page-load-error");
        await failed.getByText("This page could not be loaded").waitFor();
        await failed.getByRole("button", { name: "Reload" }).waitFor();
        const body = await page.locator("body").innerText();
        assert(!/dynamically imported module|preload CSS/i.test(body), `the raw error shows: ${body}`);
        await shot(page, "connection-page-not-loaded");
      } finally {
        stop();
      }
    },
  },
];

const comesBack = [
  {
    name: "the program back at the same address: the banner goes, the page answers again and Reload keeps the key",
    async run(run, b) {
      const { page } = b;
      const relay = await startRelay(Number(new URL(run.origin).port));
      try {
        await openAt(page, relay.origin, run.key, "/stats");
        await page.getByTestId("status-card").getByText(/^UDP \d+/).waitFor();
        await relay.down();
        await expectOffline(page);
        await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Leagues" }).click();
        await page.getByTestId("page-load-error").waitFor();

        await relay.up();
        await page.getByTestId("connection-banner").waitFor({ state: "detached", timeout: 20_000 });
        await page.waitForSelector('[data-testid=status-card]:not([data-offline])');
        await page.getByTestId("status-card").getByText(/^UDP \d+/).waitFor();
        assert(
          (await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("get_settings", {}))).udpPorts.length > 0,
          "no answer after reconnecting",
        );
        await page.getByTestId("page-load-error").getByRole("button", { name: "Reload" }).click();
        await page.getByRole("heading", { name: "Private leagues" }).waitFor();
        assert((await page.evaluate(() => document.documentElement.dataset.runMode)) === "desktop", "reloaded without the key");
        assert(!page.url().includes(run.key), `the key stays in the address: ${page.url()}`);
        await shot(page, "connection-back");
      } finally {
        await relay.stop();
      }
    },
  },
];

export const scenarios = [
  { label: "program stopped", tests: stopped, targets: ["program"] },
  { label: "program back", tests: comesBack, targets: ["program"] },
];
