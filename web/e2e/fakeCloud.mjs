// The fake cloud (build/tools/fake_cloud) for the browser tests: started before the program,
// scripted and read over its /_fake/ routes. It ends when this process does (its input is our pipe).
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import path from "node:path";
import { Skip, repoRoot } from "./harness.mjs";

function fakeCloudBin() {
  if (process.env.VELOMARK_FAKE_CLOUD) return process.env.VELOMARK_FAKE_CLOUD;
  const bin = process.env.VELOMARK_BIN ?? path.join(repoRoot, "build/velomark");
  return path.join(path.dirname(bin), "tools/fake_cloud");
}

/** Starts one fake cloud; answers its addresses and helpers. */
export async function startFakeCloud() {
  const bin = fakeCloudBin();
  if (!existsSync(bin)) throw new Skip(`${bin} is not built (configure with -DVELOMARK_TESTS=ON)`);
  const child = spawn(bin, [], { stdio: ["pipe", "pipe", "inherit"] });
  const { url, otherUrl } = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    child.on("exit", (code) => reject(new Error(`fake_cloud exited with ${code}`)));
  });
  const call = async (method, route, body) => {
    const res = await fetch(`${url}/_fake/${route}`, {
      method,
      headers: body ? { "Content-Type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    if (!res.ok) throw new Error(`fake_cloud ${route}: ${res.status}`);
    return res.json();
  };
  return {
    url,
    otherUrl,
    /** Every recorded request: {at, listener, method, target, path, headers, body}. */
    requests: () => call("GET", "requests"),
    /** What the built-in routes stored: {sessions, laps, preferences, traces}. */
    store: () => call("GET", "store"),
    /** Queues an answer for "METHOD /path" (a trailing * matches a prefix). */
    script: (route, answer, times = 1) => call("POST", "script", { route, answer, times }),
    /** Answers "METHOD /path" with this from now on, instead of the built-in route. */
    scriptAlways: (route, answer) => call("POST", "script", { route, answer, always: true }),
    requireToken: (token) => call("POST", "token", { token }),
    /** Replaces the account's friends and leagues; answers {ids} of the leagues in order. */
    community: (state) => call("POST", "community", state),
    /** Replaces the other drivers' laps: {laps: [{id, lap, driver}], shared: {slug: id}, setups}. */
    remote: (state) => call("POST", "remote", state),
    reset: () => call("POST", "reset"),
    /** Resolves once the server has exited: after that nothing answers on its addresses. */
    stop() {
      if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
      const exited = new Promise((resolve) => child.once("exit", resolve));
      child.stdin.end();
      child.kill("SIGTERM");
      return exited;
    },
  };
}

export const LINKED_TOKEN = "e2e-token";

/**
 * Links the program's account to the fake cloud through the device-code flow (the approval is
 * scripted before the program asks), then makes the cloud refuse every other token. A program
 * that is already linked is left as it is.
 */
export async function linkAccount(page, cloud) {
  const invoke = (cmd, args = {}) => page.evaluate(([c, a]) => window.__VELOMARK_BRIDGE__.invoke(c, a), [cmd, args]);
  if (!(await invoke("cloud_status")).connected) {
    await cloud.script("POST /api/auth/device/token", { status: 200, body: { access_token: LINKED_TOKEN } });
    await invoke("cloud_link");
    // Polled from here: a page-side predicate that returns a promise is not awaited by every driver.
    const until = Date.now() + 30_000;
    while (!(await invoke("cloud_status")).connected) {
      if (Date.now() > until) throw new Error("the account did not link within 30 s");
      await new Promise((r) => setTimeout(r, 200));
    }
  }
  await cloud.requireToken(LINKED_TOKEN);
}
