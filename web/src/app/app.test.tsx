import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderApp } from "../test/render";
import { useDemoMode, useFakeDesktop } from "../test/fakeBridge";
import { overviewWith } from "../test/cloudFakes";
import { EMPTY_STATUS, type ListenerStatus, type Overview, type SessionSummary } from "../lib/types";
import { EVENTS } from "../lib/contract";
import { USAGE_KEY } from "../lib/storage";

// Load the lazily imported pages once up front: on a loaded machine the first import alone can
// outlast a query's wait.
beforeAll(async () => {
  await Promise.all([
    import("../features/dashboard/Dashboard"),
    import("../features/live/LivePage"),
    import("../features/stats/StatsPage"),
    import("../features/overlay/Overlay"),
    import("../features/sessions/SessionPage"),
  ]);
}, 60_000);

function desktop(opts: { status?: Partial<ListenerStatus>; overview?: Partial<Overview>; sessions?: SessionSummary[] } = {}) {
  return useFakeDesktop({
    get_status: () => ({ ...EMPTY_STATUS, ports: [20777, 5300], bound: [5300, 20777], ...opts.status }),
    get_overview: () => ({ ...overviewWith([]), ...opts.overview }),
    list_sessions: () => opts.sessions ?? [],
    cloud_request: () => ({ status: 204, body: "" }),
  });
}

