import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fireEvent, screen, waitFor } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { useFakeDesktop, type FakeBridge } from "../../test/fakeBridge";
import { BASE, programWithCloud } from "../../test/cloudFakes";

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./WebOnlyPages");
}, 60_000);

describe("web-only pages", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = programWithCloud(useFakeDesktop());
  });

  it.each([
    ["/join/a%2Fb", "League invite", `${BASE}/join/a%2Fb`, "/leagues"],
    ["/login?redirect=%2Fleagues", "Sign in", `${BASE}/login?redirect=%2Fleagues`, "/leagues"],
    ["/login?redirect=%2F%2Fevil.example", "Sign in", `${BASE}/login`, "/"],
    ["/login?redirect=%2F%5Cevil.example", "Sign in", `${BASE}/login`, "/"],
    ["/device", "Device approval", `${BASE}/device`, "/"],
    ["/forgot-password", "Reset password", `${BASE}/forgot-password`, "/"],
    ["/reset-password", "New password", `${BASE}/reset-password`, "/"],
  ])("%s opens the web app through open_url", async (path, title, url, back) => {
    renderApp(path);
    expect(await screen.findByRole("heading", { name: title })).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to Velomark" }).getAttribute("href")).toBe(back);
    fireEvent.click(screen.getByTestId("open-web"));
    await waitFor(() => expect(bridge.callsOf("open_url").map((c) => c.args.url)).toEqual([url]));
  });
});
