// Browser tests of the settings page against the real program.
import { execFile, spawn } from "node:child_process";
import crypto from "node:crypto";
import dgram from "node:dgram";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { Skip, Target, freeUdpPorts, readCapture, repoRoot } from "../harness.mjs";

// The version the program was built with: the one in the build's project line.
const VERSION = readFileSync(path.join(repoRoot, "CMakeLists.txt"), "utf8").match(/project\(velomark VERSION ([0-9.]+)/)[1];
const RED = "rgb(239, 68, 68)";
const GOLD = "rgb(250, 204, 21)";
const AMBER = "rgb(251, 191, 36)";
const GREEN = "rgb(74, 222, 128)";

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function openSettings(b, run) {
  await b.page.goto(`${run.origin}/settings#key=${run.key}`);
  await b.page.getByTestId("app-version").getByText(`Velomark ${VERSION}`, { exact: true }).waitFor();
}

/** Records every command the page sends, as [cmd, args] pairs in window.__calls. */
async function recordCalls(page) {
  await page.evaluate(() => {
    const bridge = window.__VELOMARK_BRIDGE__;
    const invoke = bridge.invoke.bind(bridge);
    window.__calls = [];
    bridge.invoke = (cmd, args) => {
      window.__calls.push([cmd, args ?? {}]);
      return invoke(cmd, args);
    };
  });
}

const callsOf = (page, cmd) => page.evaluate((c) => window.__calls.filter(([n]) => n === c).map(([, a]) => a), cmd);
const invoke = (page, cmd, args = {}) => page.evaluate(([c, a]) => window.__VELOMARK_BRIDGE__.invoke(c, a), [cmd, args]);
const colorOf = (locator) => locator.evaluate((el) => getComputedStyle(el).color);

/** Sends datagrams that no game sends (100 bytes of 0xab) at about 60 a second until stopped. */
function sendJunk(port) {
  const sock = dgram.createSocket("udp4");
  const junk = Buffer.alloc(100, 0xab);
  const timer = setInterval(() => {
    for (let k = 0; k < 4; k++) sock.send(junk, port, "127.0.0.1");
  }, 66);
  return () => {
    clearInterval(timer);
    sock.close();
  };
}

async function portField(page) {
  return page.getByRole("textbox", { name: "UDP ports" });
}

async function applyPorts(page, text, { enter = false } = {}) {
  const field = await portField(page);
  await field.fill(text);
  if (enter) await field.press("Enter");
  else await page.getByRole("button", { name: "Apply" }).click();
}

function artifactsDir() {
  const dir = path.join(repoRoot, "build", "artifacts");
  mkdirSync(dir, { recursive: true });
  return dir;
}

async function screenshots(page, name) {
  const dir = artifactsDir();
  const main = page.locator("main");
  await main.evaluate((el) => (el.scrollTop = 0));
  await page.screenshot({ path: path.join(dir, `settings-${name}.png`) });
  await page.getByTestId("cloud-card").evaluate((el) => el.scrollIntoView({ block: "start" }));
  await page.screenshot({ path: path.join(dir, `settings-${name}-cloud.png`) });
  await page.getByTestId("diagnostics-card").evaluate((el) => el.scrollIntoView({ block: "start" }));
  await page.screenshot({ path: path.join(dir, `settings-${name}-diagnostics.png`) });
  await main.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.screenshot({ path: path.join(dir, `settings-${name}-bottom.png`) });
}

const pageTests = [
  {
    name: "app card: version hint, close to tray round trip, start with the system writes and removes its entry",
    async run(run, b) {
      const { page } = b;
      await openSettings(b, run);
      const tray = page.getByRole("switch", { name: "Keep running in the tray" });
      assert((await tray.getAttribute("aria-checked")) === "true", "close to tray starts on");
      await tray.click();
      await page.waitForFunction(() => document.querySelector("[role=switch][aria-labelledby=tray-label]")?.getAttribute("aria-checked") === "false");
      assert((await invoke(page, "get_settings")).closeToTray === false, "the program still closes to the tray");
      // A new page load (the key left the address bar, so it goes in again).
      await page.goto("about:blank");
      await openSettings(b, run);
      assert((await tray.getAttribute("aria-checked")) === "false", "the switch forgot the stored value");
      await tray.click();
      await page.waitForFunction(() => document.querySelector("[aria-labelledby=tray-label]")?.getAttribute("aria-checked") === "true");
      assert((await invoke(page, "get_settings")).closeToTray === true, "close to tray not switched back on");

      const entry = path.join(run.dirs.config, "autostart", "app.velomark.desktop.desktop");
      const autostart = page.getByRole("switch", { name: "Start with Windows" });
      assert((await autostart.getAttribute("aria-checked")) === "false", "start with the system starts off");
      assert(!existsSync(entry), "an autostart entry exists before the switch");
      await autostart.click();
      await page.waitForFunction(() => document.querySelector("[aria-labelledby=autostart-label]")?.getAttribute("aria-checked") === "true");
      assert(existsSync(entry), `no autostart entry at ${entry}`);
      assert(readFileSync(entry, "utf8").includes("--minimized"), "the entry does not start minimised");
      await autostart.click();
      await page.waitForFunction(() => document.querySelector("[aria-labelledby=autostart-label]")?.getAttribute("aria-checked") === "false");
      assert(!existsSync(entry), "the autostart entry was not removed");

      const usage = page.getByRole("switch", { name: "Share anonymous usage statistics" });
      await usage.click();
      assert((await page.evaluate(() => localStorage.getItem("xv-usage-stats"))) === "on", "opt-in not stored");
      assert((await usage.getAttribute("aria-checked")) === "true", "opt-in switch did not turn on");
      await usage.click();
      assert((await page.evaluate(() => localStorage.getItem("xv-usage-stats"))) === "off", "opt-out not stored");
    },
  },
  {
    name: "junk datagrams turn the diagnosis amber and the unrecognised rate gold",
    async run(run, b) {
      const { page } = b;
      await openSettings(b, run);
      const banner = page.getByTestId("diagnosis");
      await page.waitForSelector('[data-testid=diagnosis][data-level="idle"]');
      const stop = sendJunk(run.ports[0]);
      try {
        await page.waitForSelector('[data-testid=diagnosis][data-level="warn"]', { timeout: 20_000 });
        const text = await banner.innerText();
        assert(text.startsWith("Packets are arriving but no game recognises them"), `banner: ${text}`);
        assert((await colorOf(banner)) === AMBER, `banner colour ${await colorOf(banner)}`);
        const value = page.getByTestId("figure-unrecognised").locator(".figure-value");
        await page.waitForFunction(() => Number(document.querySelector("[data-testid=figure-unrecognised] .figure-value")?.textContent) > 0);
        assert((await colorOf(value)) === GOLD, `Unrecognised/s colour ${await colorOf(value)}`);
        const last = page.getByTestId("last-unrecognised");
        await last.getByText("Last unrecognised: 100 bytes, starts ab ab ab ab ab ab ab ab").waitFor();
      } finally {
        stop();
      }
    },
  },
  {
    name: "capture: the button turns to Stop capture, the line names the file, stopping says Saved",
    async run(run, b) {
      const { page } = b;
      await openSettings(b, run);
      await page.getByRole("button", { name: "Capture packets" }).click();
      await page.getByRole("button", { name: "Stop capture" }).waitFor();
      const line = page.getByTestId("capture-line");
      const file = await line.locator("code").innerText();
      assert(file.startsWith(run.dirs.data) && /capture-\d+\.xvcap$/.test(file), `capture file ${file}`);
      assert((await line.innerText()).startsWith("Recording "), `line: ${await line.innerText()}`);
      const stop = sendJunk(run.ports[0]);
      try {
        await line.getByText(/^Recording [1-9]\d* packets to/).waitFor({ timeout: 20_000 });
      } finally {
        stop();
      }
      await page.getByRole("button", { name: "Stop capture" }).click();
      await page.getByRole("button", { name: "Capture packets" }).waitFor();
      await line.getByText(/^Saved to/).waitFor();
      assert((await line.locator("code").innerText()) === file, "the saved line names another file");
      const packets = readCapture(file);
      assert(packets.length > 0 && packets.every((p) => p.length === 100), `capture holds ${packets.length} packets`);
    },
  },
  {
    name: "cloud card without an account: not linked, Save server only for a changed address",
    async run(run, b) {
      const { page } = b;
      await openSettings(b, run);
      const card = page.getByTestId("cloud-card");
      await card
        .getByText(
          "Not linked. Velomark works fully offline; linking uploads your sessions, laps, corner names and setup notes in the background.",
        )
        .waitFor();
      assert((await card.getByRole("button", { name: "Sync now" }).count()) === 0, "Sync now without an account");
      const { url } = await invoke(page, "cloud_status");
      await card.getByRole("button", { name: "Advanced" }).click();
      const field = card.getByRole("textbox", { name: "Cloud server" });
      await page.waitForFunction((u) => document.querySelector("[aria-label='Cloud server']")?.value === u, url);
      const save = card.getByRole("button", { name: "Save server" });
      assert(await save.isDisabled(), "Save server enabled for the stored address");
      await field.fill(`${url}/x`);
      assert(await save.isEnabled(), "Save server disabled for a new address");
      await field.fill(url);
      assert(await save.isDisabled(), "Save server enabled again for the stored address");
      await card.getByRole("button", { name: "Hide advanced" }).click();
      assert((await field.count()) === 0, "the advanced form stays open");
    },
  },
  {
    name: "ports: split at blanks and commas, refusal in red, the field shows what the program kept",
    async run(run, b) {
      const { page } = b;
      await openSettings(b, run);
      await recordCalls(page);
      const field = await portField(page);
      await page.waitForFunction((t) => document.querySelector("[aria-label='UDP ports']")?.value === t, run.ports.join(", "));

      const [p3] = await freeUdpPorts(1);
      const [p1, p2] = run.ports;
      await applyPorts(page, `${p1} ${p2},,${p3}`, { enter: true });
      const sorted = [p1, p2, p3].sort((x, y) => x - y);
      await page.waitForFunction((t) => document.querySelector("[aria-label='UDP ports']")?.value === t, sorted.join(", "));
      const sent = await callsOf(page, "set_udp_ports");
      assert(JSON.stringify(sent) === JSON.stringify([{ ports: [p1, p2, p3] }]), `sent ${JSON.stringify(sent)}`);
      await page.getByTestId("listener-box").getByText(`Bound: ${sorted.join(", ")}`).waitFor();
      await page.getByRole("button", { name: "Apply" }).getByLabel("Applied").waitFor();

      await applyPorts(page, "no digits here");
      const error = page.getByTestId("ports-error");
      await error.getByText("Provide at least one port between 1024 and 65535").waitFor();
      assert((await colorOf(error)) === RED, `refusal colour ${await colorOf(error)}`);
      assert(JSON.stringify((await callsOf(page, "set_udp_ports")).at(-1)) === '{"ports":[]}', "no-digit text not sent as []");
      await page.getByTestId("listener-card").screenshot({ path: path.join(artifactsDir(), "settings-ports-refused.png") });

      await applyPorts(page, `80, ${p1}`);
      await page.waitForFunction((t) => document.querySelector("[aria-label='UDP ports']")?.value === t, String(p1));
      assert(JSON.stringify((await callsOf(page, "set_udp_ports")).at(-1)) === JSON.stringify({ ports: [80, p1] }), "80 not sent");
      assert((await error.count()) === 0, "the refusal stays after a good change");
      await page.getByTestId("listener-box").getByText(`Bound: ${p1}`, { exact: true }).waitFor();
      assert((await field.inputValue()) === String(p1), "field changed afterwards");
    },
  },
];

/* ---------- Recorder log (real F1 packets) ---------- */

const logTests = [
  {
    name: "recorder log: a saved lap green, a lap not saved amber, newest first; the latest frame; screenshots",
    async run(run, b) {
      const tool = path.join(repoRoot, "build/tools/f1_packets");
      if (!existsSync(tool)) throw new Skip("build/tools/f1_packets is not built");
      const { page } = b;
      await openSettings(b, run);
      await page.getByTestId("recorder-log").getByText("Nothing yet.").waitFor();
      // Joins lap 1 part-way (not saved), then drives lap 2 whole (saved).
      await promisify(execFile)(tool, ["--laps", "3", "--lap-ms", "20000", "--join-ms", "10000", "--speed", "10", "--udp", String(run.ports[0])]);
      const log = page.getByTestId("recorder-log");
      await log.getByText(/Lap 2 saved: /).waitFor({ timeout: 20_000 });
      const entries = await log.locator(".log-entry").evaluateAll((els) =>
        els.map((e) => ({ text: e.textContent, tone: e.dataset.tone, color: getComputedStyle(e).color, time: e.querySelector(".log-time")?.textContent ?? null })),
      );
      const saved = entries.findIndex((e) => /Lap 2 saved/.test(e.text));
      const dropped = entries.findIndex((e) => /Lap 1 not saved: joined mid-lap/.test(e.text));
      assert(saved >= 0 && dropped > saved, `order of entries: ${JSON.stringify(entries)}`);
      assert(entries[saved].color === GREEN, `saved colour ${entries[saved].color}`);
      assert(entries[dropped].color === AMBER, `not-saved colour ${entries[dropped].color}`);
      for (const e of entries) assert(/^\d{2}:\d{2}:\d{2}/.test(e.time ?? ""), `entry without its time: ${e.text}`);
      const probe = page.getByTestId("probe");
      await probe.getByText(/^F1 24 · Spa-Francorchamps · session 5eed/).waitFor();
      await probe.getByText(/^lap 3 · \d+ m · /).waitFor();
      assert((await page.getByTestId("listener-box").innerText()).includes("Laps this run: 1"), "laps this run");

      // A session that keeps sending while the pictures are taken, so the page shows live figures.
      const live = spawn(tool, ["--laps", "2", "--lap-ms", "30000", "--uid", "0x5eed000000000002", "--realtime", "--udp", String(run.ports[0])], { stdio: "ignore" });
      try {
        await page.waitForSelector('[data-testid=diagnosis][data-level="ok"]', { timeout: 20_000 });
        await screenshots(page, "1440");
        await page.setViewportSize({ width: 900, height: 900 });
        await page.getByRole("button", { name: "Open menu" }).waitFor();
        await screenshots(page, "900");
      } finally {
        live.kill();
      }
    },
  },
];

/* ---------- Updates (a loopback feed and a copy of the program) ---------- */

/** A minisign key pair and signatures in the files' own formats, made with node's Ed25519. */
function minisignKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync("ed25519");
  const id = crypto.randomBytes(8);
  const pk = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const keyLine = Buffer.concat([Buffer.from("Ed"), id, pk]).toString("base64");
  const sign = (data) => {
    const hash = crypto.createHash("blake2b512").update(data).digest();
    const sig = crypto.sign(null, hash, privateKey);
    // As the release step signs: the trusted comment names the package's version.
    const trusted = "timestamp:1800000000\tfile:velomark\tversion:0.1.3";
    const global = crypto.sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
    const text = `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from("ED"), id, sig]).toString("base64")}\ntrusted comment: ${trusted}\n${global.toString("base64")}\n`;
    return Buffer.from(text).toString("base64");
  };
  return { keyLine, sign };
}

