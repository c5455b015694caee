import { beforeAll, describe, expect, it } from "vitest";
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { renderApp } from "../../test/render";
import { FakeBridge, useDemoMode, useFakeDesktop } from "../../test/fakeBridge";
import { EMPTY_STATUS, SIGNED_OUT_CLOUD, type CloudStatus, type ListenerStatus } from "../../lib/types";
import { EVENTS } from "../../lib/contract";

// The lazy page module loads once up front: on a loaded machine its first import alone can outlast a wait.
beforeAll(async () => {
  await import("./Settings");
}, 60_000);

const CLOUD: CloudStatus = { ...SIGNED_OUT_CLOUD, url: "https://cloud.example.com" };

function desktop(opts: { status?: Partial<ListenerStatus>; cloud?: Partial<CloudStatus> } = {}): FakeBridge {
  return useFakeDesktop({
    get_status: () => ({ ...EMPTY_STATUS, ports: [20777], bound: [20777], ...opts.status }),
    get_settings: () => ({ udpPorts: [20777], dataDir: "/home/u/.local/share/app.velomark.desktop", closeToTray: true }),
    cloud_status: () => ({ ...CLOUD, ...opts.cloud }),
    shell_version: () => "0.1.2",
    shell_autostart_is_enabled: () => false,
  });
}

async function cloudCard() {
  return within(await screen.findByTestId("cloud-card"));
}

