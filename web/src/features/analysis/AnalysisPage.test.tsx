import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import fixtureText from "../../analysis/fixtures/fm7-lap.json?raw";
import { renderApp } from "../../test/render";
import { useDemoMode, useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { resetDemoForTests } from "../../lib/demo";
import type { LapDetail, LapRecord, LapTrace, Overview } from "../../lib/types";
import { lapRecord } from "../../test/laps";

const TRACE = JSON.parse(fixtureText) as LapTrace;

const record = (id: number, over: Partial<LapRecord> = {}): LapRecord =>
  lapRecord({
    id,
    lapNumber: id,
    lapTimeMs: 64_297 + id,
    sector1Ms: null,
    sector2Ms: null,
    sector3Ms: null,
    topSpeedKph: 221,
    lengthM: 2794,
    createdAt: 1_700_000_000_000,
    ...over,
  });

const detail = (r: LapRecord): LapDetail => ({ lap: r, game: "forza_motorsport", track: "Circuit", car: "Car", setup: null, trace: TRACE });

const LAPS = new Map([1, 2, 3].map((id) => [id, record(id)]));

const overview = (bests: Overview["personalBests"]): Overview => ({
  totalSessions: 1,
  totalLaps: 3,
  validLaps: 3,
  totalDistanceKm: 8,
  totalTimeMs: 200_000,
  personalBests: bests,
  activity: [],
});

const PB = { game: "forza_motorsport" as const, track: "Circuit", car: "Car", lapId: 1, sessionId: 1, lapTimeMs: 64_298, setAt: 1 };

function program(): FakeBridge {
  // The fake program keeps the corner names given.
  return useFakeDesktop({
    get_overview: () => overview([PB]),
    get_lap: ({ id }) => {
      const r = LAPS.get(id as number);
      if (!r) throw `Lap ${id} not found`;
      return detail(r);
    },
    get_session: () => ({ session: { id: 1 }, laps: [...LAPS.values()] }),
    cloud_request: () => ({ status: 401, body: "" }),
  });
}

const lapCalls = (bridge: FakeBridge) => bridge.callsOf("get_lap").map((c) => c.args.id);

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./AnalysisPage");
}, 60_000);