function platformKey() {
  return { x64: "linux-x86_64", arm64: "linux-aarch64", ia32: "linux-i686", arm: "linux-armv7" }[process.arch] ?? "linux-unknown";
}

/** The feed: down (connections cut) until opened; the first feed read and the download can be held. */
function updateFeed(pkg, signature) {
  const gates = { up: false, holdFeed: null, rest: null, requests: [] };
  let release = null;
  const server = http.createServer((req, res) => {
    gates.requests.push(req.url);
    if (!gates.up) {
      req.socket.destroy();
      return;
    }
    const origin = `http://127.0.0.1:${server.address().port}`;
    if (req.url === "/latest.json") {
      const answer = () => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end(
          JSON.stringify({
            version: "0.1.3",
            notes: "Faster lap saving",
            pub_date: "2026-12-01T00:00:00Z",
            platforms: { [platformKey()]: { url: `${origin}/velomark-0.1.3`, signature } },
          }),
        );
      };
      if (gates.holdFeed) gates.holdFeed.then(answer);
      else answer();
      return;
    }
    if (req.url === "/velomark-0.1.3") {
      // Most of the package at once, then a trickle until the page has shown a share of it.
      res.writeHead(200, { "content-type": "application/octet-stream", "content-length": pkg.length });
      const first = Math.floor(pkg.length * 0.4);
      res.write(pkg.subarray(0, first));
      let at = first;
      const finished = new Promise((r) => (release = r));
      const trickle = setInterval(() => {
        if (at < pkg.length - 4096) {
          res.write(pkg.subarray(at, at + 1024));
          at += 1024;
        }
      }, 100);
      finished.then(() => {
        clearInterval(trickle);
        res.end(pkg.subarray(at));
      });
      return;
    }
    res.writeHead(404).end();
  });
  return {
    gates,
    releaseDownload: () => release?.(),
    listen: () => new Promise((r) => server.listen(0, "127.0.0.1", () => r(`http://127.0.0.1:${server.address().port}`))),
    close: () => new Promise((r) => server.close(r)),
  };
}

