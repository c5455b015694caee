#pragma once
// The recorder's per-frame step: frames become sessions and laps.

#include <vector>

#include "recorder/lap_in_progress.h"
#include "recorder/lap_store.h"
#include "recorder/recorder_state.h"
#include "telemetry/frame.h"

namespace velomark {

// Advances the recorder by one decoded frame and answers every lap saved or corrected during the
// call, in order: the player lap, then laps corrected from the game's results, then ghost laps.
// The hooks of the frame's game (state.gameHooks) run around the session and player-lap steps.
// Never fails: refused laps and database failures become lines of the recorder log.
std::vector<LapRecord> recorder_on_frame(RecorderState& state, const TelemetryFrame& frame);

// A status period without frames: every attached game's idle hook.
void recorder_idle(RecorderState& state);

// The player-lap transitions for one frame (next lap, counter jump, chequered flag, restart,
// sampling). Saves at most one lap.
std::optional<LapRecord> player_lap_step(RecorderState& state, const TelemetryFrame& frame);

// Makes the frame's session current: logs "New ... session", forgets everything of the old one
// that belongs to a session. Free-roam tracking, the laps-saved count and the log are kept.
void begin_session(RecorderState& state, const TelemetryFrame& frame);

}  // namespace velomark
