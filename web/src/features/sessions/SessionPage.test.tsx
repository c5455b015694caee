import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { flush, useFakeDesktop } from "../../test/fakeBridge";
import { EVENTS } from "../../lib/contract";
import type { LapRecord, SessionSummary } from "../../lib/types";
import { circuitLap } from "../../test/traces";
import { lapRecord } from "../../test/laps";
import type { LapDetail } from "../../lib/types";
import { MEASURED_CHANNELS, type LapRequest } from "./lapAnalysis";
import { workerAnswer } from "./workerAnswer";

const SESSION: SessionSummary = {
  id: 7,
  game: "f1_25",
  track: "Silverstone",
  car: "McLaren",
  sessionType: "Time Trial",
  startedAt: Date.UTC(2026, 0, 5, 10),
  updatedAt: Date.UTC(2026, 0, 5, 11),
  lapCount: 0,
  bestLapMs: null,
};

const lap = (id: number, lapNumber: number, more: Partial<LapRecord> = {}): LapRecord =>
  lapRecord({
    id,
    sessionId: 7,
    lapNumber,
    lapTimeMs: 90_000 + lapNumber,
    sector3Ms: 30_000 + lapNumber,
    lengthM: 3000,
    createdAt: Date.UTC(2026, 0, 5, 10, lapNumber),
    ...more,
  });

/** A desktop program holding one session; the test may add laps to `laps`, and hold a lap's answer back. */
function program(laps: LapRecord[], held: (id: number) => Promise<void> | null = () => null) {
  const trace = circuitLap(3000, [700, 1800]);
  return useFakeDesktop(
    {
      get_lap: async ({ id }) => {
        await held(id as number);
        const l = laps.find((x) => x.id === id)!;
        return { lap: l, game: SESSION.game, track: SESSION.track, car: SESSION.car, setup: null, trace: { ...trace, t: Array.from(trace.t, (t) => t + l.lapNumber) } };
      },
      cloud_request: () => ({ status: 204, body: "" }),
    },
    { sessions: [SESSION], laps },
  );
}

/** The lap worker on this thread: it answers as the real one does, a moment later. */
class InlineWorker {
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onerror: ((ev: { preventDefault(): void }) => void) | null = null;
  private readonly shelf = new Map<number, LapDetail>();
  postMessage({ n, req }: { n: number; req: LapRequest }) {
    setTimeout(() => this.onmessage?.({ data: workerAnswer(this.shelf, n, req).message }));
  }
  terminate() {}
}

const rows = () => screen.queryAllByTestId("lap-row");
const rowOf = (n: number) => rows().find((r) => r.dataset.lapNumber === String(n))!;

// The page is loaded lazily by its route; loading it once up front keeps the
// first test's waits about the page, not about a busy machine's module loading.
beforeAll(async () => {
  await import("./SessionPage");
}, 60_000);

