import type { ListenerStatus } from "./types";

export type DiagnosisLevel = "ok" | "warn" | "idle";
export interface Diagnosis {
  level: DiagnosisLevel;
  message: string;
}

/** What the listener is doing, in one line; null without a status. */
export function diagnose(status: ListenerStatus | null | undefined): Diagnosis | null {
  if (!status) return null;
  if (!status.bound || status.bound.length === 0)
    return { level: "warn", message: "Not listening on any UDP port — check Settings." };
  if (!status.packetsPerSec)
    return { level: "idle", message: "No packets arriving. Is the game running with UDP telemetry on?" };
  if (!status.framesPerSec && status.unrecognizedPerSec > 0)
    return {
      level: "warn",
      message:
        "Packets are arriving but no game recognises them. In F1, set UDP Format to 2024, 2025 or 2026; in Forza use the Dash / Horizon Data Out format.",
    };
  if (!status.framesPerSec)
    return { level: "idle", message: "Receiving packets; waiting for car telemetry (are you on track?)." };
  return { level: "ok", message: `Decoding ${status.framesPerSec} frames/s.` };
}
