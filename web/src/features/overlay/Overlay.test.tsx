import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { EVENTS } from "../../lib/contract";
import type { TelemetryFrame } from "../../lib/types";

// A lazily loaded page may take a while to arrive on a loaded machine.
const PAGE_LOAD = { timeout: 25_000 };

const frame = (over: Partial<TelemetryFrame> = {}) =>
  ({
    game: "acc",
    sessionUid: "acc-1-1",
    track: "Monza",
    car: null,
    speedKph: 212.6,
    rpm: 12_351,
    maxRpm: 0,
    gear: -1,
    throttle: 0.25,
    brake: 0.75,
    lapNumber: 2,
    lapDistance: 1000,
    currentLapMs: 28_500,
    lastLapMs: 0,
    bestLapMs: 0,
    ...over,
  }) as TelemetryFrame;

describe("HUD overlay", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = useFakeDesktop({
      get_overview: () => ({
        totalSessions: 1, totalLaps: 1, validLaps: 1, totalDistanceKm: 1, totalTimeMs: 1, activity: [],
        personalBests: [{ game: "acc", track: "Monza", car: null, lapId: 9, sessionId: 1, lapTimeMs: 100_000, setAt: 0 }],
      }),
      get_lap: () => ({
        lap: { id: 9, lapTimeMs: 100_000, kind: "flying", valid: true },
        game: "acc", track: "Monza", car: null, setup: null,
        trace: { d: [0, 2000], t: [0, 60_000], speed: [0, 0], throttle: [0, 0], brake: [0, 0], steer: [0, 0], gear: [0, 0], rpm: [0, 0], x: [0, 1], z: [0, 1] },
      }),
      shell_window_close: () => null,
      shell_window_start_dragging: () => null,
    });
  });

  it("marks the root element while mounted and waits for telemetry", async () => {
    const { unmount } = renderApp("/overlay");
    expect(await screen.findByText("Velomark HUD · waiting for telemetry", {}, PAGE_LOAD)).toBeTruthy();
    await waitFor(() => expect(document.documentElement.classList.contains("overlay")).toBe(true));
    unmount();
    expect(document.documentElement.classList.contains("overlay")).toBe(false);
  });

  it("closes its own window through the shell", async () => {
    renderApp("/overlay");
    fireEvent.click(await screen.findByRole("button", { name: "Close HUD" }, PAGE_LOAD));
    await waitFor(() => expect(bridge.callsOf("shell_window_close")).toHaveLength(1));
  });

  it("starts a window drag from the drag regions only", async () => {
    renderApp("/overlay");
    fireEvent.pointerDown(await screen.findByTestId("hud-waiting", {}, PAGE_LOAD), { button: 0 });
    fireEvent.pointerDown(screen.getByTestId("hud"), { button: 2 });
    await waitFor(() => expect(bridge.callsOf("shell_window_start_dragging")).toHaveLength(1));
    await bridge.listening(EVENTS.frame);
    await act(() => bridge.emit(EVENTS.frame, frame()));
    fireEvent.pointerDown(await screen.findByTestId("hud-gear"), { button: 0 });
    fireEvent.pointerDown(screen.getByTestId("hud-values"), { button: 0 });
    await waitFor(() => expect(bridge.callsOf("shell_window_start_dragging")).toHaveLength(2));
  });

  it("shows the live values with the bar colour and the delta to the personal best", async () => {
    renderApp("/overlay");
    await screen.findByTestId("hud-waiting", {}, PAGE_LOAD);
    await bridge.listening(EVENTS.frame);
    await act(() => bridge.emit(EVENTS.frame, frame()));
    expect((await screen.findByTestId("hud-gear")).textContent).toBe("R");
    expect(screen.getByTestId("hud-speed").textContent).toBe("213");
    expect(screen.getByTestId("hud-lap").textContent).toBe("L2 · 0:28.500");
    expect(screen.getByTestId("hud-rpm").dataset.colour).toBe("purple");
    // 1000 m into the personal best took 30.000 s.
    await waitFor(() => expect(screen.getByTestId("hud-delta").textContent).toBe("\u22121.500"));
    expect(screen.getByTestId("hud-delta").className).toContain("hud-good");
    // 1000.01 m took 30.0003 s: a third of a millisecond behind reads as no difference at all.
    for (const [currentLapMs, text, tone] of [
      [30_000, "\u00b10.000", "hud-muted"],
      [30_001, "+0.001", "hud-bad"],
    ] as const) {
      await act(() => bridge.emit(EVENTS.frame, frame({ lapDistance: 1000.01, currentLapMs })));
      expect(screen.getByTestId("hud-delta").textContent).toBe(text);
      expect(screen.getByTestId("hud-delta").className).toContain(tone);
    }
    await act(() => bridge.emit(EVENTS.frame, frame({ lapDistance: 0, rpm: 12_000 })));
    expect(screen.getByTestId("hud-delta").textContent).toBe("--");
    expect(screen.getByTestId("hud-delta").className).toContain("hud-muted");
    expect(screen.getByTestId("hud-rpm").dataset.colour).toBe("red");
  });
});
