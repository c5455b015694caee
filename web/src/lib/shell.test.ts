import { describe, expect, it, vi } from "vitest";
import { defaultCsvName, exportLapCsv } from "./shell";
import { useDemoMode, useFakeDesktop } from "../test/fakeBridge";
import type { LapDetail } from "./types";

const detail = (over: Partial<LapDetail> = {}, lap: Partial<LapDetail["lap"]> = {}): LapDetail =>
  ({
    lap: { id: 9, sessionId: 1, lapNumber: 4, lapTimeMs: 83_456, source: "player", ...lap },
    game: "f1_25",
    track: "Spa-Francorchamps",
    car: null,
    setup: null,
    trace: { d: [], t: [], speed: [], throttle: [], brake: [], steer: [], gear: [], rpm: [], x: [], z: [] },
    ...over,
  }) as LapDetail;

describe("defaultCsvName", () => {
  it.each([
    [detail(), "velomark-spa-francorchamps-lap4-83456ms.csv"],
    [detail({ track: "Autódromo José Carlos Pace" }), "velomark-aut-dromo-jos-carlos-pace-lap4-83456ms.csv"],
    [detail({ track: null, game: "forza_horizon" }), "velomark-forza-horizon-lap4-83456ms.csv"],
    [detail({}, { source: "pb_ghost" }), "velomark-spa-francorchamps-pb_ghost-83456ms.csv"],
  ])("%#", (lap, want) => expect(defaultCsvName(lap)).toBe(want));
});

describe("exportLapCsv", () => {
  it("asks for a path with a CSV filter, then exports to it", async () => {
    const bridge = useFakeDesktop();
    bridge.on("shell_save_dialog", () => "/tmp/a.csv").on("export_lap_csv", () => null).on("shell_finish_download", () => null);
    const created = vi.fn();
    URL.createObjectURL = created;
    await expect(exportLapCsv(detail())).resolves.toBe(true);
    expect(bridge.calls).toEqual([
      {
        cmd: "shell_save_dialog",
        args: { defaultPath: "velomark-spa-francorchamps-lap4-83456ms.csv", filters: [{ name: "CSV", extensions: ["csv"] }] },
      },
      { cmd: "export_lap_csv", args: { id: 9, path: "/tmp/a.csv" } },
      { cmd: "shell_finish_download", args: { path: "/tmp/a.csv" } },
    ]);
    // A native dialog's file stays where the user put it: nothing is downloaded.
    expect(created).not.toHaveBeenCalled();
  });

  it("in the browser frontend hands the written file to the page as a download", async () => {
    const bridge = useFakeDesktop();
    bridge
      .on("shell_save_dialog", () => "/downloads/velomark-spa-francorchamps-lap4-83456ms.csv")
      .on("export_lap_csv", () => null)
      .on("shell_finish_download", () => ({ name: "velomark-spa-francorchamps-lap4-83456ms.csv", base64: btoa("# Velomark lap export: x\n") }));
    const blobs: Blob[] = [];
    URL.createObjectURL = vi.fn((b: Blob) => {
      blobs.push(b);
      return "blob:x";
    });
    URL.revokeObjectURL = vi.fn();
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    try {
      await expect(exportLapCsv(detail())).resolves.toBe(true);
    } finally {
      click.mockRestore();
    }
    expect(clicked).toEqual(["velomark-spa-francorchamps-lap4-83456ms.csv"]);
    expect(await blobs[0].text()).toBe("# Velomark lap export: x\n");
  });

  it("sends nothing when the dialog is cancelled", async () => {
    const bridge = useFakeDesktop();
    bridge.on("shell_save_dialog", () => null);
    await expect(exportLapCsv(detail())).resolves.toBe(false);
    expect(bridge.callsOf("export_lap_csv")).toEqual([]);
  });

  it("is a desktop service only", async () => {
    useDemoMode();
    await expect(exportLapCsv(detail())).rejects.toThrow("Only available in the desktop app");
  });
});