const updateTests = [
  {
    name: "updates: an unreachable feed explains itself; a signed update walks checking → available → installing → restart",
    async run(run, b) {
      const temp = mkdtempSync(path.join(os.tmpdir(), "velomark-update-"));
      const copy = path.join(temp, "velomark");
      copyFileSync(run.target.bin, copy);
      const marker = Buffer.from("\nvelomark-update-0.1.3\n");
      const pkg = Buffer.concat([readFileSync(copy), marker]);
      const key = minisignKey();
      const feed = updateFeed(pkg, key.sign(pkg));
      const origin = await feed.listen();
      const target = Target.program(copy, { VELOMARK_UPDATE_ENDPOINT: `${origin}/latest.json`, VELOMARK_UPDATE_PUBKEY: key.keyLine });
      let own;
      try {
        own = await target.start({ ports: await freeUdpPorts(2) });
        let uiLines = 0;
        own.child.stdout.on("data", (d) => (uiLines += (String(d).match(/Velomark UI: /g) ?? []).length));
        const { page } = b;
        await openSettings(b, own);
        const checkButton = page.getByRole("button", { name: "Check for updates" });

        await checkButton.click();
        const row = page.getByTestId("update-row");
        await page.waitForSelector('[data-testid=update-row][data-state="error"]');
        const failure = await row.innerText();
        assert(
          /^Couldn't check for updates \(can't reach the update server: .+\)\. The update server may not be configured yet\.$/.test(failure),
          `check failure: ${failure}`,
        );
        assert((await colorOf(row.getByRole("alert"))) === AMBER, "the failure is not amber");

        // Watch every state the row and the button go through.
        await page.evaluate(() => {
          window.__seen = [];
          const note = (s) => window.__seen.at(-1) !== s && window.__seen.push(s);
          const look = () => {
            const card = document.querySelector("[data-testid=app-card]");
            if (card?.querySelector(".card-header .spin")) note("checking");
            const r = card?.querySelector("[data-testid=update-row]");
            if (r?.dataset.state === "installing") note(r.querySelector("[data-testid=update-progress-text]").textContent);
            else if (r) note(r.dataset.state);
          };
          new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
        });
        feed.gates.up = true;
        let openFeed;
        feed.gates.holdFeed = new Promise((r) => (openFeed = r));
        await checkButton.click();
        await page.waitForFunction(() => window.__seen.includes("checking"));
        assert(await checkButton.isDisabled(), "Check for updates stays enabled while checking");
        feed.gates.holdFeed = null;
        openFeed();
        await row.getByText("Version 0.1.3 is available.").waitFor();
        assert((await row.locator("strong").innerText()) === "0.1.3", "the version is not in bold");
        await page.getByTestId("app-card").screenshot({ path: path.join(artifactsDir(), "settings-update-available.png") });

        await page.getByRole("button", { name: "Install and restart" }).click();
        await page.waitForFunction(() => window.__seen.some((s) => /^Downloading update… ([1-9]\d?)%$/.test(s)), null, { timeout: 30_000 });
        await page.getByTestId("app-card").screenshot({ path: path.join(artifactsDir(), "settings-update-installing.png") });
        const bar = await page.locator(".progress-fill").evaluate((el) => parseFloat(el.style.width));
        assert(bar > 0 && bar < 100, `progress bar at ${bar}%`);
        feed.releaseDownload();
        await new Promise((resolve, reject) => {
          const t0 = Date.now();
          const poll = setInterval(() => {
            if (uiLines >= 1) {
              clearInterval(poll);
              resolve();
            } else if (Date.now() - t0 > 60_000) {
              clearInterval(poll);
              reject(new Error("the program did not start again after the update"));
            }
          }, 100);
        });
        const seen = await page.evaluate(() => window.__seen);
        const installing = seen.filter((s) => s.startsWith("Downloading"));
        assert(seen.slice(0, 2).join() === "checking,available", `states: ${JSON.stringify(seen)}`);
        assert(installing.length > 0 && installing.every((s) => /^Downloading update… \d{1,3}%$/.test(s)), `progress: ${JSON.stringify(installing)}`);
        const installed = readFileSync(copy);
        assert(installed.subarray(-marker.length).equals(marker), "the update was not installed over the program");
        assert(feed.gates.requests.filter((u) => u === "/velomark-0.1.3").length === 1, "the package was fetched more than once");
      } finally {
        if (own) await target.finish(own);
        await feed.close();
        rmSync(temp, { recursive: true, force: true });
      }
    },
  },
];

export const scenarios = [
  { label: "settings", tests: pageTests, targets: ["program"] },
  { label: "settings recorder log", tests: logTests, targets: ["program"] },
  { label: "settings updates", tests: updateTests, targets: ["program"] },
];
