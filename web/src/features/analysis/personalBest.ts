// Which lap is lap A's personal best. Free of the page's other imports: the app's entry asks for
// that lap while the page's code is still arriving.
import { findPersonalBest } from "../../lib/live";
import type { LapDetail, Overview, PersonalBest } from "../../lib/types";

/** The personal best of lap A's game and track (without a track, of its session); none for a sprint lap. */
export function personalBestFor(overview: Overview | undefined, a: LapDetail | undefined): PersonalBest | null {
  if (!overview || !a || a.lap.kind === "sprint") return null;
  return findPersonalBest(overview, a.game, a.track, a.lap.sessionId);
}
