// Browser tests of the cloud account against the real program and the fake cloud: linking from
// the settings card, then sharing a lap from the analysis page.
import { mkdirSync } from "node:fs";
import path from "node:path";
import { repoRoot, requireCommands } from "../harness.mjs";
import { LAPS, analysisSeed } from "../analysisSeed.mjs";
import { startFakeCloud } from "../fakeCloud.mjs";

const EMAIL = "driver@example.com"; // the fake cloud's account
let cloud = null;

function assert(cond, message) {
  if (!cond) throw new Error(message);
}

async function screenshot(page, name) {
  const dir = path.join(repoRoot, "build", "artifacts");
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `cloud-${name}.png`) });
}

const lapUuid = (id) => `${"1".repeat(28)}${String(id).padStart(4, "0")}`;

async function seed() {
  cloud ??= await startFakeCloud();
  await cloud.reset();
  const s = analysisSeed();
  s.sql.push(`INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('cloud_url', '${cloud.url}', 0);`);
  return s;
}

const tests = [
  {
    name: "Link account shows the code while waiting, then the linked account once the cloud approves",
    async run(run, b) {
      const { page } = b;
      await page.goto(`${run.origin}/settings#key=${run.key}`);
      // (No requireCommands here: asking for cloud_link would start a link.)
      const card = page.getByTestId("cloud-card");
      await card.evaluate((el) => el.scrollIntoView({ block: "start" }));
      const linkButton = card.getByRole("button", { name: "Link account" });
      await linkButton.waitFor({ timeout: 60_000 }).catch(async () => {
        throw new Error(`no Link account button; the card reads: ${await card.innerText()}`);
      });
      await linkButton.click();

      const waiting = page.getByTestId("cloud-waiting");
      await waiting.getByText("Waiting for approval…").waitFor();
      assert((await waiting.locator(".user-code").innerText()) === "ABCD-EFGH", `user code ${await waiting.innerText()}`);
      await waiting.getByText("https://cloud.example/device", { exact: true }).waitFor();
      await waiting.getByRole("button", { name: "Cancel" }).waitFor();
      assert(!(await card.getByRole("button", { name: "Link account" }).isVisible()), "Link account shown while waiting");
      await screenshot(page, "waiting");

      // The user approves in the browser: the next token request gets the token.
      await cloud.script("POST /api/auth/device/token", { status: 200, body: { access_token: "e2e-token" } });
      const linked = page.getByTestId("cloud-linked");
      await linked.waitFor({ timeout: 20_000 });
      assert((await linked.innerText()).includes(`Linked to ${EMAIL}`), `linked card: ${await linked.innerText()}`);
      await linked.getByText("Everything is uploaded").waitFor({ timeout: 30_000 });
      await screenshot(page, "linked");

      const requests = await cloud.requests();
      const session = requests.find((r) => r.path === "/api/auth/get-session");
      assert(session && session.headers.includes("Authorization: Bearer e2e-token"), "get-session without the new token");
      const store = await cloud.store();
      assert(store.laps[lapUuid(LAPS.slow)], `lap ${LAPS.slow} not uploaded: ${Object.keys(store.laps)}`);
      const code = requests.find((r) => r.path === "/api/auth/device/code");
      assert(!code.headers.some((h) => h.startsWith("Authorization")), "device code request carried a token");
    },
  },
  {
    name: "Share on the analysis page copies the link and shows it",
    async run(run, b) {
      const { page, context } = b;
      await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: run.origin });
      await page.goto(`${run.origin}/analysis?a=${LAPS.slow}#key=${run.key}`);
      await requireCommands(page, ["cloud_share_lap"]);
      await page.getByTestId("analysis-ready").waitFor();
      const status = await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("cloud_status", {}));
      assert(status.connected, "the account is not linked (the link test runs first)");

      await page.getByTestId("share").click();
      const link = page.getByTestId("share-link");
      await link.waitFor({ timeout: 30_000 });
      const expected = `${cloud.url}/l/fake-share`;
      assert((await link.innerText()) === expected, `share link ${await link.innerText()}`);
      const box = page.getByTestId("share-box");
      await box.getByText("Anyone with this link can open the analysis:").waitFor();
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      assert(copied === expected, `clipboard holds ${copied}`);

      const shares = (await cloud.requests()).filter((r) => r.path === "/api/shares");
      assert(shares.length === 1, `${shares.length} share requests`);
      assert(shares[0].body === `{\n  "lapUuid": "${lapUuid(LAPS.slow)}"\n}`, `share body ${shares[0].body}`);
      await screenshot(page, "shared");
    },
  },
  {
    name: "Sync now uploads again, a refused server change keeps the server, Unlink signs out",
    async run(run, b) {
      const { page } = b;
      await page.goto(`${run.origin}/settings#key=${run.key}`);
      const card = page.getByTestId("cloud-card");
      const linked = card.getByTestId("cloud-linked");
      await linked.waitFor({ timeout: 20_000 });
      // Everything is uploaded already, so the pass only asks and notes the time it synced.
      const lastSync = async () => (await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("cloud_status", {}))).lastSyncAt ?? 0;
      const before = await lastSync();
      await card.getByRole("button", { name: "Sync now" }).click();
      const until = Date.now() + 20_000;
      while ((await lastSync()) <= before) {
        if (Date.now() > until) throw new Error("Sync now did not sync");
        await new Promise((r) => setTimeout(r, 200));
      }
      await linked.getByText(/Everything is uploaded · last sync /).waitFor({ timeout: 20_000 });
      await card.getByRole("button", { name: "Sync now" }).waitFor();

      await card.getByRole("button", { name: "Advanced" }).click();
      const field = card.getByRole("textbox");
      await field.fill("ftp://cloud.example");
      await card.getByRole("button", { name: "Save server" }).click();
      const refusal = card.getByTestId("cloud-change-error");
      await refusal.waitFor();
      assert((await refusal.innerText()).trim() !== "", "an empty refusal");
      const status = await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("cloud_status", {}));
      assert(status.url === cloud.url && status.connected, `after the refusal: ${JSON.stringify(status)}`);
      await screenshot(page, "server-refused");

      await linked.getByRole("button", { name: "Unlink" }).click();
      await card.getByTestId("cloud-none").waitFor({ timeout: 20_000 });
      await card.getByRole("button", { name: "Link account" }).waitFor();
      const after = await page.evaluate(() => window.__VELOMARK_BRIDGE__.invoke("cloud_status", {}));
      assert(!after.connected && after.url === cloud.url, `after Unlink: ${JSON.stringify(after)}`);
      await screenshot(page, "unlinked");
    },
  },
];

export const scenarios = [{ label: "cloud", tests, seed, targets: ["program"] }];
