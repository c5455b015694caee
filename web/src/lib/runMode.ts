import { detectBridge } from "./bridge";

export type RunMode = "desktop" | "demo" | "mobile" | "cloud";

// This build never runs as the phone app or the hosted web app.
export const isMobileApp = (): boolean => false;
export const isHostedWebApp = (): boolean => false;

let mode: RunMode | undefined;

export function runMode(): RunMode {
  if (mode) return mode;
  if (isMobileApp()) mode = "mobile";
  else if (detectBridge()) mode = "desktop";
  else if (isHostedWebApp()) mode = "cloud";
  else mode = "demo";
  return mode;
}

export const isDesktop = () => runMode() === "desktop";

export function resetRunModeForTests(m?: RunMode) {
  mode = m;
}