describe("session page", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each(["12abc", "1e3", "-4", "0x10"])("never asks for the session id %s", async (param) => {
    const bridge = program([]);
    renderApp(`/sessions/${param}`);
    expect(await screen.findByText(`Session ${param} not found`)).toBeTruthy();
    await flush();
    expect(bridge.callsOf("get_session")).toEqual([]);
  });

  it("shows a lap saved while it is open", async () => {
    const laps = [lap(1, 1), lap(2, 2)];
    const bridge = program(laps);
    renderApp("/sessions/7");
    await waitFor(() => expect(rows()).toHaveLength(2));
    await bridge.listening(EVENTS.lap);
    laps.push(lap(3, 3));
    act(() => bridge.emit(EVENTS.lap, laps[2]));
    await waitFor(() => expect(rows()).toHaveLength(3));
    // Another session's lap does not refresh this one.
    const asked = bridge.callsOf("get_session").length;
    act(() => bridge.emit(EVENTS.lap, { ...lap(9, 9), sessionId: 8 }));
    await flush();
    expect(bridge.callsOf("get_session").length).toBe(asked);
  });

  it("turning invalid laps off drops an invalid lap's tick and focus", async () => {
    program([lap(1, 1), lap(2, 2, { valid: false, lapTimeMs: 80_000 }), lap(3, 3)]);
    renderApp("/sessions/7");
    const toggle = await screen.findByRole("switch");
    expect(screen.getByText("Show invalid laps (1)")).toBeTruthy();
    fireEvent.click(toggle);
    await waitFor(() => expect(rows()).toHaveLength(3));
    fireEvent.click(rowOf(2));
    fireEvent.click(within(rowOf(2)).getByLabelText("Select for analysis"));
    fireEvent.click(within(rowOf(3)).getByLabelText("Select for analysis"));
    expect(screen.getByRole("button", { name: /Compare laps/ })).toBeTruthy();
    expect(screen.getByTestId("chip-focus").textContent).toContain("Lap 2");

    fireEvent.click(toggle);
    await waitFor(() => expect(rows()).toHaveLength(2));
    // The fastest valid flying lap takes the focus; lap 3 stays ticked, now as A.
    expect(screen.getByTestId("chip-focus").textContent).toContain("Lap 1");
    expect(screen.getByRole("button", { name: /Analyse lap/ })).toBeTruthy();
    expect(within(rowOf(3)).getByText("A")).toBeTruthy();
  });

  it("deletes a lap only when the question is answered yes", async () => {
    const laps = [lap(1, 1), lap(2, 2), lap(3, 3)];
    const bridge = program(laps);
    renderApp("/sessions/7");
    await waitFor(() => expect(rows()).toHaveLength(3));
    fireEvent.click(within(rowOf(2)).getByRole("button", { name: "Delete lap" }));
    const ask = screen.getByRole("alertdialog");
    expect(within(ask).getByText("Delete lap 2?")).toBeTruthy();
    fireEvent.click(within(ask).getByRole("button", { name: "Cancel" }));
    await flush();
    expect(bridge.callsOf("delete_lap")).toEqual([]);
    expect(rows()).toHaveLength(3);

    fireEvent.click(within(rowOf(2)).getByRole("button", { name: "Delete lap" }));
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Delete lap" }));
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(bridge.callsOf("delete_lap").map((c) => c.args)).toEqual([{ id: 2 }]);
    expect(rowOf(2)).toBeUndefined();
  });
  it("keeps the theoretical best and the segments on screen while invalid laps are shown or hidden", async () => {
    const laps = [lap(1, 1), lap(2, 2, { valid: false, lapTimeMs: 80_000 }), lap(3, 3)];
    let release: () => void = () => undefined;
    const held = new Promise<void>((r) => (release = r));
    // The invalid lap is asked for only once it is shown; its answer waits for the test.
    program(laps, (id) => (id === 2 ? held : null));
    renderApp("/sessions/7");
    const chip = () => screen.getByTestId("chip-theoretical").textContent ?? "";
    await waitFor(() => expect(screen.queryByTestId("segments-card")).toBeTruthy());
    expect(chip()).not.toContain("--:--.---");

    // Every change the page makes to itself, from the first click on.
    const blanks: string[] = [];
    const watch = new MutationObserver(() => {
      if (chip().includes("--:--.---")) blanks.push(`chip: ${chip()}`);
      if (!screen.queryByTestId("segments-card")) blanks.push("no segments card");
    });
    watch.observe(document.body, { childList: true, subtree: true, characterData: true });
    const toggle = screen.getByRole("switch");
    fireEvent.click(toggle);
    await waitFor(() => expect(rows()).toHaveLength(3));
    await flush();
    expect(chip()).not.toContain("incl. invalid");
    release();
    await waitFor(() => expect(chip()).toContain("(incl. invalid)"));
    fireEvent.click(toggle);
    await waitFor(() => expect(chip()).not.toContain("incl. invalid"));
    await flush();
    watch.disconnect();
    expect(blanks).toEqual([]);
    expect(chip()).not.toContain("--:--.---");
  });
  it("measures each lap once per visit with only the channels measured, and reads each drawn lap whole once, when a worker reads them", async () => {
    vi.stubGlobal("Worker", InlineWorker);
    const bridge = program([lap(1, 1), lap(2, 2), lap(3, 3)]);
    Object.assign(bridge, { invokeText: async (cmd: string, args?: Record<string, unknown>) => JSON.stringify(await bridge.invoke(cmd, args)) });
    renderApp("/sessions/7");
    const hint = async (n: number) =>
      within(await screen.findByTestId("track-card")).findByText(`Lap ${n} vs theoretical best · time lost per segment`, undefined, { timeout: 10_000 });
    await hint(1);
    expect(document.querySelector("[data-testid=track-card] svg")).toBeTruthy();
    fireEvent.click(rowOf(3));
    await hint(3);
    await flush();
    const asks = bridge.callsOf("get_lap").map((c) => c.args);
    const measured = asks.filter((a) => a.channels !== undefined);
    expect(measured.map((a) => a.id).sort()).toEqual([1, 2, 3]);
    for (const a of measured) expect(a.channels).toEqual(MEASURED_CHANNELS);
    expect(asks.filter((a) => a.channels === undefined).map((a) => a.id)).toEqual([1, 3]);
  });
});
