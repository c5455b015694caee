import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { accountCloud, ok, overviewWith, programWithCloud } from "../../test/cloudFakes";

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./FriendsPage");
}, 60_000);

const FRIENDS = {
  boards: [{ game: "f1_25", track: "Monza", drivers: 2, record: { name: "Ann", lapTimeMs: 80_000 } }],
  incoming: [{ userId: "u3", name: "Cat", handle: null }],
  outgoing: [{ userId: "u4", name: "Dan", handle: "dan" }],
  friends: [{ userId: "u/2", name: "Bob", handle: "bob" }],
};

describe("friends page", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = programWithCloud(useFakeDesktop());
  });

  const routes = (addStatus: string | null) => ({
    "GET /api/friends": () => ok(FRIENDS),
    "GET /api/profile": () => ok({ handle: "me" }),
    "POST /api/friends": () => (addStatus ? ok({ status: addStatus }) : { status: 404, body: { error: "No driver with that handle" } }),
    "DELETE /api/friends/u%2F2": () => ok(null),
  });

  it.each([
    ["accepted", "You're now friends."],
    ["pending", "Request sent."],
  ])("adds a typed handle cleaned up (%s)", async (status, message) => {
    const cloud = accountCloud(bridge, routes(status));
    renderApp("/friends");
    const field = await screen.findByPlaceholderText("handle");
    // The list's first load must be over: an add during it is covered by that load, not a second one.
    await screen.findByText("Bob");
    fireEvent.change(field, { target: { value: " @Speedy " } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect((await screen.findByTestId("friend-message")).textContent).toBe(message);
    expect(cloud.sent().find((r) => r.method === "POST")).toEqual({ method: "POST", path: "/api/friends", body: { handle: "speedy" } });
    expect((field as HTMLInputElement).value).toBe("");
    await waitFor(() => expect(cloud.sent().filter((r) => r.path === "/api/friends" && r.method === "GET").length).toBe(2));
  });

  it("a failed add keeps the text and shows the error", async () => {
    accountCloud(bridge, routes(null));
    renderApp("/friends");
    const field = await screen.findByPlaceholderText("handle");
    expect((screen.getByRole("button", { name: "Add" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: "nobody" } });
    fireEvent.click(screen.getByRole("button", { name: "Add" }));
    expect((await screen.findByTestId("friend-message")).textContent).toBe("No driver with that handle");
    expect((field as HTMLInputElement).value).toBe("nobody");
  });

  it("removing a friend asks first and sends DELETE only on yes", async () => {
    const cloud = accountCloud(bridge, routes("accepted"));
    renderApp("/friends");
    const remove = await screen.findByRole("button", { name: "Remove friend" });
    fireEvent.click(remove);
    expect((await screen.findByTestId("confirm")).textContent).toContain("Remove Bob as a friend?");
    fireEvent.click(screen.getByTestId("confirm-no"));
    await waitFor(() => expect(screen.queryByTestId("confirm")).toBeNull());
    expect(cloud.sent().some((r) => r.method === "DELETE")).toBe(false);
    fireEvent.click(remove);
    fireEvent.click(await screen.findByTestId("confirm-yes"));
    await waitFor(() => expect(cloud.sent().filter((r) => r.method === "DELETE")).toEqual([{ method: "DELETE", path: "/api/friends/u%2F2", body: null }]));
  });

  it("shows requests, pending people and the circuits", async () => {
    accountCloud(bridge, routes("accepted"));
    renderApp("/friends");
    expect((await screen.findByTestId("requests")).textContent).toContain("Requests (1)");
    const list = screen.getByTestId("friend-list");
    expect(list.textContent).toContain("Friends (1)");
    expect(within(list).getByText("pending")).toBeTruthy();
    expect(within(list).getByRole("link", { name: "Bob" }).getAttribute("href")).toBe("/drivers/bob");
    expect(screen.getByTestId("circuit-row").getAttribute("href")).toBe("/friends?game=f1_25&track=Monza");
    expect(screen.getByText("Your handle is @me.", { exact: false })).toBeTruthy();
  });

  it("not linked: says so at once with the way to the cloud card, asked only once", async () => {
    const cloud = accountCloud(bridge, { "GET /api/friends": () => ({ status: 401, body: "" }), "GET /api/profile": () => ({ status: 401, body: "" }) });
    renderApp("/friends");
    const alert = await screen.findByRole("alert");
    expect(alert.querySelector(".cloud-problem-title")?.textContent).toBe("You are not linked to a Velomark account");
    expect(within(alert).getByRole("link").getAttribute("href")).toBe("/settings#cloud");
    expect(cloud.sent().filter((r) => r.path === "/api/friends").length).toBe(1);
  });

  it("the friends' board compares with fr=1 and encodes game and track", async () => {
    bridge.on("get_overview", () =>
      overviewWith([{ game: "f1_25", track: "Spa & Co", car: null, lapId: 7, sessionId: 1, lapTimeMs: 81_000, setAt: 1 }]),
    );
    const cloud = accountCloud(bridge, {
      "GET /api/friends/board?game=f1_25&track=Spa%20%26%20Co": () =>
        ok({ entries: [{ rank: 1, lapId: 31, lapTimeMs: 80_000, name: "Ann", handle: null, car: null }] }),
    });
    renderApp("/friends?game=f1_25&track=Spa+%26+Co");
    const row = await screen.findByTestId("board-row");
    await waitFor(() => expect(within(row).getByTestId("compare").getAttribute("href")).toBe("/analysis?a=7&rb=31&fr=1"));
    expect(within(row).getByTestId("gap").textContent).toBe("\u2014");
    expect(cloud.sent()[0].path).toBe("/api/friends/board?game=f1_25&track=Spa%20%26%20Co");
  });
});
