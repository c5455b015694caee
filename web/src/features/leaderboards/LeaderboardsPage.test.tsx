import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { ok, overviewWith, programWithCloud, publicCloud } from "../../test/cloudFakes";

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./LeaderboardsPage");
}, 60_000);

const entry = (rank: number, lapId: number, lapTimeMs: number, name: string) => ({
  rank,
  lapId,
  lapTimeMs,
  sector1Ms: 28_000,
  sector2Ms: 30_000,
  sector3Ms: lapTimeMs - 58_000,
  car: "Ferrari",
  setAt: 1_700_000_000_000,
  driver: { handle: name.toLowerCase(), displayName: name },
});

const BOARD = { entries: [entry(1, 501, 80_000, "Ann"), entry(2, 502, 80_512, "Bob")], cars: ["Ferrari"] };
const PB = { game: "f1_25" as const, track: "Monza", car: "Ferrari", lapId: 7, sessionId: 1, lapTimeMs: 81_234, setAt: 1 };

describe("leaderboards", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = useFakeDesktop();
  });
  afterEach(() => vi.unstubAllGlobals());

  it("lists the boards with their record holders", async () => {
    programWithCloud(bridge);
    publicCloud({
      "/api/public/boards": ok([
        { game: "f1_25", track: "Monza", drivers: 3, record: { driver: { displayName: "Ann" }, lapTimeMs: 80_000 } },
        { game: "acc", track: null, drivers: 1, record: { driver: { displayName: "<b>Bob</b>" }, lapTimeMs: 100_000 } },
      ]),
    });
    renderApp("/leaderboards");
    const cards = await screen.findAllByTestId("board-card");
    expect(cards[0].textContent).toContain("3 drivers · record by Ann");
    expect(cards[0].getAttribute("href")).toBe("/leaderboards?game=f1_25&track=Monza");
    // A name is text, never markup; a board without a track leaves it out of the link.
    expect(cards[1].textContent).toContain("1 driver · record by <b>Bob</b>");
    expect(cards[1].getAttribute("href")).toBe("/leaderboards?game=acc");
  });

  it("shows the empty list and the cloud's error", async () => {
    programWithCloud(bridge);
    publicCloud({ "/api/public/boards": ok([]) });
    const first = renderApp("/leaderboards");
    expect(await screen.findByText("No public laps yet")).toBeTruthy();
    first.unmount();
    publicCloud({ "/api/public/boards": { status: 503, body: { error: "Boards are resting" } } });
    renderApp("/leaderboards");
    expect((await screen.findByRole("alert")).textContent).toBe("Boards are resting");
  });

  it("a board with one car: no selection, gaps, and Compare against the personal best", async () => {
    programWithCloud(bridge, overviewWith([PB]));
    const cloud = publicCloud({ "/api/public/board?game=f1_25&track=Monza": ok(BOARD) });
    renderApp("/leaderboards?game=f1_25&track=Monza");
    const rows = await screen.findAllByTestId("board-row");
    expect(screen.queryByTestId("car-select")).toBeNull();
    expect(within(rows[0]).getByTestId("gap").textContent).toBe("\u2014");
    expect(within(rows[1]).getByTestId("gap").textContent).toBe("+0.512");
    await waitFor(() => expect(within(rows[1]).getByTestId("compare").getAttribute("href")).toBe("/analysis?a=7&rb=502"));
    expect(within(rows[1]).getByTestId("compare").getAttribute("title")).toBe("Your best (1:21.234) against this lap");
    expect(within(rows[0]).getByTestId("lap-link").getAttribute("href")).toBe("/laps/501");
    expect(cloud.urls()).toEqual(["/api/public/board?game=f1_25&track=Monza"]);
  });

  it("no Compare without a personal best on the circuit", async () => {
    programWithCloud(bridge, overviewWith([{ ...PB, track: "Spa" }]));
    publicCloud({ "/api/public/board?game=f1_25&track=Monza": ok(BOARD) });
    renderApp("/leaderboards?game=f1_25&track=Monza");
    await screen.findAllByTestId("board-row");
    await waitFor(() => expect(bridge.callsOf("get_overview").length).toBe(1));
    expect(screen.queryByTestId("compare")).toBeNull();
  });

  it("several cars: choosing one asks for that car's board", async () => {
    programWithCloud(bridge);
    const cloud = publicCloud({
      "/api/public/board?game=f1_25&track=Monza": ok({ ...BOARD, cars: ["Ferrari", "Red Bull"] }),
      "/api/public/board?game=f1_25&track=Monza&car=Red+Bull": ok({ entries: [], cars: ["Ferrari", "Red Bull"] }),
    });
    const { router } = renderApp("/leaderboards?game=f1_25&track=Monza");
    fireEvent.change(await screen.findByTestId("car-select"), { target: { value: "Red Bull" } });
    expect(await screen.findByText("No laps on this board yet")).toBeTruthy();
    expect(screen.getByText("Fastest in the Red Bull")).toBeTruthy();
    expect(router.state.location.search).toBe("?game=f1_25&track=Monza&car=Red+Bull");
    expect(cloud.urls()).toContain("/api/public/board?game=f1_25&track=Monza&car=Red+Bull");
  });

  it("without a cloud server the page says where to set one", async () => {
    programWithCloud(bridge).on("cloud_status", () => ({ url: "" }));
    publicCloud({});
    renderApp("/leaderboards");
    const alert = await screen.findByRole("alert");
    expect(alert.querySelector(".cloud-problem-title")?.textContent).toBe("No cloud server is set");
    expect(alert.querySelector(".cloud-problem-detail")?.textContent).toBe("Set the cloud server under Settings › Cloud sync");
  });
});
