import { describe, expect, it } from "vitest";
import { diagnose } from "./diagnosis";
import { EMPTY_STATUS } from "./types";

describe("diagnose", () => {
  it("gives nothing without a status", () => expect(diagnose(null)).toBeNull());

  it.each([
    [{ bound: [] , packetsPerSec: 50 }, "warn", "Not listening on any UDP port — check Settings."],
    [{ bound: [5300] }, "idle", "No packets arriving. Is the game running with UDP telemetry on?"],
    [
      { bound: [5300], packetsPerSec: 60, unrecognizedPerSec: 60 },
      "warn",
      "Packets are arriving but no game recognises them. In F1, set UDP Format to 2024, 2025 or 2026; in Forza use the Dash / Horizon Data Out format.",
    ],
    [{ bound: [5300], packetsPerSec: 60 }, "idle", "Receiving packets; waiting for car telemetry (are you on track?)."],
    [{ bound: [5300], packetsPerSec: 60, framesPerSec: 58 }, "ok", "Decoding 58 frames/s."],
  ])("%j → %s", (over, level, message) => {
    expect(diagnose({ ...EMPTY_STATUS, ...over })).toEqual({ level, message });
  });
});
