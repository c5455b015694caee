import { beforeEach, describe, expect, it } from "vitest";
import { act, screen, waitFor, within } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { EVENTS } from "../../lib/contract";
import { EMPTY_STATUS, type TelemetryFrame } from "../../lib/types";

// A lazily loaded page may take a while to arrive on a loaded machine.
const PAGE_LOAD = { timeout: 25_000 };

const F1_FRAME = {
  game: "f1_24",
  sessionUid: "00000000000000aa",
  track: "Spa-Francorchamps",
  car: "Ferrari",
  sessionType: "Time Trial",
  speedKph: 250,
  rpm: 11_000,
  maxRpm: 12_000,
  gear: 7,
  throttle: 1,
  brake: 0,
  clutch: 0,
  steer: 0.1,
  drs: true,
  lapNumber: 3,
  lapDistance: 1000,
  currentLapMs: 41_000,
  lastLapMs: 90_500,
  bestLapMs: 90_100,
  sector: 1,
  sector1Ms: 30_000,
  sector2Ms: 0,
  lapInvalid: false,
  racePosition: 0,
  position: [10, 0, 20],
  gLat: 1.234,
  gLong: -0.5,
  tyreTemps: [90, 91, 92, 93],
  brakeTemps: [500, 501, 502, 503],
  tyreWear: [1, 2, 3, 4],
  tyreCompound: "Soft",
  fuel: 10.25,
  ghosts: [
    { role: "pb_ghost", name: null, lapDistance: 980 },
    { role: "rival", name: "Max", lapDistance: 1100 },
  ],
} as unknown as TelemetryFrame;

// A Forza Motorsport frame as the intake writes it: no sectors, ghosts, brakes or fuel
// of its own kind, a non-finite value written as null.
const FORZA_FRAME = {
  game: "forza_motorsport",
  sessionUid: "1234-1",
  track: null,
  car: null,
  sessionType: null,
  speedKph: null,
  rpm: 5000,
  maxRpm: 0,
  gear: 0,
  throttle: null,
  brake: 0.5,
  clutch: 0,
  steer: 0,
  drs: false,
  lapNumber: 1,
  lapDistance: 12,
  currentLapMs: 1500,
  lastLapMs: 0,
  bestLapMs: 0,
  sector: 0,
  sector1Ms: 0,
  sector2Ms: 0,
  lapInvalid: false,
  racePosition: 0,
  position: [0, 0, null],
  gLat: null,
  gLong: 0,
  tyreTemps: [60, null, 110, 120],
  brakeTemps: null,
  tyreWear: null,
  tyreCompound: null,
  fuel: null,
  setup: null,
  trackLengthM: null,
  lapKind: null,
} as unknown as TelemetryFrame;

const TRACE = {
  d: [0, 500, 1000, 2000],
  t: [0, 15_000, 29_000, 60_000],
  speed: [200, 250, 150, 260],
  throttle: [1, 1, 0, 1],
  brake: [0, 0, 1, 0],
  steer: [0, 0, 0.3, 0],
  gear: [6, 7, 4, 7],
  rpm: [10_000, 11_000, 8000, 11_500],
  x: [0, 100, 200, 100],
  z: [0, 50, 0, -50],
};

function desktop(withPb: boolean): FakeBridge {
  return useFakeDesktop({
    get_status: () => ({ ...EMPTY_STATUS, sessionId: 7 }),
    get_session: () => ({
      session: { id: 7 },
      laps: [{ source: "player", kind: "flying", valid: true, sector1Ms: 29_500, sector2Ms: 31_000, sector3Ms: 30_000 }],
    }),
    get_overview: () => ({
      totalSessions: 1, totalLaps: 1, validLaps: 1, totalDistanceKm: 1, totalTimeMs: 1, activity: [],
      personalBests: withPb
        ? [{ game: "f1_24", track: "Spa-Francorchamps", car: "Ferrari", lapId: 5, sessionId: 1, lapTimeMs: 89_000, setAt: 0 }]
        : [],
    }),
    get_lap: () => ({
      lap: { id: 5, lapTimeMs: 89_000, sector1Ms: 30_500, sector2Ms: 29_000, sector3Ms: 29_500, kind: "flying", valid: true },
      game: "f1_24", track: "Spa-Francorchamps", car: "Ferrari", setup: null, trace: TRACE,
    }),
    toggle_overlay: () => true,
    cloud_request: () => ({ status: 204, body: "" }),
  });
}

