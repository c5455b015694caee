import { beforeEach, describe, expect, it } from "vitest";
import { installId, reportError, sendUsage, sendUsageOnce, setUsageAnswer } from "./usage";
import { FakeBridge, flush, useDemoMode, useFakeDesktop } from "../test/fakeBridge";
import { INSTALL_ID_KEY, USAGE_KEY, USAGE_ONCE_KEY } from "./storage";
import { fails } from "./fakeProgram";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = useFakeDesktop();
  bridge.on("cloud_request", () => ({ status: 204, body: "" })).on("shell_version", () => "0.9.0");
});

const bodies = () => bridge.callsOf("cloud_request").map((c) => c.args.body as Record<string, unknown>);

describe("usage events", () => {
  it.each([[null], ["off"], ["maybe"]])("with the opt-in %s nothing is sent, not even app_started", async (answer) => {
    if (answer) window.localStorage.setItem(USAGE_KEY, answer);
    await sendUsage("app_started");
    await reportError(new Error("boom"));
    expect(bridge.calls).toEqual([]);
  });

  it("never sends in the demo run mode", async () => {
    window.localStorage.setItem(USAGE_KEY, "on");
    useDemoMode();
    await sendUsage("app_started");
    expect(bridge.calls).toEqual([]);
  });

  it("sends name, install id, platform and version first, then the event's members, anonymously", async () => {
    window.localStorage.setItem(USAGE_KEY, "on");
    await sendUsage("game_connected", { game: "acc" });
    const call = bridge.callsOf("cloud_request")[0];
    expect(call.args).toMatchObject({ method: "POST", path: "/api/events", anonymous: true });
    const body = call.args.body as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["name", "installId", "platform", "version", "game"]);
    expect(body).toMatchObject({ name: "game_connected", platform: "desktop", version: "0.9.0", game: "acc" });
    expect(body.installId).toMatch(/^[0-9a-f]{32}$/);
    expect(window.localStorage.getItem(INSTALL_ID_KEY)).toBe(body.installId);
  });

  it("keeps one install id", () => {
    const a = installId();
    expect(installId()).toBe(a);
  });

  it("uses 'web' as version when the shell cannot tell", async () => {
    bridge.on("shell_version", fails("Command shell_version not found"));
    window.localStorage.setItem(USAGE_KEY, "on");
    await sendUsage("app_started");
    expect(bodies()[0].version).toBe("web");
  });

  it("the HUD window sends no usage events and leaves once-only events for the main window", async () => {
    window.localStorage.setItem(USAGE_KEY, "on");
    window.history.replaceState(null, "", "/overlay");
    try {
      await sendUsage("app_started");
      await sendUsageOnce("first_lap_recorded");
      expect(bridge.callsOf("cloud_request")).toEqual([]);
      expect(window.localStorage.getItem(USAGE_ONCE_KEY)).toBeNull();
    } finally {
      window.history.replaceState(null, "", "/");
    }
    await sendUsageOnce("first_lap_recorded");
    expect(bodies().map((b) => b.name)).toEqual(["first_lap_recorded"]);
  });

  it("once-only events go out once per install", async () => {
    window.localStorage.setItem(USAGE_KEY, "on");
    await sendUsageOnce("cloud_linked");
    await sendUsageOnce("cloud_linked");
    expect(bodies().map((b) => b.name)).toEqual(["cloud_linked"]);
    expect(window.localStorage.getItem(USAGE_ONCE_KEY)).toBe("cloud_linked");
  });

  it("a failing send is swallowed", async () => {
    window.localStorage.setItem(USAGE_KEY, "on");
    bridge.on("cloud_request", () => ({ status: 401, body: "" }));
    await expect(sendUsage("app_started")).resolves.toBeUndefined();
  });

  it("answering on stores it and sends app_started at once; off sends nothing", async () => {
    setUsageAnswer("off");
    await flush();
    expect(bridge.callsOf("cloud_request")).toEqual([]);
    setUsageAnswer("on");
    await flush();
    await flush();
    expect(window.localStorage.getItem(USAGE_KEY)).toBe("on");
    expect(bodies().map((b) => b.name)).toEqual(["app_started"]);
  });
});

describe("error reports", () => {
  beforeEach(() => window.localStorage.setItem(USAGE_KEY, "on"));

  it("reports name, message, stack, path, platform, version and install id", async () => {
    const e = new TypeError("x is undefined");
    await reportError(e);
    const call = bridge.callsOf("cloud_request")[0];
    expect(call.args).toMatchObject({ method: "POST", path: "/api/errors", anonymous: true });
    expect(call.args.body).toMatchObject({
      message: "TypeError: x is undefined",
      path: window.location.pathname,
      platform: "desktop",
      version: "0.9.0",
    });
    expect((call.args.body as Record<string, unknown>).installId).toMatch(/^[0-9a-f]{32}$/);
  });

  it("skips AbortError and Not signed in", async () => {
    const abort = new Error("aborted");
    abort.name = "AbortError";
    await reportError(abort);
    await reportError(new Error("Not signed in"));
    expect(bridge.calls.filter((c) => c.cmd === "cloud_request")).toEqual([]);
  });

  it("reports the same message once and at most ten distinct messages", async () => {
    await reportError(new Error("same"));
    await reportError(new Error("same"));
    for (let i = 0; i < 12; i++) await reportError(`distinct ${i}`);
    const msgs = bodies().map((b) => b.message);
    expect(msgs[0]).toBe("Error: same");
    expect(msgs).toHaveLength(10);
    expect(msgs).not.toContain("Error: distinct 9");
  });

  it("identifies a message by its first 200 characters", async () => {
    const base = "m".repeat(200);
    await reportError(new Error(base + "A"));
    await reportError(new Error(base + "B"));
    expect(bodies()).toHaveLength(1);
  });
});