describe("analysis page", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = program();
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it("fetches each lap once while the reference is switched back and forth", async () => {
    const { router } = renderApp("/analysis?a=2");
    await screen.findByTestId("analysis-ready");
    expect(within(screen.getByTestId("lap-card-b")).getByText("Personal best · Lap 1 · Car")).toBeTruthy();
    // An hour later nothing of a lap counts as stale.
    const now = Date.now();
    vi.spyOn(Date, "now").mockImplementation(() => now + 3_600_000);
    await act(() => router.navigate("/analysis?a=2&b=3"));
    await waitFor(() => expect(within(screen.getByTestId("lap-card-b")).getByText("Lap 3 · Car")).toBeTruthy());
    await act(() => router.navigate("/analysis?a=2"));
    await waitFor(() => expect(within(screen.getByTestId("lap-card-b")).getByText(/^Personal best/)).toBeTruthy());
    await act(() => router.navigate("/analysis?a=2&b=3"));
    await waitFor(() => expect(within(screen.getByTestId("lap-card-b")).getByText("Lap 3 · Car")).toBeTruthy());
    expect(lapCalls(bridge).sort()).toEqual([1, 2, 3]);
  });

  it("asks for the personal best as soon as the lap and the overview are in, before drawing anything with them", async () => {
    // Whether the view stood when each lap was asked for.
    const viewAt = new Map<number, boolean>();
    bridge.on("get_lap", ({ id }) => {
      viewAt.set(id as number, screen.queryByTestId("analysis-view") !== null);
      return detail(LAPS.get(id as number)!);
    });
    renderApp("/analysis?a=2&b=3");
    await screen.findByTestId("analysis-ready");
    expect(Object.fromEntries(viewAt)).toEqual({ 1: false, 2: false, 3: false });
  });

  it("choosing the empty reference drops b and brings the personal best back", async () => {
    const { router } = renderApp("/analysis?a=2&b=3&corner=1");
    await screen.findByTestId("analysis-ready");
    fireEvent.change(screen.getByTestId("reference"), { target: { value: "" } });
    await waitFor(() => expect(router.state.location.search).toBe("?a=2"));
    fireEvent.change(screen.getByTestId("reference"), { target: { value: "3" } });
    await waitFor(() => expect(router.state.location.search).toBe("?a=2&b=3"));
  });

  it("renames a corner through set_corner_name and shows the stored name", async () => {
    renderApp("/analysis?a=2");
    await screen.findByTestId("analysis-ready");
    const rows = screen.getAllByTestId("corner-row");
    expect(rows).toHaveLength(4);
    fireEvent.click(rows[2]);
    const form = screen.getByTestId("rename-form");
    expect(within(form).getByText("Name T3")).toBeTruthy();
    fireEvent.change(within(form).getByPlaceholderText("e.g. Hairpin"), { target: { value: " Hairpin " } });
    fireEvent.click(within(form).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(within(screen.getAllByTestId("corner-row")[2]).getByText("Hairpin")).toBeTruthy());
    expect(bridge.callsOf("set_corner_name")).toEqual([
      { cmd: "set_corner_name", args: { game: "forza_motorsport", track: "Circuit", apexM: 1581.7001, name: " Hairpin " } },
    ]);
    // The answer replaced the cached names: nothing is asked again.
    expect(bridge.callsOf("get_corner_names")).toHaveLength(1);
    expect(screen.getByTestId("zoom-caption").textContent).toBe("Zoomed on T3 · Hairpin · 1425–1802 m");
  });

  it("copies a shared link with the copy command when the clipboard interface is missing", async () => {
    bridge.on("cloud_share_lap", () => "https://cloud.example/l/abc").on("open_url", () => null);
    Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true });
    const exec = vi.fn(() => true);
    document.execCommand = exec;
    renderApp("/analysis?a=2");
    await screen.findByTestId("analysis-ready");
    fireEvent.click(screen.getByTestId("share"));
    const box = await screen.findByTestId("share-box");
    expect(within(box).getByText("Anyone with this link can open the analysis:")).toBeTruthy();
    expect(within(box).getByTestId("share-link").textContent).toBe("https://cloud.example/l/abc");
    expect(exec).toHaveBeenCalledWith("copy");
    fireEvent.click(within(box).getByRole("button", { name: "Open" }));
    await waitFor(() => expect(bridge.callsOf("open_url")).toEqual([{ cmd: "open_url", args: { url: "https://cloud.example/l/abc" } }]));
  });

  it("shows a failed share's text in the share box", async () => {
    bridge.on("cloud_share_lap", () => {
      throw "Link a Velomark account in Settings \u203a Cloud sync first";
    });
    renderApp("/analysis?a=2");
    await screen.findByTestId("analysis-ready");
    fireEvent.click(screen.getByTestId("share"));
    expect((await screen.findByTestId("share-box")).textContent).toBe("Link a Velomark account in Settings \u203a Cloud sync first");
  });

  it("a cancelled save dialog exports nothing", async () => {
    bridge.on("shell_save_dialog", () => null);
    renderApp("/analysis?a=2");
    await screen.findByTestId("analysis-ready");
    fireEvent.click(screen.getByTestId("csv"));
    await waitFor(() => expect(bridge.callsOf("shell_save_dialog")).toHaveLength(1));
    expect(bridge.callsOf("shell_save_dialog")[0].args.defaultPath).toBe("velomark-circuit-lap2-64299ms.csv");
    expect(bridge.callsOf("export_lap_csv")).toEqual([]);
  });

  it("reads a shared lap from the cloud's public client, inside the layout", async () => {
    renderApp("/l/abc");
    expect((await screen.findByRole("alert")).textContent).toBe("Set the cloud server under Settings › Cloud sync");
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
    expect(screen.queryByText("Off track")).toBeNull();
  });

  it("drops a public lap id that is not a number without asking anyone", async () => {
    renderApp("/laps/12%2F..%2Fx");
    expect((await screen.findByRole("alert")).textContent).toBe("Lap not found");
    expect(bridge.callsOf("cloud_status")).toEqual([]);
  });

  it("takes the default reference of a lap without a track from its own session only", async () => {
    // Two sessions on unknown circuits: lap 1 alone in session 1, laps 2 and 3 in session 2.
    const inSession = new Map([
      [1, record(1, { sessionId: 1, lapTimeMs: 60_000 })],
      [2, record(2, { sessionId: 2, lapTimeMs: 66_000 })],
      [3, record(3, { sessionId: 2, lapTimeMs: 65_000 })],
    ]);
    const unknown = { ...PB, track: null };
    bridge
      .on("get_overview", () =>
        overview([
          { ...unknown, lapId: 1, sessionId: 1, lapTimeMs: 60_000 },
          { ...unknown, lapId: 3, sessionId: 2, lapTimeMs: 65_000 },
        ]),
      )
      .on("get_lap", ({ id }) => ({ ...detail(inSession.get(id as number)!), track: null }));
    const { router } = renderApp("/analysis?a=2");
    await screen.findByTestId("analysis-ready");
    expect(within(screen.getByTestId("lap-card-b")).getByText("Personal best · Lap 3 · Car")).toBeTruthy();
    expect(screen.getByTestId("reference").querySelector("option")?.textContent).toBe("Personal best · 1:05.000");
    // Lap 1 is the best of its own session: nothing to compare it with by default.
    await act(() => router.navigate("/analysis?a=1"));
    await waitFor(() => expect(screen.queryByTestId("lap-card-b")).toBeNull());
    expect(screen.getByTestId("reference").querySelector("option")?.textContent).toBe("— none —");
  });

  it("shows the empty picker without personal bests", async () => {
    bridge.on("get_overview", () => overview([]));
    renderApp("/analysis");
    expect(await screen.findByText("No laps yet")).toBeTruthy();
    expect(screen.getByText("Drive a few laps first — they show up here automatically.")).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Pick a lap to analyse" })).toBeTruthy();
  });
});

describe("analysis page in a plain browser", () => {
  it("builds lap A's CSV in the page and saves it as a download", async () => {
    useDemoMode();
    resetDemoForTests();
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => {
      blobs.push(b);
      return "blob:x";
    });
    URL.revokeObjectURL = vi.fn();
    const names: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      names.push(this.download);
    });
    renderApp("/analysis?a=2");
    await screen.findByTestId("analysis-ready");
    fireEvent.click(screen.getByTestId("csv"));
    expect(names).toHaveLength(1);
    expect(names[0]).toMatch(/^velomark-[a-z0-9-]+-lap2-\d+ms\.csv$/);
    const text = await blobs[0].text();
    expect(text.startsWith("# Velomark lap export: ")).toBe(true);
    expect(text.split("\n")[1]).toBe("distance_m,time_ms,speed_kph,throttle,brake,steer,gear,rpm,x,z");
    vi.restoreAllMocks();
  });
});