const send = (bridge: FakeBridge, frame: TelemetryFrame) => act(() => bridge.emit(EVENTS.frame, frame));

describe("live page", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = desktop(true);
  });

  it("waits for the first frame, listening only while it is open", async () => {
    const { router } = renderApp("/live");
    expect(await screen.findByText("Waiting for telemetry…", {}, PAGE_LOAD)).toBeTruthy();
    expect(within(screen.getByTestId("live-waiting")).getByRole("link", { name: "Settings" }).getAttribute("href")).toBe("/settings");
    expect(screen.queryByTestId("engine-card")).toBeNull();
    await bridge.listening(EVENTS.frame);
    expect(bridge.handlers.get(EVENTS.frame)?.size).toBe(1);
    await act(() => router.navigate("/nope"));
    expect(bridge.handlers.get(EVENTS.frame)?.size ?? 0).toBe(0);
  });

  it("shows an F1 frame: header, engine, sectors coloured against the bests, ghosts and the delta", async () => {
    renderApp("/live");
    await screen.findByText("Waiting for telemetry…", {}, PAGE_LOAD);
    await bridge.listening(EVENTS.frame);
    await send(bridge, F1_FRAME);
    // Read at once: the frame has just arrived, whatever the clock does later.
    expect(screen.getByTestId("live-state").textContent).toBe(" Live · F1 24");
    expect(screen.getByText("Spa-Francorchamps")).toBeTruthy();
    expect(screen.getByTestId("live-session").textContent).toBe("Time Trial · FerrariLap 3");
    expect(screen.getByTestId("shift-lights").dataset.lit).toBe("13"); // 11,000 / 12,000: 12.8 lights
    expect(screen.getByTestId("gear").textContent).toBe("7");
    expect(screen.getByText("DRS")).toBeTruthy();
    expect(screen.getByText("11,000")).toBeTruthy();
    expect(screen.getByText("1.23")).toBeTruthy();
    expect(screen.getByTestId("fuel").textContent).toBe("10.3 kg");

    // 1000 m into the personal best took 29.000 s; the lap is at 41.000 s.
    await waitFor(() => expect(screen.getByTestId("live-delta").textContent).toBe("+12.000"));
    const s1 = screen.getByTestId("sector-1");
    expect(s1.textContent).toBe("S130.000");
    expect(s1.className).toContain("sector-purple"); // 30.000 under the personal best's 30.500
    expect(screen.getByTestId("sector-2").textContent).toBe("S211.000");
    expect(screen.getByTestId("sector-2").className).toContain("sector-running");
    expect(screen.getByTestId("sector-3").textContent).toBe("S3--.---");

    const gaps = screen.getAllByTestId("ghost-gap").map((g) => g.textContent);
    expect(gaps).toEqual(["PB ghost\u22120.29s", "Rival Max+1.44s"]);

    expect(screen.getByTestId("live-delta").className).toContain("text-bad");
    expect(screen.getByText("vs personal best")).toBeTruthy();
    expect(screen.getByTestId("predicted-lap").textContent).toBe("Predicted lap1:41.000");
    expect(screen.getByText("Map from your personal best")).toBeTruthy();
    expect(within(screen.getByTestId("track-card")).queryByText("No reference lap yet")).toBeNull();

    const tyres = screen.getByTestId("tyre-FL");
    expect(tyres.textContent).toBe("FL90°1% wearBrake 500°");
    expect(tyres.className).toContain("tyre-green");
    expect(screen.getByText("Soft compound")).toBeTruthy();
  });

  it("decides the delta's sign and colour on the value shown", async () => {
    renderApp("/live");
    await screen.findByText("Waiting for telemetry…", {}, PAGE_LOAD);
    await bridge.listening(EVENTS.frame);
    // 1000.01 m into the personal best took 29,000.31 ms.
    for (const [currentLapMs, text, tone] of [
      [29_000, "\u00b10.000", "muted"],
      [29_001, "+0.001", "text-bad"],
      [28_999, "\u22120.001", "text-good"],
    ] as const) {
      await send(bridge, { ...F1_FRAME, lapDistance: 1000.01, currentLapMs });
      await waitFor(() => expect(screen.getByTestId("live-delta").textContent).toBe(text));
      expect(screen.getByTestId("live-delta").className).toContain(tone);
    }
  });

  it("shows ACC's fuel in litres and its compound words as the game's compound names", async () => {
    renderApp("/live");
    await screen.findByText("Waiting for telemetry…", {}, PAGE_LOAD);
    await bridge.listening(EVENTS.frame);
    const acc = { ...F1_FRAME, game: "acc", track: "Monza", tyreWear: null, ghosts: [], fuel: 42.46, tyreCompound: "dry_compound" };
    await send(bridge, acc as TelemetryFrame);
    expect(screen.getByTestId("fuel").textContent).toBe("42.5 L");
    expect(screen.getByText("Dry compound")).toBeTruthy();
    await send(bridge, { ...acc, tyreCompound: "wet_compound" } as TelemetryFrame);
    expect(screen.getByText("Wet compound")).toBeTruthy();
  });

  it("renders a frame with missing members without NaN or undefined, and no sector cells for Forza", async () => {
    bridge = desktop(false);
    renderApp("/live");
    await screen.findByText("Waiting for telemetry…", {}, PAGE_LOAD);
    await bridge.listening(EVENTS.frame);
    await send(bridge, FORZA_FRAME);
    await screen.findByTestId("engine-card");
    const text = screen.getByTestId("live-page").textContent ?? "";
    expect(text).not.toMatch(/NaN|undefined|null/);
    expect(screen.queryByTestId("sectors")).toBeNull();
    expect(screen.queryAllByTestId("ghost-gap")).toEqual([]);
    expect(screen.getByText("Unknown track")).toBeTruthy();
    expect(screen.getByTestId("live-delta").textContent).toBe("--");
    expect(screen.getByText("no reference lap")).toBeTruthy();
    expect(screen.queryByTestId("predicted-lap")).toBeNull();
    expect(screen.getByText("No reference lap yet")).toBeTruthy();
    expect(screen.getByText("Map appears after your first lap")).toBeTruthy();
    expect(screen.getByText("Surface temperature")).toBeTruthy();
    expect(screen.getByTestId("tyre-FR").textContent).toBe("FR—");
    expect(screen.getByTestId("tyre-FL").className).toContain("tyre-blue");
    expect(screen.getByTestId("tyre-RR").className).toContain("tyre-red");
    expect(screen.getByTestId("gear").textContent).toBe("N");
  });

  it.each([
    [7, 9, "vs personal best"], // the best of the session being recorded
    [8, null, "no reference lap"], // a session without a saved lap yet
    [null, null, "no reference lap"],
  ])("a frame without a track, recorded in session %s: reference lap %s", async (sessionId, lapId, note) => {
    // Two earlier sessions on circuits the game did not name.
    const best = (id: number, session: number) => ({
      game: "forza_motorsport", track: null, car: null, lapId: id, sessionId: session, lapTimeMs: 64_000, setAt: 0,
    });
    bridge
      .on("get_status", () => ({ ...EMPTY_STATUS, sessionId }))
      .on("get_overview", () => ({
        totalSessions: 2, totalLaps: 2, validLaps: 2, totalDistanceKm: 1, totalTimeMs: 1, activity: [],
        personalBests: [best(8, 6), best(9, 7)],
      }))
      .on("get_lap", ({ id }) => ({
        lap: { id, lapTimeMs: 64_000, sector1Ms: null, sector2Ms: null, sector3Ms: null, kind: "flying", valid: true },
        game: "forza_motorsport", track: null, car: null, setup: null, trace: TRACE,
      }));
    renderApp("/live");
    await screen.findByText("Waiting for telemetry…", {}, PAGE_LOAD);
    await bridge.listening(EVENTS.frame);
    await send(bridge, { ...FORZA_FRAME, lapDistance: 1000, currentLapMs: 41_000 } as TelemetryFrame);
    await waitFor(() => expect(bridge.callsOf("get_status").length * bridge.callsOf("get_overview").length).toBeGreaterThan(0));
    await screen.findByText(note);
    if (lapId !== null) await waitFor(() => expect(screen.getByTestId("live-delta").textContent).toBe("+12.000"));
    else expect(screen.getByTestId("live-delta").textContent).toBe("--");
    expect(bridge.callsOf("get_lap").map((c) => c.args.id)).toEqual(lapId === null ? [] : [lapId]);
  });

  it("sends toggle_overlay from the HUD overlay button", async () => {
    renderApp("/live");
    await screen.findByText("Waiting for telemetry…", {}, PAGE_LOAD);
    await bridge.listening(EVENTS.frame);
    await send(bridge, F1_FRAME);
    (await screen.findByRole("button", { name: "HUD overlay" })).click();
    await waitFor(() => expect(bridge.callsOf("toggle_overlay")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "HUD overlay" }).title).toBe("Always-on-top HUD for over the game or in VR");
  });
});
