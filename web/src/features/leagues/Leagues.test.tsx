import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { accountCloud, BASE, ok, programWithCloud } from "../../test/cloudFakes";

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./LeaguesPage");
  await import("./LeaguePage");
}, 60_000);

const league = (owner: boolean) => ({
  name: "Thursday Night F1",
  owner,
  members: 2,
  memberList: [
    { userId: "u1", name: "Me", handle: "me", owner },
    { userId: "u2", name: "Bob", handle: null, owner: !owner },
  ],
  boards: [{ game: "f1_25", track: null, drivers: 2, record: { name: "Bob", lapTimeMs: 80_000 } }],
  inviteCode: owner ? "k3x9" : null,
});

describe("leagues", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = programWithCloud(useFakeDesktop());
  });

  it.each([["http://h/join/abc/"], ["abc"], ["  http://h/join/abc  "]])("joins with %j and lands on the league", async (typed) => {
    const cloud = accountCloud(bridge, {
      "GET /api/leagues": () => ok([]),
      "POST /api/invites/abc": () => ok({ id: 9 }),
      "GET /api/leagues/9": () => ok(league(false)),
    });
    const { router } = renderApp("/leagues");
    expect(await screen.findByText("No leagues yet")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Invite link"), { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Join" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/leagues/9"));
    expect(cloud.sent().filter((r) => r.method === "POST")).toEqual([{ method: "POST", path: "/api/invites/abc", body: null }]);
  });

  it("a code with odd characters is encoded as one path segment", async () => {
    const cloud = accountCloud(bridge, { "GET /api/leagues": () => ok([]) });
    renderApp("/leagues");
    await screen.findByText("No leagues yet");
    fireEvent.change(screen.getByLabelText("Invite link"), { target: { value: "a?b#c" } });
    fireEvent.click(screen.getByRole("button", { name: "Join" }));
    expect((await screen.findByRole("alert")).textContent).toBe("No route POST /api/invites/a%3Fb%23c");
    expect((screen.getByLabelText("Invite link") as HTMLInputElement).value).toBe("a?b#c");
    expect(cloud.sent().at(-1)!.path).toBe("/api/invites/a%3Fb%23c");
  });

  it("creates a league with the name as typed and lands on it", async () => {
    const cloud = accountCloud(bridge, {
      "GET /api/leagues": () => ok([{ id: 4, name: "Old", owner: true, members: 1 }]),
      "POST /api/leagues": () => ok({ id: 5 }),
      "GET /api/leagues/5": () => ok(league(true)),
    });
    const { router } = renderApp("/leagues");
    expect((await screen.findByTestId("league-row")).textContent).toContain("1 member");
    expect(screen.getByLabelText("You own this league")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("League name"), { target: { value: " Sunday Cup " } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/leagues/5"));
    expect(cloud.sent().find((r) => r.method === "POST")!.body).toEqual({ name: " Sunday Cup " });
  });

  it("an owner's cancelled delete sends nothing; confirmed, it deletes and goes back", async () => {
    const cloud = accountCloud(bridge, {
      "GET /api/leagues/3": () => ok(league(true)),
      "DELETE /api/leagues/3": () => ok(null),
      "GET /api/leagues": () => ok([]),
    });
    const { router } = renderApp("/leagues/3");
    fireEvent.click(await screen.findByRole("button", { name: "Delete league" }));
    expect((await screen.findByTestId("confirm")).textContent).toContain("Delete this league for everyone?");
    fireEvent.click(screen.getByTestId("confirm-no"));
    await waitFor(() => expect(screen.queryByTestId("confirm")).toBeNull());
    expect(cloud.sent().some((r) => r.method === "DELETE")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Delete league" }));
    fireEvent.click(await screen.findByTestId("confirm-yes"));
    await waitFor(() => expect(router.state.location.pathname).toBe("/leagues"));
    expect(cloud.sent().filter((r) => r.method === "DELETE").length).toBe(1);
  });

  it("a member leaves at once", async () => {
    const cloud = accountCloud(bridge, {
      "GET /api/leagues/3": () => ok(league(false)),
      "DELETE /api/leagues/3": () => ok(null),
      "GET /api/leagues": () => ok([]),
    });
    const { router } = renderApp("/leagues/3");
    fireEvent.click(await screen.findByRole("button", { name: "Leave" }));
    await waitFor(() => expect(router.state.location.pathname).toBe("/leagues"));
    expect(screen.queryByTestId("confirm")).toBeNull();
    expect(screen.queryByTestId("invite")).toBeNull();
    expect(cloud.sent().filter((r) => r.method === "DELETE").length).toBe(1);
  });

  it("the owner sees the invite link; a refused New link or removal shows its error", async () => {
    const cloud = accountCloud(bridge, {
      "GET /api/leagues/3": () => ok(league(true)),
      "PATCH /api/leagues/3": () => ({ status: 403, body: { error: "Only the owner can do that" } }),
    });
    renderApp("/leagues/3");
    await waitFor(() => expect(screen.getByTestId("invite-link").textContent).toBe(`${BASE}/join/k3x9`));
    fireEvent.click(screen.getByRole("button", { name: /New link/ }));
    expect((await screen.findByTestId("admin-error")).textContent).toBe("Only the owner can do that");
    fireEvent.click(screen.getByRole("button", { name: "Remove Bob from league" }));
    await waitFor(() => expect(cloud.sent().filter((r) => r.method === "PATCH").length).toBe(2));
    expect(cloud.sent().filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([{ newInvite: true }, { removeUserId: "u2" }]);
    expect(screen.queryByRole("button", { name: "Remove Me from league" })).toBeNull();
  });

  it("an empty answer for a league is an error, not a broken page", async () => {
    accountCloud(bridge, { "GET /api/leagues/7": () => ({ status: 204, body: undefined }) });
    renderApp("/leagues/7");
    expect((await screen.findByRole("alert")).textContent).toBe("Unexpected response from the server");
  });

  it("a league id that is not a number never reaches the cloud", async () => {
    const cloud = accountCloud(bridge, {});
    renderApp("/leagues/1%3Fx");
    expect((await screen.findByRole("alert")).textContent).toBe("League not found");
    expect(cloud.sent()).toEqual([]);
  });

  it("the league board names the league and compares with lg", async () => {
    bridge.on("get_overview", () => ({
      totalSessions: 0, totalLaps: 0, validLaps: 0, totalDistanceKm: 0, totalTimeMs: 0, activity: [],
      personalBests: [{ game: "f1_25", track: null, car: null, lapId: 7, sessionId: 1, lapTimeMs: 81_000, setAt: 1 }],
    }));
    accountCloud(bridge, {
      "GET /api/leagues/3/board?game=f1_25": () =>
        ok({ league: { name: "Cup" }, entries: [{ rank: 1, lapId: 44, lapTimeMs: 80_000, name: "Bob" }] }),
    });
    renderApp("/leagues/3?game=f1_25");
    expect(await screen.findByRole("link", { name: "Cup" })).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("compare").getAttribute("href")).toBe("/analysis?a=7&rb=44&lg=3"));
  });
});
