import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { act, screen, waitFor } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { EMPTY_STATUS } from "../../lib/types";
import { EVENTS } from "../../lib/contract";

const renders = vi.hoisted(() => ({ activity: 0, tiles: 0 }));
vi.mock("./ActivityCard", () => ({
  ActivityCard: () => {
    renders.activity++;
    return <div>activity card</div>;
  },
}));
vi.mock("./StatTiles", () => ({
  StatTiles: () => {
    renders.tiles++;
    return <div>stat tiles</div>;
  },
}));

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./Dashboard");
}, 60_000);

describe("Dashboard", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    renders.activity = 0;
    renders.tiles = 0;
    // An empty history; the listener on one port.
    bridge = useFakeDesktop({
      get_status: () => ({ ...EMPTY_STATUS, ports: [20777], bound: [20777] }),
      cloud_request: () => ({ status: 204, body: "" }),
    });
  });

  it("re-renders only its status parts on a status event", async () => {
    renderApp("/");
    expect(await screen.findByText("Velomark is listening")).toBeTruthy();
    await waitFor(() => expect(renders.activity).toBeGreaterThan(0));
    await bridge.listening(EVENTS.status);
    const before = { ...renders };
    for (let fps = 1; fps <= 3; fps++)
      act(() => bridge.emit(EVENTS.status, { ...EMPTY_STATUS, bound: [20777], framesPerSec: 60 + fps, packetsPerSec: 200, game: "f1_25" }));
    expect(await screen.findByText("63 frames per second coming in.")).toBeTruthy();
    expect(renders).toEqual(before);
  });
});