describe("cloud card", () => {
  it("linked: summary, live viewers, links only through open_url, unlink and sync", async () => {
    const bridge = desktop({ cloud: { connected: true, email: "ana@example.com", pending: 1, liveViewers: 2 } });
    bridge.on("cloud_disconnect", () => null).on("cloud_sync_now", () => null);
    renderApp("/settings");
    const card = await cloudCard();
    await card.findByText("ana@example.com");
    expect(card.getByText("1 lap waiting to upload")).toBeTruthy();
    expect(card.getByText(/Live view online: 2 watching/)).toBeTruthy();
    expect(card.queryByRole("button", { name: "Link account" })).toBeNull();
    // No outside address can be followed past the program.
    expect(screen.getByTestId("cloud-card").querySelectorAll("a[href]").length).toBe(0);

    fireEvent.click(card.getByRole("button", { name: "Open the web dashboard" }));
    const profile = card.getByRole("button", { name: "Public profile & leaderboards" });
    expect(profile.getAttribute("title")).toBe("Choose a display name and whether you appear on leaderboards");
    fireEvent.click(profile);
    await waitFor(() =>
      expect(bridge.callsOf("open_url").map((c) => c.args)).toEqual([
        { url: "https://cloud.example.com" },
        { url: "https://cloud.example.com/profile" },
      ]),
    );
    fireEvent.click(card.getByRole("button", { name: "Sync now" }));
    fireEvent.click(card.getByRole("button", { name: "Unlink" }));
    await waitFor(() => expect(bridge.callsOf("cloud_disconnect")).toHaveLength(1));
    expect(bridge.callsOf("cloud_sync_now")).toHaveLength(1);
  });

  it("a cloud event brings the waiting code; Cancel ends it; the code's link opens the filled-in address", async () => {
    const bridge = desktop();
    bridge.on("cloud_disconnect", () => null);
    renderApp("/settings");
    const card = await cloudCard();
    await card.findByRole("button", { name: "Link account" });
    await bridge.listening(EVENTS.cloud);
    act(() =>
      bridge.emit(EVENTS.cloud, {
        ...CLOUD,
        link: {
          userCode: "WXYZ-1234",
          verificationUri: "https://cloud.example.com/device",
          verificationUriComplete: "https://cloud.example.com/device?user_code=WXYZ-1234",
          expiresAt: Date.now() + 600_000,
        },
      }),
    );
    await card.findByText("WXYZ-1234");
    expect(card.queryByRole("button", { name: "Link account" })).toBeNull();
    fireEvent.click(card.getByRole("button", { name: "https://cloud.example.com/device" }));
    await waitFor(() =>
      expect(bridge.callsOf("open_url")[0]?.args).toEqual({ url: "https://cloud.example.com/device?user_code=WXYZ-1234" }),
    );
    fireEvent.click(card.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(bridge.callsOf("cloud_disconnect")).toHaveLength(1));
  });

  it("shows the commands' own refusals, and asks for a server when none is set", async () => {
    const bridge = desktop({ cloud: { url: "", error: "signed out, link your account again" } });
    bridge.on("set_cloud_url", () => {
      throw "The cloud URL must start with http:// or https://";
    });
    renderApp("/settings");
    const card = await cloudCard();
    await card.findByText("Set the cloud server URL under Advanced first.");
    expect(card.getByText("signed out, link your account again")).toBeTruthy();
    expect((card.getByRole("button", { name: "Link account" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(card.getByRole("button", { name: "Advanced" }));
    const save = card.getByRole("button", { name: "Save server" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(card.getByRole("textbox", { name: "Cloud server" }), { target: { value: "ftp://x" } });
    fireEvent.click(save);
    expect(await card.findByText("The cloud URL must start with http:// or https://")).toBeTruthy();
    expect(bridge.callsOf("set_cloud_url")[0].args).toEqual({ url: "ftp://x" });
  });
});

describe("updates", () => {
  it("a download without a known total stays at 0% until it is installed, then restarts", async () => {
    const bridge = desktop();
    let finish!: () => void;
    bridge
      .on("shell_update_check", () => ({ version: "0.2.0", notes: "n", date: null }))
      .on("shell_update_install", () => {
        bridge.emit(EVENTS.updateProgress, { event: "Started", contentLength: null });
        bridge.emit(EVENTS.updateProgress, { event: "Progress", chunkLength: 5000 });
        return new Promise((r) => (finish = () => r(null)));
      })
      .on("shell_restart", () => null);
    renderApp("/settings");
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    fireEvent.click(await screen.findByRole("button", { name: "Install and restart" }));
    expect(await screen.findByText("Downloading update… 0%")).toBeTruthy();
    await waitFor(() => expect(finish).toBeTypeOf("function"));
    act(() => bridge.emit(EVENTS.updateProgress, { event: "Progress", chunkLength: 5000 }));
    expect(screen.getByText("Downloading update… 0%")).toBeTruthy();
    expect(bridge.callsOf("shell_restart")).toHaveLength(0);
    await act(async () => finish());
    await waitFor(() => expect(bridge.callsOf("shell_restart")).toHaveLength(1));
  });

  it("an update gone by the time of the install reads as the latest version; an install failure keeps its text", async () => {
    const bridge = desktop();
    let offered = true;
    bridge.on("shell_update_check", () => (offered ? { version: "0.2.0", notes: null } : null));
    renderApp("/settings");
    fireEvent.click(await screen.findByRole("button", { name: "Check for updates" }));
    const install = await screen.findByRole("button", { name: "Install and restart" });
    offered = false;
    fireEvent.click(install);
    expect(await screen.findByText("You're on the latest version.")).toBeTruthy();

    offered = true;
    bridge.on("shell_update_install", () => {
      throw "The update was not installed: the signature does not match";
    });
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    fireEvent.click(await screen.findByRole("button", { name: "Install and restart" }));
    expect(await screen.findByText("The update was not installed: the signature does not match")).toBeTruthy();
  });
});

describe("app card", () => {
  it("asks the program's version once per page load, also when switching statistics on sends it", async () => {
    const bridge = desktop();
    bridge.on("cloud_request", () => ({ status: 204, body: "" }));
    renderApp("/settings");
    await screen.findByText("Velomark 0.1.2");
    fireEvent.click(screen.getByRole("switch", { name: "Share anonymous usage statistics" }));
    await waitFor(() => expect(bridge.callsOf("cloud_request").map((c) => (c.args.body as { name: string }).name)).toContain("app_started"));
    expect((bridge.callsOf("cloud_request")[0].args.body as { version: string }).version).toBe("0.1.2");
    expect(bridge.callsOf("shell_version")).toHaveLength(1);
    expect(screen.getByRole("switch", { name: "Share anonymous usage statistics" }).getAttribute("aria-checked")).toBe("true");
  });
});

describe("texts from outside", () => {
  it("are shown as text, never as markup", async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    desktop({
      status: {
        errors: [`Port 20777: ${evil} (retrying)`],
        packetsPerSec: 5,
        unrecognizedPerSec: 5,
        lastUnrecognized: evil,
        recorderLog: [`1718000000|Lap 1 not saved: ${evil}`],
        capturePath: `/tmp/${evil}.xvcap`,
      },
    });
    renderApp("/settings");
    await screen.findByText(`Last unrecognised: ${evil}`);
    expect(screen.getByText(`Lap 1 not saved: ${evil}`, { exact: false })).toBeTruthy();
    expect(screen.getByText(`/tmp/${evil}.xvcap`)).toBeTruthy();
    expect(document.querySelector("img")).toBeNull();
  });
});

describe("demo mode", () => {
  it("shows the page from sample data, with the shell's services unavailable", async () => {
    useDemoMode();
    renderApp("/settings");
    await screen.findByText("Everything stays on this PC in a local SQLite database");
    await screen.findByText("(browser demo)");
    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(
      await screen.findByText(
        "Couldn't check for updates (Only available in the desktop app). The update server may not be configured yet.",
      ),
    ).toBeTruthy();
  });
});