describe("routes", () => {
  beforeEach(() => {
    desktop();
  });

  it("shows the not-found page inside the layout", async () => {
    renderApp("/nope");
    expect(await screen.findByText("Off track")).toBeTruthy();
    expect(screen.getByText("404")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to the dashboard" }).getAttribute("href")).toBe("/");
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
  });

  it.each([
    ["/stats", "My stats"],
    ["/sessions/", "Sessions"],
  ])("%s has its page", async (path, title) => {
    renderApp(path);
    expect(await screen.findByRole("heading", { name: title })).toBeTruthy();
    expect(screen.queryByText("Off track")).toBeNull();
  });

  it("/sessions/42 has its page, which says when the session is missing", async () => {
    await import("../features/sessions/SessionPage"); // lazily loaded: not part of what is waited for below
    useFakeDesktop().on("get_session", ({ id }) => {
      throw `Session ${id} not found`;
    });
    renderApp("/sessions/42");
    expect(await screen.findByText("Session 42 not found")).toBeTruthy();
    const page = screen.getByTestId("session-page");
    expect(within(page).getByRole("link", { name: "Sessions" }).getAttribute("href")).toBe("/sessions");
    expect(screen.queryByText("Off track")).toBeNull();
  });

  it("renders the HUD route without the layout", async () => {
    renderApp("/overlay");
    expect(await screen.findByText("Velomark HUD · waiting for telemetry")).toBeTruthy();
    expect(screen.queryByRole("navigation", { name: "Main" })).toBeNull();
  });

  it("replaces /profile by the dashboard in the desktop run mode", async () => {
    const { router } = renderApp("/profile");
    expect(await screen.findByText("Welcome back to the paddock")).toBeTruthy();
    expect(router.state.location.pathname).toBe("/");
    expect(router.state.historyAction).toBe("REPLACE");
  });

  it("marks the navigation item of the path and its sub-paths", async () => {
    renderApp("/sessions/3");
    await screen.findByText("Session 3 not found");
    const nav = screen.getByRole("navigation", { name: "Main" });
    expect(within(nav).getByRole("link", { name: "Sessions" }).getAttribute("aria-current")).toBe("page");
    expect(within(nav).getByRole("link", { name: "Dashboard" }).getAttribute("aria-current")).toBeNull();
  });

  it("opens the drawer and closes it on a path change", async () => {
    const { router } = renderApp("/stats");
    await screen.findByRole("heading", { name: "My stats" });
    fireEvent.click(screen.getByRole("button", { name: "Open menu" }));
    const drawer = screen.getByRole("dialog", { name: "Menu" });
    expect(within(drawer).getByRole("button", { name: "Close menu" })).toBeTruthy();
    await act(() => router.navigate("/live"));
    expect(screen.queryByRole("dialog", { name: "Menu" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Open menu" }));
    fireEvent.click(screen.getByTestId("drawer-backdrop"));
    expect(screen.queryByRole("dialog", { name: "Menu" })).toBeNull();
  });
});

describe("status card", () => {
  it("follows status events: live dot, game, ports and rate", async () => {
    const bridge = desktop();
    renderApp("/stats");
    const card = await screen.findByTestId("status-card");
    await waitFor(() => expect(within(card).getByText("UDP 5300 · 20777")).toBeTruthy());
    expect(within(card).getByText("Waiting for game")).toBeTruthy();
    expect(within(card).getByTestId("status-dot").dataset.live).toBe("false");
    await bridge.listening(EVENTS.status);
    act(() => bridge.emit(EVENTS.status, { ...EMPTY_STATUS, bound: [5300], packetsPerSec: 61, game: "forza_motorsport" }));
    await waitFor(() => expect(within(card).getByText("Forza Motorsport")).toBeTruthy());
    expect(within(card).getByText("61 pkt/s")).toBeTruthy();
    expect(within(card).getByTestId("status-dot").dataset.live).toBe("true");
    expect(within(card).queryByText("Browser demo data")).toBeNull();
  });

  it("with packets but no game it waits, with a pulsing dot", async () => {
    desktop({ status: { packetsPerSec: 30, game: null, framesPerSec: 30 } });
    renderApp("/stats");
    const card = await screen.findByTestId("status-card");
    await waitFor(() => expect(within(card).getByTestId("status-dot").dataset.live).toBe("true"));
    expect(within(card).getByText("Waiting for game")).toBeTruthy();
  });

  it("without a bound port shows a dash, the first error and the settings link", async () => {
    desktop({ status: { bound: [], errors: ["Port 20777: address in use (retrying)", "Port 5300: x"] } });
    renderApp("/stats");
    const card = await screen.findByTestId("status-card");
    // The dash shows before the status arrives too: wait for the status's own error line.
    await waitFor(() => expect(within(card).getByText("Port 20777: address in use (retrying)")).toBeTruthy());
    expect(within(card).getByText("UDP —")).toBeTruthy();
    expect(within(card).queryByText("Port 5300: x")).toBeNull();
    expect(
      within(card).getByRole("link", { name: "Packets not recognised — see Settings › Diagnostics" }).getAttribute("href"),
    ).toBe("/settings");
  });
});

describe("dashboard", () => {
  it("an empty database shows the checklist with the bound ports", async () => {
    desktop();
    renderApp("/");
    const card = await screen.findByTestId("get-started");
    await waitFor(() => expect(within(card).getByText("UDP ports 5300 & 20777 are open.")).toBeTruthy());
    expect(within(card).getByTestId("step-1").dataset.state).toBe("done");
    expect(within(card).getByTestId("step-2").dataset.state).toBe("active");
    expect(within(card).getByTestId("step-3").dataset.state).toBe("pending");
    expect(within(card).getByText("Follow the steps on the right, then go on track.")).toBeTruthy();
    fireEvent.click(within(card).getByRole("tab", { name: "Forza Horizon 6" }));
    expect(within(card).getByText("Data Out IP Address: 127.0.0.1")).toBeTruthy();
    expect(await screen.findByText("No sessions yet")).toBeTruthy();
    expect(screen.getByText("No progression yet")).toBeTruthy();
    expect(screen.getByText("No personal bests yet")).toBeTruthy();
  });

  it("closed ports make step 1 active with a settings link, and step 2 pending", async () => {
    desktop({ status: { bound: [] } });
    renderApp("/");
    const step1 = await screen.findByTestId("step-1");
    await waitFor(() => expect(within(step1).getByText(/Couldn't open the UDP ports\./)).toBeTruthy());
    expect(step1.dataset.state).toBe("active");
    expect(within(step1).getByRole("link", { name: "Check Settings" }).getAttribute("href")).toBe("/settings");
    expect(screen.getByTestId("step-2").dataset.state).toBe("pending");
  });

  it("asks about usage statistics once, and Share stores on and sends app_started", async () => {
    const bridge = desktop();
    renderApp("/");
    const q = await screen.findByTestId("usage-question");
    fireEvent.click(within(q).getByRole("button", { name: "Share" }));
    expect(window.localStorage.getItem(USAGE_KEY)).toBe("on");
    expect(screen.queryByTestId("usage-question")).toBeNull();
    await waitFor(() => expect(bridge.callsOf("cloud_request").length).toBeGreaterThan(0));
    const names = bridge.callsOf("cloud_request").map((c) => (c.args.body as { name: string }).name);
    expect(names).toContain("app_started");
  });

  it.each(["on", "off"])("does not ask when already answered %s", async (answer) => {
    window.localStorage.setItem(USAGE_KEY, answer);
    desktop();
    renderApp("/");
    await screen.findByTestId("get-started");
    expect(screen.queryByTestId("usage-question")).toBeNull();
  });

  it("shows totals, personal bests and recent sessions, and outside text stays text", async () => {
    const now = Date.now();
    desktop({
      overview: {
        totalSessions: 3,
        totalLaps: 1234,
        validLaps: 1000,
        totalDistanceKm: 4321.6,
        totalTimeMs: 5_400_000,
        personalBests: [
          { game: "acc", track: "Spa", car: "<b>GT3</b>", lapId: 77, sessionId: 2, lapTimeMs: 138_512, setAt: now - 120_000 },
        ],
      },
      sessions: [
        { id: 5, game: "forza_horizon", track: "<img src=x onerror=alert(1)>", car: "Supra", sessionType: "Point-to-point", startedAt: now - 9e5, updatedAt: now - 6e5, lapCount: 0, bestLapMs: 95_000 },
        { id: 4, game: "f1_25", track: null, car: null, sessionType: "Race", startedAt: now - 9e6, updatedAt: now - 3_600_000, lapCount: 12, bestLapMs: 83_456 },
      ],
    });
    const { container } = renderApp("/");
    expect(await screen.findByTestId("stat-tiles")).toBeTruthy();
    expect(screen.queryByTestId("get-started")).toBeNull();
    expect(within(screen.getByTestId("tile-laps")).getByText("1,234")).toBeTruthy();
    expect(within(screen.getByTestId("tile-laps")).getByText("1,000 valid")).toBeTruthy();
    expect(within(screen.getByTestId("tile-distance")).getByText("4,322 km")).toBeTruthy();
    expect(within(screen.getByTestId("tile-time")).getByText("1h 30m")).toBeTruthy();
    expect(within(screen.getByTestId("tile-time")).getByText("3 sessions")).toBeTruthy();
    expect(within(screen.getByTestId("tile-pbs")).getByText("1")).toBeTruthy();

    const recent = await screen.findByTestId("recent-sessions");
    await waitFor(() => expect(within(recent).getAllByTestId("session-row")).toHaveLength(2));
    expect(within(recent).getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(container.querySelector("img")).toBeNull();
    expect(within(recent).getByText("Sprint run")).toBeTruthy();
    expect(within(recent).getByText("12 laps")).toBeTruthy();
    expect(within(recent).getByText("Unknown track")).toBeTruthy();
    expect(within(recent).getByText("1:23.456")).toBeTruthy();
    expect(within(recent).getByText("1h ago")).toBeTruthy();
    expect(within(recent).getAllByTestId("session-row")[1].getAttribute("href")).toBe("/sessions/4");

    const pbs = screen.getByTestId("personal-bests");
    const row = within(pbs).getByTestId("pb-row");
    expect(row.getAttribute("href")).toBe("/analysis?a=77");
    expect(within(row).getByText("2:18.512")).toBeTruthy();
    expect(within(row).getByText("<b>GT3</b> · 2 min ago")).toBeTruthy();
    expect(container.querySelector("b")).toBeNull();
  });

  it("shows the overview's error text in an error panel and keeps the rest", async () => {
    const bridge = desktop();
    bridge.on("get_overview", () => {
      throw "poisoned lock: another task failed inside";
    });
    renderApp("/");
    expect((await screen.findByRole("alert")).textContent).toBe("poisoned lock: another task failed inside");
    expect(screen.getByText("Recent sessions")).toBeTruthy();
  });

  it("progress card: three sessions give pb 1:28.000 and −2.000 s", async () => {
    const mk = (id: number, best: number) => ({
      id, game: "f1_24" as const, track: "Monza", car: null, sessionType: null,
      startedAt: 1_700_000_000_000 + id * 86_400_000, updatedAt: 1_700_000_000_000 + id * 86_400_000, lapCount: 5, bestLapMs: best,
    });
    desktop({ overview: { totalSessions: 3 }, sessions: [mk(3, 89_000), mk(2, 88_000), mk(1, 90_000)] });
    renderApp("/");
    const pb = await screen.findByTestId("progress-pb");
    expect(pb.textContent).toBe("1:28.000");
    const delta = screen.getByTestId("progress-delta");
    expect(delta.textContent).toBe("\u22122.000 s");
    expect(delta.className).toContain("text-good");
    expect(screen.getByRole("combobox", { name: "Circuit" }).textContent).toBe("Monza · F1 24 (3)");
  });
});

describe("demo run mode", () => {
  it("answers from sample data and marks the status card", async () => {
    useDemoMode();
    renderApp("/");
    expect(await screen.findByText("Browser demo data")).toBeTruthy();
    expect(await screen.findByTestId("stat-tiles", {}, { timeout: 3000 })).toBeTruthy();
    expect(screen.queryByTestId("usage-question")).toBeNull();
  });
});

