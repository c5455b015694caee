import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { screen, within } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop } from "../../test/fakeBridge";
import { ok, programWithCloud, publicCloud } from "../../test/cloudFakes";

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./DriverPage");
}, 60_000);

const best = (rank: number, track: string | null) => ({
  game: "f1_25",
  track,
  car: "Ferrari",
  rank,
  drivers: 12,
  lapId: 900 + rank,
  lapTimeMs: 80_000,
  setAt: 1_700_000_000_000,
});

describe("driver page", () => {
  beforeEach(() => {
    programWithCloud(useFakeDesktop());
  });
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [[best(2, "Monza"), best(5, null)], "0", "of 2 circuits"],
    [[best(1, "Monza"), best(3, "Spa")], "1", "of 2 circuits"],
    [[], "0", "of 0 circuits"],
  ])("counts circuit records among %#", async (bests, records, sub) => {
    publicCloud({
      "/api/public/drivers/ann%2Fx": ok({ handle: "ann/x", displayName: "Ann", laps: 1234, distanceKm: 456.7, lastActive: null, bests }),
    });
    renderApp("/drivers/ann%2Fx");
    const tile = await screen.findByTestId("records");
    expect(tile.textContent).toContain(records);
    expect(tile.textContent).toContain(sub);
    expect(screen.getByText("457 km")).toBeTruthy();
    expect(screen.getByTestId("driver").querySelector(".eyebrow")!.textContent).toBe(" Driver · @ann/x");
    if (bests.length === 0) expect(screen.getByText("No valid flying laps yet")).toBeTruthy();
    else {
      const row = screen.getAllByTestId("best-row")[0];
      expect(within(row).getByText(`P${bests[0].rank}`, { exact: false }).textContent).toBe(`P${bests[0].rank}/12`);
      expect(within(row).getAllByRole("link")[1].getAttribute("href")).toBe(`/laps/${bests[0].lapId}`);
    }
  });

  it("shows the cloud's refusal", async () => {
    publicCloud({ "/api/public/drivers/ghost": { status: 404, body: { error: "No such driver" } } });
    renderApp("/drivers/ghost");
    expect((await screen.findByRole("alert")).textContent).toBe("No such driver");
  });
});
