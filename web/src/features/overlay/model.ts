// Pure parts of the HUD.
import { rpmRatio } from "../../lib/live";

export type HudBarColour = "purple" | "red" | "green";

/** Purple above 95 % of the limit, red above 85 %, else green. */
export function hudBarColour(ratio: number): HudBarColour {
  if (ratio > 0.95) return "purple";
  if (ratio > 0.85) return "red";
  return "green";
}

export interface HudBar {
  ratio: number;
  colour: HudBarColour;
}

export function hudBar(rpm: unknown, maxRpm: unknown): HudBar {
  const ratio = rpmRatio(rpm, maxRpm);
  return { ratio, colour: hudBarColour(ratio) };
}
